// The floating-point control state a call must leave as it found it: on
// x86, MXCSR without its sticky exception flags (arithmetic may raise them)
// and the x87 control word; on aarch64, FPCR (rounding mode, flush-to-zero,
// default NaN, trap enables), whose sticky flags live apart in FPSR. Fields
// stay 0 where the unit does not exist.
#ifndef TOLVANE_TESTS_FP_CONTROL_H
#define TOLVANE_TESTS_FP_CONTROL_H

#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#  include <xmmintrin.h>
#  define TOLVANE_TESTS_MXCSR 1
#endif
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#  define TOLVANE_TESTS_X87 1
#endif
#if defined(__aarch64__) && defined(__GNUC__)
#  define TOLVANE_TESTS_FPCR 1
#endif

namespace fpenv {

// FPCR fields.
constexpr uint64_t fpcr_rounding_mask = 3U << 22;  // RMode: 0 nearest, 1 up, 2 down, 3 toward zero
constexpr uint64_t fpcr_flush_to_zero = 1U << 24;  // FZ
constexpr uint64_t fpcr_default_nan = 1U << 25;    // DN

struct fp_control {
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;
    uint64_t fpcr = 0;
    bool operator==(const fp_control &o) const { return mxcsr == o.mxcsr && x87 == o.x87 && fpcr == o.fpcr; }
    bool operator!=(const fp_control &o) const { return !(*this == o); }
};

inline fp_control read_control() {
    fp_control c;
#ifdef TOLVANE_TESTS_MXCSR
    c.mxcsr = _mm_getcsr() & ~0x3FU;
#endif
#ifdef TOLVANE_TESTS_X87
    __asm__ __volatile__("fnstcw %0" : "=m"(c.x87));
#endif
#ifdef TOLVANE_TESTS_FPCR
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(c.fpcr));
#endif
    return c;
}

// Sets every unit, keeping the current sticky flags.
inline void write_control(const fp_control &c) {
#ifdef TOLVANE_TESTS_MXCSR
    _mm_setcsr((_mm_getcsr() & 0x3FU) | c.mxcsr);
#endif
#ifdef TOLVANE_TESTS_X87
    __asm__ __volatile__("fldcw %0" : : "m"(c.x87));
#endif
#ifdef TOLVANE_TESTS_FPCR
    __asm__ __volatile__("msr fpcr, %0" : : "r"(c.fpcr));
#endif
    (void)c;
}

}  // namespace fpenv

#endif
