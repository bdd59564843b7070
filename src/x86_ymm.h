// Four double lanes in an AVX register, for the AVX2 and AVX-512 engines:
// the cascade lanes (lanes4), the mix of four channels (mix4), and two
// stereo pairs (quad_ymm) or three channels (tri_ymm) with one register for
// their low cascades and one for their high ones. Included after
// x86_xmm.h, under the engine's TOLVANE_ISA.
//
// Stereo stays in two-lane registers (pair_xmm): the conversions between
// four doubles and four singles cross the register's 128-bit halves and
// take longer than two-lane ones, and they lie on every stage's dependent
// chain, so a stereo frame's four cascades in one register run slower.
#ifndef TOLVANE_X86_YMM_H
#define TOLVANE_X86_YMM_H

#include <immintrin.h>

#include "group_engine.h"
#include "x86_xmm.h"

namespace tolvane::TOLVANE_ISA {

TOLVANE_INLINE __m256d add_first4(__m256d a, __m256d b) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __m256d r;
    __asm__("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
#else
    return _mm256_add_pd(a, b);
#endif
}

TOLVANE_INLINE __m128 gather4(const float *const *w) noexcept {
    return _mm_movelh_ps(gather2(w[0], w[1]), gather2(w[2], w[3]));
}

struct lanes4 {
    static constexpr int width = 4;
    using single_t = __m128;
    using double_t = __m256d;
    static TOLVANE_INLINE double_t widen(single_t f) noexcept { return _mm256_cvtps_pd(f); }
    static TOLVANE_INLINE single_t narrow(double_t d) noexcept { return _mm256_cvtpd_ps(d); }
    static TOLVANE_INLINE double_t sub(double_t a, double_t b) noexcept { return _mm256_sub_pd(a, b); }
    static TOLVANE_INLINE double_t add(double_t a, double_t b) noexcept { return _mm256_add_pd(a, b); }
    static TOLVANE_INLINE double_t mul(double_t a, double_t b) noexcept { return _mm256_mul_pd(a, b); }
    static TOLVANE_INLINE double_t add_first(double_t a, double_t b) noexcept { return add_first4(a, b); }
    static TOLVANE_INLINE double_t splat(double v) noexcept { return _mm256_set1_pd(v); }

    static TOLVANE_INLINE single_t gather(const float *const *w) noexcept { return gather4(w); }
    static TOLVANE_INLINE void scatter(float *const *w, single_t f) noexcept {
        alignas(16) float out[4];
        _mm_store_ps(out, f);
        scatter_words<4>(w, out);
    }
    static TOLVANE_INLINE double_t coefficients(const int32_t *s) noexcept {
        const __m256d q = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_setr_epi32(s[0], s[1], s[2], s[3])),
                                        _mm256_set1_pd(100000.0));
        return _mm256_cvtps_pd(_mm256_cvtpd_ps(q));
    }
};

// The mix of four channels, one per lane.
struct mix4 {
    static constexpr int width = 4;
    using double_t = __m256d;
    struct gains {
        double_t low, mid, high;
    };
    static TOLVANE_INLINE double_t scaled(const int32_t *s) noexcept {
        return _mm256_div_pd(_mm256_cvtepi32_pd(_mm_setr_epi32(s[0], s[1], s[2], s[3])),
                             _mm256_set1_pd(100000.0));
    }
    static TOLVANE_INLINE double_t widen_words(const float *const *w) noexcept {
        return _mm256_cvtps_pd(gather4(w));
    }
    static TOLVANE_INLINE void store_inputs(float *const *w, double_t in) noexcept {
        lanes4::scatter(w, _mm256_cvtpd_ps(in));
    }
    // As mix2::mix; the four 16-bit results are in the low 64 bits.
    static TOLVANE_INLINE __m128i mix(const gains &g, double_t l, double_t hs, double_t d) noexcept {
        const __m256d h = _mm256_sub_pd(d, hs);
        const __m256d m = _mm256_sub_pd(d, _mm256_add_pd(h, l));
        const __m256d y = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(g.low, l), _mm256_mul_pd(g.mid, m)),
                                        _mm256_mul_pd(g.high, h));
        const __m256d clamped =
            _mm256_max_pd(_mm256_set1_pd(-32700.0), _mm256_min_pd(_mm256_set1_pd(32700.0), y));
        const __m128i q = _mm256_cvttpd_epi32(clamped);
        return _mm_packs_epi32(q, q);
    }
};

// Four adjacent samples as 32-bit integers, and back (movq: any alignment).
TOLVANE_INLINE __m128i load_four(const unsigned char *frame) noexcept {
    return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(frame)));
}

TOLVANE_INLINE void store_four(unsigned char *frame, __m128i out) noexcept {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(frame), out);
}

// Two stereo pairs: one register for the four low cascades, one for the
// four high ones, lane k channel k.
struct quad_ymm {
    using lanes = lanes4;
    using mixer = mix4;
    static constexpr int channels = 4;
    static constexpr bool packed = false;
    static TOLVANE_INLINE __m256d load(const unsigned char *frame) noexcept {
        return _mm256_cvtepi32_pd(load_four(frame));
    }
    static TOLVANE_INLINE __m256d to_cascades(__m256d in) noexcept { return in; }
    static TOLVANE_INLINE void store(unsigned char *frame, __m128i out) noexcept { store_four(frame, out); }
};

// Three channels (2.1, or left, centre, right): as quad_ymm, lane 3
// repeating channel 2 (see group_engine.h), only three samples stored.
struct tri_ymm {
    using lanes = lanes4;
    using mixer = mix4;
    static constexpr int channels = 3;
    static constexpr bool packed = false;
    static TOLVANE_INLINE __m256d load(const unsigned char *frame) noexcept {
        int16_t last = 0;
        std::memcpy(&last, frame + 4, sizeof last);
        const __m128i v =
            _mm_insert_epi16(_mm_insert_epi16(_mm_cvtsi32_si128(load_u32(frame)), last, 2), last, 3);
        return _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(v));
    }
    static TOLVANE_INLINE __m256d to_cascades(__m256d in) noexcept { return in; }
    static TOLVANE_INLINE void store(unsigned char *frame, __m128i out) noexcept {
        pair_xmm::store(frame, out);
        const auto last = static_cast<uint16_t>(_mm_extract_epi16(out, 2));
        std::memcpy(frame + 4, &last, sizeof last);
    }
};

// One pass of `width` channels (1 to 8): up to two channels in two-lane
// registers, three or four in `Quad` (quad_ymm, or AVX-512's quad_zmm),
// more as two groups whose chains overlap. Clears the upper register
// halves before it returns: SSE code after a dirty AVX state pays a
// transition on some CPUs.
template <class Quad>
void run_width(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept {
    switch (width) {
        case 1: run_order<group_of<mono_xmm>::template engine>(first, stride, frames, records, order); break;
        case 2: run_order<group_of<pair_xmm>::template engine>(first, stride, frames, records, order); break;
        case 3: run_order<group_of<tri_ymm>::template engine>(first, stride, frames, records, order); break;
        case 4: run_order<group_of<Quad>::template engine>(first, stride, frames, records, order); break;
        case 5:
            run_order<groups_of<Quad, mono_xmm>::template engine>(first, stride, frames, records, order);
            break;
        case 6:
            run_order<groups_of<Quad, pair_xmm>::template engine>(first, stride, frames, records, order);
            break;
        case 7:
            run_order<groups_of<Quad, tri_ymm>::template engine>(first, stride, frames, records, order);
            break;
        case 8:
            run_order<groups_of<Quad, Quad>::template engine>(first, stride, frames, records, order);
            break;
        default: break;
    }
    _mm256_zeroupper();
}

}  // namespace tolvane::TOLVANE_ISA

#endif
