// The scalar steps every engine shares: the parameters as the arithmetic
// uses them and the final conversion to a sample.
#ifndef TOLVANE_SCALAR_H
#define TOLVANE_SCALAR_H

#include <cstdint>

#include "simd.h"

// A scaled coefficient as the single-precision smoothing factor.
TOLVANE_INLINE double coefficient(int32_t scaled) noexcept {
    return to_single(static_cast<double>(scaled) / 100000.0);
}

TOLVANE_INLINE double gain(int32_t scaled) noexcept { return static_cast<double>(scaled) / 100000.0; }

// Clamps to +-32700 and truncates toward zero. The conversion instruction
// truncates whatever rounding mode is set; a NaN passes the clamp and is
// mapped explicitly, since converting it is undefined in C++.
TOLVANE_INLINE int16_t to_sample(double y) noexcept {
    if (y > 32700.0) {
        y = 32700.0;
    }
    if (y < -32700.0) {
        y = -32700.0;
    }
    if (y != y) {
        return -32768;
    }
    return static_cast<int16_t>(static_cast<int32_t>(y));
}

// The three bands of one sample, weighted and mixed: l and hs are the last
// stages of the low and high cascades, d the reference input.
TOLVANE_INLINE int16_t mix_bands(double l, double hs, double d, double lowgain, double midgain,
                                 double highgain) noexcept {
    const double h = d - hs;
    const double m = d - (h + l);
    return to_sample((lowgain * l + midgain * m) + highgain * h);
}

// Little-endian 16-bit samples at any alignment.
TOLVANE_INLINE int16_t load_sample(const unsigned char *p) noexcept {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

TOLVANE_INLINE void store_sample(unsigned char *p, int16_t v) noexcept {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xFFU);
    p[1] = static_cast<unsigned char>(u >> 8);
}

#endif
