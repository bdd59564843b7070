// Two double lanes in an SSE register, for the x86 block engines: the
// cascade lanes (lanes2), the mix of one or two channels (mix2) and the two
// group layouts built from them (see group_engine.h). Each engine unit
// defines TOLVANE_ISA before including this, so that code compiled for one
// instruction set never stands in for another's at link time.
#ifndef TOLVANE_X86_XMM_H
#define TOLVANE_X86_XMM_H

#ifndef TOLVANE_ISA
#  error "define TOLVANE_ISA (the engine's namespace) before including x86_xmm.h"
#endif

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simd.h"
#include "tolvane.h"

namespace tolvane::TOLVANE_ISA {

// a + b with a as the first source operand, whose NaN payload wins when
// both are NaNs (the optimizer may swap the operands of a plain addition).
TOLVANE_INLINE __m128d add_first2(__m128d a, __m128d b) noexcept {
#if defined(__GNUC__) || defined(__clang__)
#  ifdef __AVX__
    __m128d r;
    __asm__("vaddpd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
#  else
    __asm__("addpd %1, %0" : "+x"(a) : "x"(b));
    return a;
#  endif
#else
    return _mm_add_pd(a, b);
#endif
}

TOLVANE_INLINE int32_t load_u32(const unsigned char *p) noexcept {
    uint32_t u = 0;
    std::memcpy(&u, p, sizeof u);
    return static_cast<int32_t>(u);
}

// Two stage words in two lanes, bit for bit.
TOLVANE_INLINE __m128 gather2(const float *a, const float *b) noexcept {
    return _mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b));
}

// Lane j of f into w[j], for `lanes` lanes, bit for bit.
template <int Lanes>
TOLVANE_INLINE void scatter_words(float *const *w, const float *f) noexcept {
    for (int j = 0; j < Lanes; ++j) std::memcpy(w[j], &f[j], sizeof(float));
}

// Two cascades per register: the lane type of the skewed pipeline.
struct lanes2 {
    static constexpr int width = 2;
    using single_t = __m128;
    using double_t = __m128d;
    static TOLVANE_INLINE double_t widen(single_t f) noexcept { return _mm_cvtps_pd(f); }
    static TOLVANE_INLINE single_t narrow(double_t d) noexcept { return _mm_cvtpd_ps(d); }
    static TOLVANE_INLINE double_t sub(double_t a, double_t b) noexcept { return _mm_sub_pd(a, b); }
    static TOLVANE_INLINE double_t add(double_t a, double_t b) noexcept { return _mm_add_pd(a, b); }
    static TOLVANE_INLINE double_t mul(double_t a, double_t b) noexcept { return _mm_mul_pd(a, b); }
    static TOLVANE_INLINE double_t add_first(double_t a, double_t b) noexcept { return add_first2(a, b); }
    static TOLVANE_INLINE double_t splat(double v) noexcept { return _mm_set1_pd(v); }

    static TOLVANE_INLINE single_t gather(const float *const *w) noexcept { return gather2(w[0], w[1]); }
    static TOLVANE_INLINE void scatter(float *const *w, single_t f) noexcept {
        alignas(16) float out[4];
        _mm_store_ps(out, f);
        scatter_words<2>(w, out);
    }
    // single(scaled / 100000) widened, one scaled coefficient per lane, in
    // the caller's rounding mode as the kernels compute it.
    static TOLVANE_INLINE double_t coefficients(const int32_t *s) noexcept {
        const __m128d q =
            _mm_div_pd(_mm_cvtepi32_pd(_mm_setr_epi32(s[0], s[1], 0, 0)), _mm_set1_pd(100000.0));
        return _mm_cvtps_pd(_mm_cvtpd_ps(q));
    }
};

// The mix of one or two channels, one per lane (mono: both lanes channel 0).
struct mix2 {
    static constexpr int width = 2;
    using double_t = __m128d;
    struct gains {
        double_t low, mid, high;
    };
    // scaled / 100000 per lane.
    static TOLVANE_INLINE double_t scaled(const int32_t *s) noexcept {
        return _mm_div_pd(_mm_cvtepi32_pd(_mm_setr_epi32(s[0], s[1], 0, 0)), _mm_set1_pd(100000.0));
    }
    static TOLVANE_INLINE double_t widen_words(const float *const *w) noexcept {
        return _mm_cvtps_pd(gather2(w[0], w[1]));
    }
    // Inputs are whole numbers, exact in single: no rounding mode applies.
    static TOLVANE_INLINE void store_inputs(float *const *w, double_t in) noexcept {
        lanes2::scatter(w, _mm_cvtpd_ps(in));
    }
    // Bands, gains, mix, clamp and truncation: l and hs are the last stages
    // of the low and high cascades, d the reference inputs. The 16-bit
    // results are in the low 32 bits.
    static TOLVANE_INLINE __m128i mix(const gains &g, double_t l, double_t hs, double_t d) noexcept {
        const __m128d h = _mm_sub_pd(d, hs);
        const __m128d m = _mm_sub_pd(d, _mm_add_pd(h, l));
        const __m128d y =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(g.low, l), _mm_mul_pd(g.mid, m)), _mm_mul_pd(g.high, h));
        // min/max return their second operand when one is a NaN, so a NaN mix
        // passes both bounds; truncation gives 0x80000000 for it, which the
        // saturating pack turns into -32768.
        const __m128d clamped = _mm_max_pd(_mm_set1_pd(-32700.0), _mm_min_pd(_mm_set1_pd(32700.0), y));
        const __m128i q = _mm_cvttpd_epi32(clamped);
        return _mm_packs_epi32(q, q);
    }
};

// Mono: lane 0 the low cascade, lane 1 the high one.
struct mono_xmm {
    using lanes = lanes2;
    using mixer = mix2;
    static constexpr int channels = 1;
    static constexpr bool packed = true;
    static TOLVANE_INLINE __m128d load(const unsigned char *frame) noexcept {
        int16_t s = 0;
        std::memcpy(&s, frame, sizeof s);
        return _mm_set1_pd(s);
    }
    static TOLVANE_INLINE __m128d to_cascades(__m128d in) noexcept { return in; }
    static TOLVANE_INLINE void halves(__m128d last, __m128d &low, __m128d &high) noexcept {
        low = last;
        high = _mm_unpackhi_pd(last, last);
    }
    static TOLVANE_INLINE void store(unsigned char *frame, __m128i out) noexcept {
        const auto u = static_cast<uint16_t>(_mm_cvtsi128_si32(out));
        std::memcpy(frame, &u, sizeof u);
    }
};

// Stereo: one register for the low cascades of both channels and one for
// the high ones, lane 0 left, lane 1 right.
struct pair_xmm {
    using lanes = lanes2;
    using mixer = mix2;
    static constexpr int channels = 2;
    static constexpr bool packed = false;
    static TOLVANE_INLINE __m128d load(const unsigned char *frame) noexcept {
        const __m128i v = _mm_cvtsi32_si128(load_u32(frame));
        return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    }
    static TOLVANE_INLINE __m128d to_cascades(__m128d in) noexcept { return in; }
    static TOLVANE_INLINE void store(unsigned char *frame, __m128i out) noexcept {
        const int32_t u = _mm_cvtsi128_si32(out);
        std::memcpy(frame, &u, sizeof u);
    }
};

}  // namespace tolvane::TOLVANE_ISA

#endif
