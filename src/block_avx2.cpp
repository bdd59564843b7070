// The AVX2 block engine for stereo: the low and high cascades of both
// channels fill the four lanes of one vector, so a frame costs about what
// one channel costs. Compiled with -mavx2 and only called after a run-time
// check; the arithmetic is the same per-lane sequence as the SSE2 engine.
#include "block.h"

#ifdef TOLVANE_BLOCK_AVX2
#include <immintrin.h>

#include "block_impl.h"

namespace {

TOLVANE_INLINE __m256d add_first4(__m256d a, __m256d b) noexcept {
    __m256d r;
    __asm__("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
}

// Lanes: left low, left high, right low, right high.
struct lanes4 {
    using single_t = __m128;
    using double_t = __m256d;
    static TOLVANE_INLINE double_t widen(single_t f) noexcept { return _mm256_cvtps_pd(f); }
    static TOLVANE_INLINE single_t narrow(double_t d) noexcept { return _mm256_cvtpd_ps(d); }
    static TOLVANE_INLINE double_t sub(double_t a, double_t b) noexcept { return _mm256_sub_pd(a, b); }
    static TOLVANE_INLINE double_t add(double_t a, double_t b) noexcept { return _mm256_add_pd(a, b); }
    static TOLVANE_INLINE double_t mul(double_t a, double_t b) noexcept { return _mm256_mul_pd(a, b); }
    static TOLVANE_INLINE double_t add_first(double_t a, double_t b) noexcept { return add_first4(a, b); }
    static TOLVANE_INLINE double_t splat(double v) noexcept { return _mm256_set1_pd(v); }
};

template <int N>
struct stereo4_engine {
    unsigned char *p;
    __m128d *ring;  // [left, right] inputs
    cascades<lanes4, N> s;
    __m256d c;
    gains g;

    template <int Lo, int Hi>
    TOLVANE_INLINE void step(int32_t i) noexcept {
        __m256d x = _mm256_setzero_pd();
        if constexpr (Lo == 1) {
            const __m128d in = load_frame(p + 4 * static_cast<ptrdiff_t>(i));
            ring[ring_slot(i)] = in;
            x = _mm256_permute4x64_pd(_mm256_castpd128_pd256(in), 0x50);  // l, l, r, r
        }
        advance<lanes4, N, Lo, Hi>(s, x, c);
    }

    TOLVANE_INLINE void emit(int32_t t) noexcept {
        const __m256d last = s.w[N - 1];
        const __m128d a = _mm256_castpd256_pd128(last);
        const __m128d b = _mm256_extractf128_pd(last, 1);
        store_word(p + 4 * static_cast<ptrdiff_t>(t),
                   mix(g, _mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b), ring[ring_slot(t - (N - 1))]));
    }
};

TOLVANE_INLINE __m128 load_stages(const tolv3 *left, const tolv3 *right, int k) noexcept {
    return _mm_movelh_ps(load_stage(left, k), load_stage(right, k));
}

template <int N>
void stereo4_block(unsigned char *p, int32_t frames, tolv3 *left, tolv3 *right) noexcept {
    __m128d ring[ring_size];
    stereo4_engine<N> e{p, ring, {}, _mm256_set_m128d(coefficients(right), coefficients(left)),
                        load_gains(left, right)};
    for (int k = 0; k < N; ++k) {
        e.s.f[k] = load_stages(left, right, k);
        e.s.w[k] = _mm256_cvtps_pd(e.s.f[k]);
    }
    for (int j = 0; j < N - 1; ++j) {
        ring[ring_slot(-1 - j)] =
            _mm_setr_pd(widen_word(&left->history[j]), widen_word(&right->history[j]));
    }

    run_skewed<N>(e, frames);

    for (int k = 0; k < N; ++k) {
        store_stage(left, k, e.s.f[k]);
        store_stage(right, k, _mm_movehl_ps(e.s.f[k], e.s.f[k]));
    }
    for (int j = 0; j < N - 1; ++j) {
        const __m128d in = ring[ring_slot(frames - 1 - j)];
        store_history(&left->history[j], _mm_cvtsd_f64(in));
        store_history(&right->history[j], _mm_cvtsd_f64(_mm_unpackhi_pd(in, in)));
    }
}

}  // namespace

void block_avx2_stereo(unsigned char *buffer, int32_t frames, tolv3 *left, tolv3 *right,
                       int32_t order) noexcept {
    switch (order) {
    case 1: stereo4_block<1>(buffer, frames, left, right); break;
    case 2: stereo4_block<2>(buffer, frames, left, right); break;
    case 3: stereo4_block<3>(buffer, frames, left, right); break;
    case 4: stereo4_block<4>(buffer, frames, left, right); break;
    default: break;
    }
}
#endif
