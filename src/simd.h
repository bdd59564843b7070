// What the engine needs from the hardware: whether SSE2 is there, a
// rounding to single precision the optimizer cannot drop, and an addition
// whose operand order it cannot change.
#ifndef TOLVANE_SIMD_H
#define TOLVANE_SIMD_H

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  define TOLVANE_SSE2 1
#  include <emmintrin.h>
#endif

#if defined(__GNUC__) || defined(__clang__)
#  define TOLVANE_INLINE inline __attribute__((always_inline))
#  define TOLVANE_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#  define TOLVANE_INLINE inline
#  define TOLVANE_NOINLINE __declspec(noinline)
#else
#  define TOLVANE_INLINE inline
#  define TOLVANE_NOINLINE
#endif

// Rounds to single precision in the current rounding mode. On x86 and
// aarch64 this is an explicit conversion instruction: the optimizer has
// been seen to drop a plain double -> float -> double round trip when it
// vectorizes.
TOLVANE_INLINE float to_single(double v) noexcept {
#ifdef TOLVANE_SSE2
    return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v)));
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
    float r;
    __asm__("fcvt %s0, %d1" : "=w"(r) : "w"(v));
    return r;
#else
    return static_cast<float>(v);
#endif
}

// a + b with a as the first source operand. When both are NaNs, x86 and ARM
// both return the first operand's payload (ARM prefers a signalling NaN),
// and the optimizer may swap the operands of a plain addition; pinning the
// order keeps the NaN payloads in a record the same in every build and in
// the per-sample and the block engines.
TOLVANE_INLINE double add_first(double a, double b) noexcept {
#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
    double r;
    __asm__("fadd %d0, %d1, %d2" : "=w"(r) : "w"(a), "w"(b));
    return r;
#elif defined(TOLVANE_SSE2) && (defined(__GNUC__) || defined(__clang__))
#  ifdef __AVX__
    double r;
    __asm__("vaddsd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
    return r;
#  else
    __asm__("addsd %1, %0" : "+x"(a) : "x"(b));
    return a;
#  endif
#else
    return a + b;
#endif
}

#endif
