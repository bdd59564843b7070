// The SSE2 block engine, the baseline on every x86 target.
#include "block.h"

#ifdef TOLVANE_BLOCK_SSE2
#include "block_impl.h"

namespace {

// Mono: one vector pair per stage, lane 0 the low cascade, lane 1 the high.
template <int N>
struct mono_engine {
    unsigned char *p;
    double *ring;
    cascades<lanes2, N> s;
    __m128d c;
    gains g;

    template <int Lo, int Hi>
    TOLVANE_INLINE void step(int32_t i) noexcept {
        __m128d x = _mm_setzero_pd();
        if constexpr (Lo == 1) {
            const double in = load_sample16(p + 2 * static_cast<ptrdiff_t>(i));
            ring[ring_slot(i)] = in;
            x = _mm_set1_pd(in);
        }
        advance<lanes2, N, Lo, Hi>(s, x, c);
    }

    TOLVANE_INLINE void emit(int32_t t) noexcept {
        const __m128d last = s.w[N - 1];
        const __m128d d = _mm_set1_pd(ring[ring_slot(t - (N - 1))]);
        store_sample16(p + 2 * static_cast<ptrdiff_t>(t), mix(g, last, _mm_unpackhi_pd(last, last), d));
    }
};

template <int N>
void mono_block(unsigned char *p, int32_t frames, tolv3 *r) noexcept {
    alignas(16) double ring[ring_size];
    mono_engine<N> e{p, ring, {}, coefficients(r), load_gains(r, r)};
    for (int k = 0; k < N; ++k) {
        e.s.f[k] = load_stage(r, k);
        e.s.w[k] = _mm_cvtps_pd(e.s.f[k]);
    }
    for (int j = 0; j < N - 1; ++j) ring[ring_slot(-1 - j)] = widen_word(&r->history[j]);

    run_skewed<N>(e, frames);

    for (int k = 0; k < N; ++k) store_stage(r, k, e.s.f[k]);
    for (int j = 0; j < N - 1; ++j) store_history(&r->history[j], ring[ring_slot(frames - 1 - j)]);
}

// Stereo: the two channels' cascade pairs advance side by side.
template <int N>
struct stereo_engine {
    unsigned char *p;
    __m128d *ring;  // [left, right] inputs
    cascades<lanes2, N> sl, sr;
    __m128d cl, cr;
    gains g;

    template <int Lo, int Hi>
    TOLVANE_INLINE void step(int32_t i) noexcept {
        __m128d xl = _mm_setzero_pd();
        __m128d xr = _mm_setzero_pd();
        if constexpr (Lo == 1) {
            const __m128d in = load_frame(p + 4 * static_cast<ptrdiff_t>(i));
            ring[ring_slot(i)] = in;
            xl = _mm_unpacklo_pd(in, in);
            xr = _mm_unpackhi_pd(in, in);
        }
        advance<lanes2, N, Lo, Hi>(sl, xl, cl);
        advance<lanes2, N, Lo, Hi>(sr, xr, cr);
    }

    TOLVANE_INLINE void emit(int32_t t) noexcept {
        const __m128d a = sl.w[N - 1];
        const __m128d b = sr.w[N - 1];
        store_word(p + 4 * static_cast<ptrdiff_t>(t),
                   mix(g, _mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b), ring[ring_slot(t - (N - 1))]));
    }
};

template <int N>
void stereo_block(unsigned char *p, int32_t frames, tolv3 *left, tolv3 *right) noexcept {
    __m128d ring[ring_size];
    stereo_engine<N> e{p, ring, {}, {}, coefficients(left), coefficients(right), load_gains(left, right)};
    for (int k = 0; k < N; ++k) {
        e.sl.f[k] = load_stage(left, k);
        e.sl.w[k] = _mm_cvtps_pd(e.sl.f[k]);
        e.sr.f[k] = load_stage(right, k);
        e.sr.w[k] = _mm_cvtps_pd(e.sr.f[k]);
    }
    for (int j = 0; j < N - 1; ++j) {
        ring[ring_slot(-1 - j)] = _mm_setr_pd(widen_word(&left->history[j]), widen_word(&right->history[j]));
    }

    run_skewed<N>(e, frames);

    for (int k = 0; k < N; ++k) {
        store_stage(left, k, e.sl.f[k]);
        store_stage(right, k, e.sr.f[k]);
    }
    for (int j = 0; j < N - 1; ++j) {
        const __m128d in = ring[ring_slot(frames - 1 - j)];
        store_history(&left->history[j], _mm_cvtsd_f64(in));
        store_history(&right->history[j], _mm_cvtsd_f64(_mm_unpackhi_pd(in, in)));
    }
}

}  // namespace

void block_sse2(unsigned char *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                int32_t order) noexcept {
    if (channels == 2) {
        switch (order) {
            case 1: stereo_block<1>(buffer, frames, left, right); break;
            case 2: stereo_block<2>(buffer, frames, left, right); break;
            case 3: stereo_block<3>(buffer, frames, left, right); break;
            case 4: stereo_block<4>(buffer, frames, left, right); break;
            default: break;
        }
    } else {
        switch (order) {
            case 1: mono_block<1>(buffer, frames, left); break;
            case 2: mono_block<2>(buffer, frames, left); break;
            case 3: mono_block<3>(buffer, frames, left); break;
            case 4: mono_block<4>(buffer, frames, left); break;
            default: break;
        }
    }
}
#endif
