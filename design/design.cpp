#include "design.h"

#include <cmath>
#include <limits>

namespace tolvane::design {

// One stage y[n] = y[n-1] + c (x[n] - y[n-1]) has, with a = 1 - c,
//   |H(w)|^2 = c^2 / (1 - 2 a cos w + a^2).
// N identical stages reach -3 dB where |H|^(2N) = 1/2, i.e. |H|^2 = g with
// g = 2^(-1/N). Substituting c = 1 - a gives
//   a^2 - 2 b a + 1 = 0,   b = (1 - g cos w) / (1 - g),
// whose root in (0, 1) is a = b - sqrt(b^2 - 1) = 1 / (b + sqrt(b^2 - 1))
// (the second form avoids cancellation at low frequencies). c = 1 - a.
double cascade_coefficient(double freq_hz, double rate_hz, int order) {
    const double pi = 3.14159265358979323846;
    const double w = 2.0 * pi * freq_hz / rate_hz;
    const double g = std::pow(2.0, -1.0 / order);
    const double b = (1.0 - g * std::cos(w)) / (1.0 - g);
    const double a = 1.0 / (b + std::sqrt(b * b - 1.0));
    return 1.0 - a;
}

int32_t scaled_coefficient(double freq_hz, double rate_hz, int order) {
    return static_cast<int32_t>(std::lround(cascade_coefficient(freq_hz, rate_hz, order) * kScale));
}

std::optional<int32_t> scaled_gain(double db) {
    if (!std::isfinite(db)) return std::nullopt;
    const double scaled = std::round(std::pow(10.0, db / 20.0) * kScale);
    if (!(scaled <= static_cast<double>(std::numeric_limits<int32_t>::max()))) return std::nullopt;
    return static_cast<int32_t>(scaled);
}

const char *check(const settings &s, double rate_hz) {
    if (!(rate_hz > 0.0) || !std::isfinite(rate_hz)) return "sample rate must be positive";
    if (s.order < 1 || s.order > 4) return "order must be 1, 2, 3 or 4";
    const double nyquist = rate_hz / 2.0;
    if (!(s.low_freq_hz > 0.0 && s.low_freq_hz < nyquist))
        return "low frequency must be between 0 and half the sample rate";
    if (!(s.high_freq_hz > 0.0 && s.high_freq_hz < nyquist))
        return "high frequency must be between 0 and half the sample rate";
    if (!(s.low_freq_hz < s.high_freq_hz)) return "low frequency must be below high frequency";
    if (!scaled_gain(s.low_gain_db)) return "low gain is too large";
    if (!scaled_gain(s.mid_gain_db)) return "mid gain is too large";
    if (!scaled_gain(s.high_gain_db)) return "high gain is too large";
    return nullptr;
}

record_params design(const settings &s, double rate_hz) {
    return {scaled_coefficient(s.low_freq_hz, rate_hz, s.order),
            scaled_coefficient(s.high_freq_hz, rate_hz, s.order), scaled_gain(s.low_gain_db).value_or(0),
            scaled_gain(s.mid_gain_db).value_or(0), scaled_gain(s.high_gain_db).value_or(0)};
}

}  // namespace tolvane::design
