#include "conversion.h"

#include <cmath>

namespace tolvane::cli {

namespace {

// splitmix64: small, fast and the same sequence on every platform, so a
// dithered run can be repeated exactly.
uint64_t next_random(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Uniform in [0, 1) with 53 bits.
double next_uniform(uint64_t &state) { return static_cast<double>(next_random(state) >> 11) * 0x1p-53; }

}  // namespace

int16_t round_to_16_bits(double v, bool &clipped) {
    if (std::isnan(v)) return 0;
    // Past these the result is an end of the range whichever way a tie goes.
    if (v >= 32767.5) {
        clipped = true;
        return INT16_MAX;
    }
    if (v < -32768.5) {
        clipped = true;
        return INT16_MIN;
    }
    // floor and the subtraction are exact here, so the result does not
    // depend on the rounding mode.
    double r = std::floor(v);
    const double frac = v - r;
    if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    if (r < -32768.0) {  // -32768.5 ties to -32768 (even); nothing else gets here
        clipped = true;
        return INT16_MIN;
    }
    return static_cast<int16_t>(r);
}

conversion make_conversion(double gain_db, bool dither, uint64_t seed) {
    conversion c;
    c.gain = gain_db == 0.0 ? 1.0 : std::pow(10.0, gain_db / 20.0);
    c.dither = dither;
    c.dither_state = seed;
    return c;
}

bool changes_16_bit_samples(const conversion &c) { return c.gain != 1.0; }

int16_t convert_sample(conversion &c, double v) {
    v *= c.gain;
    // Triangular noise of +-1 step, the sum of two uniform values.
    if (c.dither) v += next_uniform(c.dither_state) - next_uniform(c.dither_state);
    bool clipped = false;
    const int16_t s = round_to_16_bits(v, clipped);
    if (clipped) {
        ++c.clipped;
        c.clipped_at.push_back(c.position);
    }
    ++c.position;
    return s;
}

void convert_normalised(conversion &c, const double *in, size_t n, int16_t *out) {
    for (size_t i = 0; i < n; ++i) out[i] = convert_sample(c, in[i] * 32768.0);
}

void convert_pcm(conversion &c, const int32_t *in, size_t n, int bits, int16_t *out) {
    // A power of two: the scaled value is exact in double for any width.
    const double unit = std::ldexp(1.0, 16 - bits);
    for (size_t i = 0; i < n; ++i) out[i] = convert_sample(c, static_cast<double>(in[i]) * unit);
}

void convert_16_bit(conversion &c, int16_t *samples, size_t n) {
    for (size_t i = 0; i < n; ++i) samples[i] = convert_sample(c, samples[i]);
}

}  // namespace tolvane::cli
