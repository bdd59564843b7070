// The AVX-512F block engine (see block.h): two stereo pairs with all eight
// of their cascades in one register per stage; one and two channels as in
// the AVX2 engine. This unit alone is compiled for AVX-512F; it is called
// only where the CPU has it.
#include "block.h"

#if defined(__AVX512F__)
#  define TOLVANE_ISA avx512
#  include "group_engine.h"
#  include "x86_ymm.h"

namespace tolvane::avx512 {

namespace {

TOLVANE_INLINE __m512d add_first8(__m512d a, __m512d b) noexcept {
#  if defined(__GNUC__) || defined(__clang__)
    __m512d r;
    __asm__("vaddpd %2, %1, %0" : "=v"(r) : "v"(a), "v"(b));
    return r;
#  else
    return _mm512_add_pd(a, b);
#  endif
}

struct lanes8 {
    static constexpr int width = 8;
    using single_t = __m256;
    using double_t = __m512d;
    static TOLVANE_INLINE double_t widen(single_t f) noexcept { return _mm512_cvtps_pd(f); }
    static TOLVANE_INLINE single_t narrow(double_t d) noexcept { return _mm512_cvtpd_ps(d); }
    static TOLVANE_INLINE double_t sub(double_t a, double_t b) noexcept { return _mm512_sub_pd(a, b); }
    static TOLVANE_INLINE double_t add(double_t a, double_t b) noexcept { return _mm512_add_pd(a, b); }
    static TOLVANE_INLINE double_t mul(double_t a, double_t b) noexcept { return _mm512_mul_pd(a, b); }
    static TOLVANE_INLINE double_t add_first(double_t a, double_t b) noexcept { return add_first8(a, b); }
    static TOLVANE_INLINE double_t splat(double v) noexcept { return _mm512_set1_pd(v); }

    static TOLVANE_INLINE single_t gather(const float *const *w) noexcept {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(gather4(w)), gather4(w + 4), 1);
    }
    static TOLVANE_INLINE void scatter(float *const *w, single_t f) noexcept {
        alignas(32) float out[8];
        _mm256_store_ps(out, f);
        scatter_words<8>(w, out);
    }
    static TOLVANE_INLINE double_t coefficients(const int32_t *s) noexcept {
        const __m256i scaled = _mm256_setr_epi32(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
        const __m512d q = _mm512_div_pd(_mm512_cvtepi32_pd(scaled), _mm512_set1_pd(100000.0));
        return _mm512_cvtps_pd(_mm512_cvtpd_ps(q));
    }
};

// Two stereo pairs: lanes [low 0..3, high 0..3], channel k in lanes k and
// k + 4.
struct quad_zmm {
    using lanes = lanes8;
    using mixer = mix4;
    static constexpr int channels = 4;
    static constexpr bool packed = true;
    static TOLVANE_INLINE __m256d load(const unsigned char *frame) noexcept {
        return _mm256_cvtepi32_pd(load_four(frame));
    }
    static TOLVANE_INLINE __m512d to_cascades(__m256d in) noexcept {
        return _mm512_insertf64x4(_mm512_castpd256_pd512(in), in, 1);
    }
    static TOLVANE_INLINE void halves(__m512d last, __m256d &low, __m256d &high) noexcept {
        low = _mm512_castpd512_pd256(last);
        high = _mm512_extractf64x4_pd(last, 1);
    }
    static TOLVANE_INLINE void store(unsigned char *frame, __m128i out) noexcept { store_four(frame, out); }
};

}  // namespace

void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept {
    run_width<quad_zmm>(first, stride, frames, width, records, order);
}

}  // namespace tolvane::avx512
#endif
