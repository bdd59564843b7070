/*
 * Turns record values into decibel curves. response() walks the sorted grid from
 * response_frequencies() and has response_at() weigh the three bands at each point. The bands are
 * added as complex numbers before level_db() takes the magnitude, so phase differences between
 * them shape the total.
 */
#include "frequency_response.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

#include "levels.h"

namespace tolvane::design {

namespace {

double level_db(std::complex<double> t) {
    const double a = std::abs(t);
    // NaN fails the comparison too, so it also comes out as -inf.
    return a > 0 ? 20.0 * std::log10(a) : -std::numeric_limits<double>::infinity();
}

}  // namespace

response_point response_at(const record_params &p, int order, double freq_hz, double rate_hz) {
    const band_transfer b = bands_at(p, order, freq_hz, rate_hz);
    const std::complex<double> low = (p.lowgain / kScale) * b.low;
    const std::complex<double> mid = (p.midgain / kScale) * b.mid;
    const std::complex<double> high = (p.highgain / kScale) * b.high;
    return {freq_hz, level_db(low), level_db(mid), level_db(high), level_db(low + mid + high)};
}

std::vector<double> response_frequencies(const settings &s, double rate_hz,
                                         const std::vector<double> &extra) {
    const double lo = 20.0;
    const double hi = std::min(20000.0, 0.45 * rate_hz);
    std::vector<double> f;
    const int per_octave = 4;
    // At 44100 Hz, hi is 19845, log2(hi / lo) * 4 is about 39.8, and 40 steps give 41 points. The
    // floor of 1 keeps the division by steps valid when hi <= lo.
    const int steps = std::max(1, static_cast<int>(std::ceil(std::log2(hi / lo) * per_octave)));
    for (int i = 0; i <= steps; ++i) f.push_back(lo * std::pow(hi / lo, static_cast<double>(i) / steps));
    std::vector<double> marks = {s.low_freq_hz, s.high_freq_hz};
    marks.insert(marks.end(), extra.begin(), extra.end());
    for (double corner : marks) {
        // Marks added earlier are in f as well, so an extra at 885 Hz displaces an 880 Hz
        // crossover.
        f.erase(
            std::remove_if(f.begin(), f.end(), [&](double g) { return std::fabs(g / corner - 1.0) < 0.02; }),
            f.end());
        f.push_back(corner);
    }
    std::sort(f.begin(), f.end());
    f.erase(std::unique(f.begin(), f.end()), f.end());
    return f;
}

std::vector<response_point> response(const settings &s, const record_params &p, double rate_hz,
                                     const std::vector<double> &extra) {
    std::vector<response_point> points;
    for (double f : response_frequencies(s, rate_hz, extra))
        points.push_back(response_at(p, s.order, f, rate_hz));
    return points;
}

}  // namespace tolvane::design
