#include "rate_fit.h"

#include <cmath>
#include <cstdio>

namespace tolvane::design {

namespace {

std::string number(const char *format, double v) {
    char buf[48];
    (void)std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string hz(double v) { return number("%g Hz", v); }

// The design's own message for what it rejects, with the value given.
std::string design_error(const settings &s, int status) {
    std::string why = tolvane_design_message(status);
    switch (status) {
        case TOLVANE_DESIGN_BAD_ORDER: return why + "; " + std::to_string(s.order) + " given";
        case TOLVANE_DESIGN_BAD_LOW_GAIN: return why + "; " + number("%g dB", s.low_gain_db) + " given";
        case TOLVANE_DESIGN_BAD_MID_GAIN: return why + "; " + number("%g dB", s.mid_gain_db) + " given";
        case TOLVANE_DESIGN_BAD_HIGH_GAIN: return why + "; " + number("%g dB", s.high_gain_db) + " given";
        default: return why;
    }
}

}  // namespace

bool fit_to_rate(settings &s, const typed_settings &typed, double rate_hz, std::string &note,
                 std::string &error) {
    note.clear();
    if (!(rate_hz > 0.0 && std::isfinite(rate_hz))) {
        error = std::string(tolvane_design_message(TOLVANE_DESIGN_BAD_RATE)) + "; " + hz(rate_hz) + " given";
        return false;
    }
    const double half = rate_hz / 2.0;
    const double top = 0.49 * rate_hz;
    const std::string at_rate = "half the sample rate (" + hz(half) + " at " + hz(rate_hz) + ")";

    // Defaults first, high then low, so the low one can go below the high.
    std::string moved;
    const double default_high = s.high_freq_hz;
    const bool high_moves = !typed.high_freq && s.high_freq_hz >= half;
    if (high_moves) {
        moved = "high crossover " + hz(s.high_freq_hz) + " -> " + hz(top);
        s.high_freq_hz = top;
    }
    // A low default left at or above a moved high one goes just below it.
    if (!typed.low_freq && (s.low_freq_hz >= half || (high_moves && s.low_freq_hz >= s.high_freq_hz))) {
        const double low = 0.99 * (s.high_freq_hz < top ? s.high_freq_hz : top);
        moved += (moved.empty() ? "" : ", ") + std::string("low crossover ") + hz(s.low_freq_hz) + " -> " +
                 hz(low);
        s.low_freq_hz = low;
    }
    if (!moved.empty()) note = "default crossovers are at or above " + at_rate + ": " + moved;

    if (!(s.low_freq_hz > 0.0 && s.low_freq_hz < half)) {
        error = "low frequency must be between 0 and " + at_rate + "; " + hz(s.low_freq_hz) + " given";
        return false;
    }
    if (!(s.high_freq_hz > 0.0 && s.high_freq_hz < half)) {
        error = "high frequency must be between 0 and " + at_rate + "; " + hz(s.high_freq_hz) + " given";
        return false;
    }
    if (!(s.low_freq_hz < s.high_freq_hz) && high_moves) {
        // The high frequency the user did not give is not one to name: the
        // default they know is the one the rate cannot carry.
        error = "low frequency must be below high frequency; " + hz(s.low_freq_hz) +
                " given, and the default high frequency, " + hz(default_high) + ", is not below " + at_rate;
        return false;
    }
    if (!(s.low_freq_hz < s.high_freq_hz)) {
        error = "low frequency must be below high frequency (" + hz(s.low_freq_hz) + " and " +
                hz(s.high_freq_hz) + (typed.low_freq && typed.high_freq ? " given)" : ")");
        return false;
    }
    const int status = design_status(s, rate_hz, nullptr);
    if (status != TOLVANE_DESIGN_OK) {
        error = design_error(s, status);
        return false;
    }
    return true;
}

}  // namespace tolvane::design
