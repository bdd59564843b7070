/*
 * Turns equalizer settings in hertz and decibels into the scaled integers a tolv3 record holds. A
 * caller passes the settings to tolvane_design, which checks them, converts them through the
 * coefficient and gain helpers and fills a tolvane_params; tolvane_design_apply then copies that
 * into a record. No state is kept between calls. Failures come back as NaN, -1 or a status code,
 * which tolvane_design_message puts into words.
 */
#include "tolvane_design.h"

#include "tolvane_version.h"

#include <cmath>
#include <limits>

namespace {

// Both bounds are exclusive, and a NaN frequency fails the comparisons, so it is rejected too.
bool usable_frequency(double freq_hz, double rate_hz) { return freq_hz > 0.0 && freq_hz < rate_hz / 2.0; }

// Infinity passes the first test, hence the second.
bool usable_rate(double rate_hz) { return rate_hz > 0.0 && std::isfinite(rate_hz); }

}  // namespace

// One stage y[n] = y[n-1] + c (x[n] - y[n-1]) has, with a = 1 - c,
//   |H(w)|^2 = c^2 / (1 - 2 a cos w + a^2).
// N identical stages reach -3 dB where |H|^(2N) = 1/2, i.e. |H|^2 = g with
// g = 2^(-1/N). Substituting c = 1 - a gives
//   a^2 - 2 b a + 1 = 0,   b = (1 - g cos w) / (1 - g),
// whose root in (0, 1) is a = b - sqrt(b^2 - 1) = 1 / (b + sqrt(b^2 - 1))
// (the second form avoids cancellation at low frequencies). c = 1 - a.
extern "C" double TOLVANE_CALL tolvane_design_coefficient(double freq_hz, double rate_hz, int order) {
    if (!usable_rate(rate_hz) || !usable_frequency(freq_hz, rate_hz) || order < 1 || order > 4)
        return std::numeric_limits<double>::quiet_NaN();
    const double pi = 3.14159265358979323846;
    const double w = 2.0 * pi * freq_hz / rate_hz;
    // Order 1 gives g = 0.5; a higher order brings g nearer 1, as each stage may lose less.
    const double g = std::pow(2.0, -1.0 / order);
    // At a quarter of the sample rate cos w is 0, so order 1 gives b = 2, a = 1 / (2 + 1.732) =
    // 0.268 and a result of 0.732. Since cos w is at most 1, b is at least 1 and the square root
    // below stays real.
    const double b = (1.0 - g * std::cos(w)) / (1.0 - g);
    const double a = 1.0 / (b + std::sqrt(b * b - 1.0));
    return 1.0 - a;
}

extern "C" int32_t TOLVANE_CALL tolvane_design_scaled_coefficient(double freq_hz, double rate_hz, int order) {
    const double c = tolvane_design_coefficient(freq_hz, rate_hz, order);
    // A valid coefficient is never negative, so -1 can only mean bad arguments. NaN must be caught
    // before lround, whose result for it is unspecified.
    if (std::isnan(c)) return -1;
    return static_cast<int32_t>(std::lround(c * TOLVANE_DESIGN_SCALE));
}

// A very negative gain rounds to 0, which is a valid result and means silence for that band.
extern "C" int32_t TOLVANE_CALL tolvane_design_scaled_gain(double db) {
    if (!std::isfinite(db)) return -1;
    const double scaled = std::round(std::pow(10.0, db / 20.0) * TOLVANE_DESIGN_SCALE);
    // Written as a negated <= so that an infinite power fails as well; the check comes before the
    // cast, which is undefined for values outside int32_t.
    if (!(scaled <= static_cast<double>(std::numeric_limits<int32_t>::max()))) return -1;
    return static_cast<int32_t>(scaled);
}

// The first failing check decides the status. Everything is checked before the first write, so on
// failure *out is untouched; a null out only validates the settings.
extern "C" int TOLVANE_CALL tolvane_design(double rate_hz, double low_freq_hz, double high_freq_hz,
                                           double low_gain_db, double mid_gain_db, double high_gain_db,
                                           int order, tolvane_params *out) {
    if (!usable_rate(rate_hz)) return TOLVANE_DESIGN_BAD_RATE;
    if (order < 1 || order > 4) return TOLVANE_DESIGN_BAD_ORDER;
    if (!usable_frequency(low_freq_hz, rate_hz)) return TOLVANE_DESIGN_BAD_LOW_FREQ;
    if (!usable_frequency(high_freq_hz, rate_hz)) return TOLVANE_DESIGN_BAD_HIGH_FREQ;
    if (!(low_freq_hz < high_freq_hz)) return TOLVANE_DESIGN_FREQ_ORDER;
    const int32_t low = tolvane_design_scaled_gain(low_gain_db);
    if (low < 0) return TOLVANE_DESIGN_BAD_LOW_GAIN;
    const int32_t mid = tolvane_design_scaled_gain(mid_gain_db);
    if (mid < 0) return TOLVANE_DESIGN_BAD_MID_GAIN;
    const int32_t high = tolvane_design_scaled_gain(high_gain_db);
    if (high < 0) return TOLVANE_DESIGN_BAD_HIGH_GAIN;
    if (out != nullptr) {
        // Rate, order and both frequencies have passed the same tests the helper makes, so -1
        // can't come back here.
        out->lowcoef = tolvane_design_scaled_coefficient(low_freq_hz, rate_hz, order);
        out->highcoef = tolvane_design_scaled_coefficient(high_freq_hz, rate_hz, order);
        out->lowgain = low;
        out->midgain = mid;
        out->highgain = high;
    }
    return TOLVANE_DESIGN_OK;
}

extern "C" const char *TOLVANE_CALL tolvane_design_message(int status) {
    switch (status) {
        case TOLVANE_DESIGN_OK: return "ok";
        case TOLVANE_DESIGN_BAD_RATE: return "sample rate must be positive and finite";
        case TOLVANE_DESIGN_BAD_ORDER: return "order must be 1, 2, 3 or 4";
        case TOLVANE_DESIGN_BAD_LOW_FREQ: return "low frequency must be between 0 and half the sample rate";
        case TOLVANE_DESIGN_BAD_HIGH_FREQ: return "high frequency must be between 0 and half the sample rate";
        case TOLVANE_DESIGN_FREQ_ORDER: return "low frequency must be below high frequency";
        case TOLVANE_DESIGN_BAD_LOW_GAIN: return "low gain must be finite and at most 86.6 dB";
        case TOLVANE_DESIGN_BAD_MID_GAIN: return "mid gain must be finite and at most 86.6 dB";
        case TOLVANE_DESIGN_BAD_HIGH_GAIN: return "high gain must be finite and at most 86.6 dB";
        default: return "unknown status";
    }
}

// Only the five settings are written; the filter state in the record stays as it was, so clearing
// it takes a separate reset.
extern "C" void TOLVANE_CALL tolvane_design_apply(const tolvane_params *params, tolv3 *record) {
    if (params == nullptr || record == nullptr) return;
    record->lowcoef = params->lowcoef;
    record->highcoef = params->highcoef;
    record->lowgain = params->lowgain;
    record->midgain = params->midgain;
    record->highgain = params->highgain;
}

extern "C" const char *TOLVANE_CALL tolvane_design_version(void) { return TOLVANE_VERSION_STRING; }
