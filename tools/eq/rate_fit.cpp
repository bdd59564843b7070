/*
 * Moves crossovers the user did not type to below half the sample rate, then refuses settings that
 * still cannot work. fit_to_rate checks each frequency's range first, then their order, and leaves
 * the rest to the design code's own check. The settings are changed in place, so they may hold
 * moved values even when the result is false.
 */
#include "rate_fit.h"

#include <cstdio>

namespace tolvane::cli {

namespace {

std::string hz(double v) {
    char buf[40];
    (void)std::snprintf(buf, sizeof buf, "%g Hz", v);
    return buf;
}

}  // namespace

bool fit_to_rate(tolvane::design::settings &s, const typed_settings &typed, int rate, std::string &note,
                 std::string &error) {
    const double half = rate / 2.0;
    const double top = 0.49 * rate;
    const std::string at_rate = "half the sample rate (" + hz(half) + " at " + hz(rate) + ")";
    note.clear();

    // Defaults first, high then low, so the low one can go below the high.
    std::string moved;
    // At 8000 Hz a default of 5000 Hz is above the half, 4000, and moves to 0.49 * 8000 = 3920 Hz.
    const bool high_moves = !typed.high_freq && s.high_freq_hz >= half;
    if (high_moves) {
        moved = "high crossover " + hz(s.high_freq_hz) + " -> " + hz(top);
        s.high_freq_hz = top;
    }
    // A low default left at or above a moved high one goes just below it.
    if (!typed.low_freq && (s.low_freq_hz >= half || (high_moves && s.low_freq_hz >= s.high_freq_hz))) {
        // Using the smaller of the two keeps the low crossover in range even if a typed high one
        // is not. At 1000 Hz, with the high one moved to 490, it becomes 485.1 Hz.
        const double low = 0.99 * (s.high_freq_hz < top ? s.high_freq_hz : top);
        moved += (moved.empty() ? "" : ", ") + std::string("low crossover ") + hz(s.low_freq_hz) + " -> " +
                 hz(low);
        s.low_freq_hz = low;
    }
    if (!moved.empty()) note = "default crossovers are at or above " + at_rate + ": " + moved;

    // Written as a negated range so that NaN is refused too.
    if (!(s.low_freq_hz > 0.0 && s.low_freq_hz < half)) {
        error = "low frequency must be between 0 and " + at_rate + "; " + hz(s.low_freq_hz) + " given";
        return false;
    }
    if (!(s.high_freq_hz > 0.0 && s.high_freq_hz < half)) {
        error = "high frequency must be between 0 and " + at_rate + "; " + hz(s.high_freq_hz) + " given";
        return false;
    }
    if (!(s.low_freq_hz < s.high_freq_hz)) {
        error = "low frequency must be below high frequency (" + hz(s.low_freq_hz) + " and " +
                hz(s.high_freq_hz) + (typed.low_freq && typed.high_freq ? " given)" : ")");
        return false;
    }
    if (const char *why = tolvane::design::check(s, rate)) {
        error = why;
        return false;
    }
    return true;
}

}  // namespace tolvane::cli
