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

// Stereo: one vector pair per stage for the low cascades of both channels
// and one for the high cascades (lane 0 left, lane 1 right), so that inputs,
// reference inputs and the mix all line up with the lanes as they are.
template <int N>
struct stereo_engine {
    unsigned char *p;
    __m128d *ring;  // [left, right] inputs
    cascades<lanes2, N> low, high;
    __m128d cl, ch;
    gains g;

    template <int Lo, int Hi>
    TOLVANE_INLINE void step(int32_t i) noexcept {
        __m128d x = _mm_setzero_pd();
        if constexpr (Lo == 1) {
            x = load_frame(p + 4 * static_cast<ptrdiff_t>(i));
            ring[ring_slot(i)] = x;
        }
        advance<lanes2, N, Lo, Hi>(low, x, cl);
        advance<lanes2, N, Lo, Hi>(high, x, ch);
    }

    TOLVANE_INLINE void emit(int32_t t) noexcept {
        store_word(p + 4 * static_cast<ptrdiff_t>(t),
                   mix(g, low.w[N - 1], high.w[N - 1], ring[ring_slot(t - (N - 1))]));
    }
};

// [left word, right word] of one stage.
TOLVANE_INLINE __m128 load_pair(const float *left, const float *right) noexcept {
    return _mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right));
}

TOLVANE_INLINE void store_pair(float *left, float *right, __m128 f) noexcept {
    _mm_store_ss(left, f);
    _mm_store_ss(right, _mm_shuffle_ps(f, f, 1));
}

template <int N>
void stereo_block(unsigned char *p, int32_t frames, tolv3 *left, tolv3 *right) noexcept {
    __m128d ring[ring_size];
    stereo_engine<N> e{p,
                       ring,
                       {},
                       {},
                       _mm_unpacklo_pd(coefficient_sd(left->lowcoef), coefficient_sd(right->lowcoef)),
                       _mm_unpacklo_pd(coefficient_sd(left->highcoef), coefficient_sd(right->highcoef)),
                       load_gains(left, right)};
    for (int k = 0; k < N; ++k) {
        e.low.f[k] = load_pair(&left->lowstage[k], &right->lowstage[k]);
        e.low.w[k] = _mm_cvtps_pd(e.low.f[k]);
        e.high.f[k] = load_pair(&left->highstage[k], &right->highstage[k]);
        e.high.w[k] = _mm_cvtps_pd(e.high.f[k]);
    }
    for (int j = 0; j < N - 1; ++j) {
        ring[ring_slot(-1 - j)] = _mm_setr_pd(widen_word(&left->history[j]), widen_word(&right->history[j]));
    }

    run_skewed<N>(e, frames);

    for (int k = 0; k < N; ++k) {
        store_pair(&left->lowstage[k], &right->lowstage[k], e.low.f[k]);
        store_pair(&left->highstage[k], &right->highstage[k], e.high.f[k]);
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
