// Helpers the tests of several areas share.
#ifndef TOLVANE_TESTS_SUPPORT_H
#define TOLVANE_TESTS_SUPPORT_H

#include <cfenv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tolvane.h"

namespace support {

inline uint32_t bits(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline float from_bits(uint32_t u) {
    float f = 0;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The record as its 21 raw words.
inline std::vector<uint32_t> words(const tolv3 &r) {
    std::vector<uint32_t> w(21);
    std::memcpy(w.data(), &r, sizeof r);
    return w;
}

inline bool same_bytes(const tolv3 &a, const tolv3 &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A record with the given parameters after reset.
inline tolv3 make_record(int32_t lowcoef, int32_t highcoef, int32_t lowgain, int32_t midgain,
                         int32_t highgain) {
    tolv3 r{};
    r.sparecoef = 0x5A5A5A5A;
    r.lowcoef = lowcoef;
    r.highcoef = highcoef;
    r.lowgain = lowgain;
    r.midgain = midgain;
    r.highgain = highgain;
    reset(&r, &r);
    return r;
}

// Random parameters: mostly the useful range, sometimes negative, over
// unity or anything at all.
inline int32_t random_param(std::mt19937 &rng) {
    switch (rng() % 8) {
        case 0: return static_cast<int32_t>(rng());
        case 1: return -static_cast<int32_t>(rng() % 300000);
        case 2: return static_cast<int32_t>(rng() % 400000);
        default: return static_cast<int32_t>(rng() % 100001);
    }
}

// Random state word: mostly sample-sized values, sometimes any bit pattern
// (infinities and NaNs included).
inline float random_state(std::mt19937 &rng) {
    switch (rng() % 16) {
        case 0: return from_bits(static_cast<uint32_t>(rng()));
        case 1: return from_bits(0x7F800000U);  // +inf
        case 2: return from_bits(0xFF800000U);  // -inf
        case 3: return from_bits(0x7FC00001U);  // quiet NaN with payload
        case 4: return from_bits(0x00000001U);  // smallest subnormal
        default: return std::uniform_real_distribution<float>(-40000.0F, 40000.0F)(rng);
    }
}

inline tolv3 random_record(std::mt19937 &rng, bool wild_state) {
    tolv3 r{};
    r.sparecoef = static_cast<int32_t>(rng());
    r.lowcoef = random_param(rng);
    r.highcoef = random_param(rng);
    r.lowgain = random_param(rng);
    r.midgain = random_param(rng);
    r.highgain = random_param(rng);
    reset(&r, &r);
    if (wild_state) {
        float *state[] = {r.sparestage, r.lowstage, r.highstage};
        for (float *block : state) {
            for (int i = 0; i < 4; ++i) block[i] = random_state(rng);
        }
        for (float &h : r.history) h = random_state(rng);
    }
    return r;
}

inline int16_t random_sample(std::mt19937 &rng) {
    switch (rng() % 8) {
        case 0: return INT16_MIN;
        case 1: return INT16_MAX;
        case 2: return static_cast<int16_t>(static_cast<int>(rng() % 7) - 3);
        default: return static_cast<int16_t>(rng());
    }
}

inline std::vector<unsigned char> random_block(std::mt19937 &rng, size_t samples) {
    std::vector<unsigned char> b(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        auto u = static_cast<uint16_t>(random_sample(rng));
        b[2 * i] = static_cast<unsigned char>(u & 0xFF);
        b[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    return b;
}

struct rounding_mode {
    int mode;
    const char *name;
};

inline void PrintTo(const rounding_mode &m, std::ostream *os) { *os << m.name; }

inline std::vector<rounding_mode> rounding_modes() {
    return {{FE_TONEAREST, "nearest"},
            {FE_UPWARD, "upward"},
            {FE_DOWNWARD, "downward"},
            {FE_TOWARDZERO, "towardzero"}};
}

// Sets a rounding mode for one scope.
class scoped_rounding {
public:
    explicit scoped_rounding(int mode) : saved_(std::fegetround()) { std::fesetround(mode); }
    ~scoped_rounding() { std::fesetround(saved_); }
    scoped_rounding(const scoped_rounding &) = delete;
    scoped_rounding &operator=(const scoped_rounding &) = delete;

private:
    int saved_;
};

// `bytes` usable bytes between two inaccessible pages, placed so that they
// end exactly at the trailing one or start right after the leading one.
class guarded_buffer {
public:
    enum placement { end_at_guard, start_at_guard };
    explicit guarded_buffer(size_t bytes, placement where = end_at_guard);
    ~guarded_buffer();
    guarded_buffer(const guarded_buffer &) = delete;
    guarded_buffer &operator=(const guarded_buffer &) = delete;
    unsigned char *data() const { return data_; }
    // An address inside an inaccessible page.
    void *fault_address() const { return base_; }

private:
    unsigned char *base_ = nullptr;
    size_t total_ = 0;
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};

// Magnitude in dB of `order` one-pole stages with smoothing factor c at
// freq: the low-pass cascade as the design sees it, computed on its own.
inline double cascade_db(double c, int order, double freq, double rate) {
    const std::complex<double> z = std::polar(1.0, -2.0 * 3.14159265358979323846 * freq / rate);
    return 20.0 * order * std::log10(std::abs(c / (1.0 - (1.0 - c) * z)));
}

// Amplitude of the sine at angular frequency w (radians per sample) in
// x[0..n), fitted by least squares on cos and sin: independent of the phase
// and of how many cycles fit, so a test can measure a level on its own.
double sine_amplitude(const int16_t *x, size_t n, double w);

}  // namespace support

#endif
