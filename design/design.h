// Filter design for the C++ hosts (the command-line tool, the plugins and
// the tests): a thin layer over the C functions of tolvane_design.h, so
// every host designs the same record values.
#ifndef TOLVANE_DESIGN_DESIGN_H
#define TOLVANE_DESIGN_DESIGN_H

#include <cstdint>
#include <optional>

#include "tolvane.h"
#include "tolvane_design.h"

namespace tolvane::design {

constexpr double kScale = TOLVANE_DESIGN_SCALE;

// Smoothing factor c of each one-pole stage such that a cascade of `order`
// stages is exactly -3 dB at `freq_hz`. Needs 0 < freq_hz < rate_hz / 2 and
// 1 <= order <= 4 (NaN otherwise).
inline double cascade_coefficient(double freq_hz, double rate_hz, int order) {
    return tolvane_design_coefficient(freq_hz, rate_hz, order);
}

// The coefficient as the record stores it: round(c * 100000).
inline int32_t scaled_coefficient(double freq_hz, double rate_hz, int order) {
    return tolvane_design_scaled_coefficient(freq_hz, rate_hz, order);
}

// round(10^(db / 20) * 100000), or nothing when that does not fit in an
// int32 (or db is not finite).
inline std::optional<int32_t> scaled_gain(double db) {
    const int32_t scaled = tolvane_design_scaled_gain(db);
    if (scaled < 0) return std::nullopt;
    return scaled;
}

struct settings {
    double low_freq_hz = 880.0;
    double high_freq_hz = 5000.0;
    double low_gain_db = 0.0;
    double mid_gain_db = 0.0;
    double high_gain_db = 0.0;
    int order = 2;
};

inline bool operator==(const settings &a, const settings &b) {
    return a.low_freq_hz == b.low_freq_hz && a.high_freq_hz == b.high_freq_hz &&
           a.low_gain_db == b.low_gain_db && a.mid_gain_db == b.mid_gain_db &&
           a.high_gain_db == b.high_gain_db && a.order == b.order;
}
inline bool operator!=(const settings &a, const settings &b) { return !(a == b); }

using record_params = tolvane_params;

// Writes the five parameters into a record; its filter memory is left as
// it is (call reset() before the first block).
inline void apply(const record_params &p, tolv3 &record) { tolvane_design_apply(&p, &record); }

inline int design_status(const settings &s, double rate_hz, record_params *out) {
    return tolvane_design(rate_hz, s.low_freq_hz, s.high_freq_hz, s.low_gain_db, s.mid_gain_db,
                          s.high_gain_db, s.order, out);
}

// Why a set of settings cannot be used at a sample rate, or nullptr when it
// can. The message is one short lowercase phrase.
inline const char *check(const settings &s, double rate_hz) {
    const int st = design_status(s, rate_hz, nullptr);
    return st == TOLVANE_DESIGN_OK ? nullptr : tolvane_design_message(st);
}

// The record values for valid settings (check() returned nullptr); all
// zero, which mutes every band, for settings that cannot work.
inline record_params design(const settings &s, double rate_hz) {
    record_params p{};
    design_status(s, rate_hz, &p);
    return p;
}

}  // namespace tolvane::design

#endif
