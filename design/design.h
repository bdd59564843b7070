// Filter design: from crossover frequencies in Hz and band levels in dB to
// the scaled integers a tolv3 record takes. Shared by the command-line host
// and the plugins; no audio-file code here.
#ifndef TOLVANE_DESIGN_H
#define TOLVANE_DESIGN_H

#include <cstdint>
#include <optional>

#include "tolvane.h"

namespace tolvane::design {

constexpr double kScale = 100000.0;

// Smoothing factor c of each one-pole stage such that a cascade of `order`
// stages is exactly -3 dB at `freq_hz`. Needs 0 < freq_hz < rate_hz / 2 and
// 1 <= order <= 4.
double cascade_coefficient(double freq_hz, double rate_hz, int order);

// The coefficient as the record stores it: round(c * 100000).
int32_t scaled_coefficient(double freq_hz, double rate_hz, int order);

// round(10^(db / 20) * 100000), or nothing when that does not fit in an
// int32 (or db is not finite).
std::optional<int32_t> scaled_gain(double db);

struct settings {
    double low_freq_hz = 880.0;
    double high_freq_hz = 5000.0;
    double low_gain_db = 0.0;
    double mid_gain_db = 0.0;
    double high_gain_db = 0.0;
    int order = 2;
};

struct record_params {
    int32_t lowcoef;
    int32_t highcoef;
    int32_t lowgain;
    int32_t midgain;
    int32_t highgain;
};

// Writes the five parameters into a record; its filter memory is left as
// it is (call reset() before the first block).
inline void apply(const record_params &p, tolv3 &record) {
    record.lowcoef = p.lowcoef;
    record.highcoef = p.highcoef;
    record.lowgain = p.lowgain;
    record.midgain = p.midgain;
    record.highgain = p.highgain;
}

// Why a set of settings cannot be used at a sample rate, or nullptr when it
// can. The message is one short lowercase phrase.
const char *check(const settings &s, double rate_hz);

// The record values for valid settings (check() returned nullptr).
record_params design(const settings &s, double rate_hz);

}  // namespace tolvane::design

#endif
