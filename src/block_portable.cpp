// The portable block engine: the skewed pipeline of the x86 engines in
// plain C++, one scalar lane per cascade (see block.h). It runs wherever
// SSE2 is absent; x86 builds compile it too, so that it can be tested there.
#include <cstring>

#include "block.h"
#include "pipeline.h"
#include "scalar.h"

namespace tolvane::portable {

namespace {

// One cascade per lane set.
struct lane1 {
    using single_t = float;
    using double_t = double;
    static TOLVANE_INLINE double_t widen(single_t f) noexcept { return f; }
    static TOLVANE_INLINE single_t narrow(double_t d) noexcept { return to_single(d); }
    static TOLVANE_INLINE double_t sub(double_t a, double_t b) noexcept { return a - b; }
    static TOLVANE_INLINE double_t add(double_t a, double_t b) noexcept { return a + b; }
    static TOLVANE_INLINE double_t mul(double_t a, double_t b) noexcept { return a * b; }
    static TOLVANE_INLINE double_t add_first(double_t a, double_t b) noexcept { return ::add_first(a, b); }
    static TOLVANE_INLINE double_t splat(double v) noexcept { return v; }
};

template <int N>
using cascade_t = cascades<lane1, N>;

// One channel: its low and high cascade, parameters and ring of inputs.
// Frames -1, -2, -3 of the ring are the record's history.
template <int N>
struct channel {
    cascade_t<N> low, high;
    double cl, ch, gl, gm, gh;
    double ring[ring_size];

    TOLVANE_INLINE void load(const tolv3 *r) noexcept {
        cl = coefficient(r->lowcoef);
        ch = coefficient(r->highcoef);
        gl = gain(r->lowgain);
        gm = gain(r->midgain);
        gh = gain(r->highgain);
        for (int k = 0; k < N; ++k) {
            low.f[k] = r->lowstage[k];
            low.w[k] = low.f[k];
            high.f[k] = r->highstage[k];
            high.w[k] = high.f[k];
        }
        for (int j = 0; j < N - 1; ++j) ring[ring_slot(-1 - j)] = r->history[j];
    }

    // The record's history words are written only from this block's inputs
    // (a block has at least N - 1 frames), which are exact in single.
    TOLVANE_INLINE void store(tolv3 *r, int32_t frames) const noexcept {
        for (int k = 0; k < N; ++k) {
            std::memcpy(&r->lowstage[k], &low.f[k], sizeof(float));
            std::memcpy(&r->highstage[k], &high.f[k], sizeof(float));
        }
        for (int j = 0; j < N - 1; ++j) r->history[j] = static_cast<float>(ring[ring_slot(frames - 1 - j)]);
    }

    template <int Lo, int Hi>
    TOLVANE_INLINE void step(const unsigned char *in, int32_t i) noexcept {
        double x = 0;
        if constexpr (Lo == 1) {
            x = load_sample(in);
            ring[ring_slot(i)] = x;
        }
        advance<lane1, N, Lo, Hi>(low, x, cl);
        advance<lane1, N, Lo, Hi>(high, x, ch);
    }

    [[nodiscard]] TOLVANE_INLINE int16_t output(int32_t t) const noexcept {
        return mix_bands(low.w[N - 1], high.w[N - 1], ring[ring_slot(t - (N - 1))], gl, gm, gh);
    }
};

// C adjacent channels of interleaved frames `stride` bytes apart, each with
// its own record.
template <int N, int C>
struct engine {
    unsigned char *p;
    ptrdiff_t stride;
    channel<N> ch[C];

    template <int Lo, int Hi>
    TOLVANE_INLINE void step(int32_t i) noexcept {
        for (int c = 0; c < C; ++c) ch[c].template step<Lo, Hi>(p + stride * i + 2 * ptrdiff_t{c}, i);
    }

    TOLVANE_INLINE void emit(int32_t t) noexcept {
        for (int c = 0; c < C; ++c) store_sample(p + stride * t + 2 * ptrdiff_t{c}, ch[c].output(t));
    }
};

template <int N, int C>
void run_block(unsigned char *p,  // NOLINT(readability-non-const-parameter): written through e
               ptrdiff_t stride, int32_t frames, tolv3 *const *records) noexcept {
    engine<N, C> e;
    e.p = p;
    e.stride = stride;
    for (int c = 0; c < C; ++c) e.ch[c].load(records[c]);
    run_skewed<N>(e, frames);
    for (int c = 0; c < C; ++c) e.ch[c].store(records[c], frames);
}

template <int C>
void run_order(unsigned char *p, ptrdiff_t stride, int32_t frames, tolv3 *const *records,
               int32_t order) noexcept {
    switch (order) {
        case 1: run_block<1, C>(p, stride, frames, records); break;
        case 2: run_block<2, C>(p, stride, frames, records); break;
        case 3: run_block<3, C>(p, stride, frames, records); break;
        case 4: run_block<4, C>(p, stride, frames, records); break;
        default: break;
    }
}

}  // namespace

void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept {
    switch (width) {
        case 1: run_order<1>(first, stride, frames, records, order); break;
        case 2: run_order<2>(first, stride, frames, records, order); break;
        case 3: run_order<3>(first, stride, frames, records, order); break;
        case 4: run_order<4>(first, stride, frames, records, order); break;
        default:
            if (width > 4 && width <= kMaxGroupWidth) {
                run_order<4>(first, stride, frames, records, order);
                run_group(first + 8, stride, frames, width - 4, records + 4, order);
            }
            break;
    }
}

}  // namespace tolvane::portable
