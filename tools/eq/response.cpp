#include "response.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tolvane.h"

namespace tolvane::cli {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Amplitude of the sine at angular frequency w in x[0..n) by least squares
// on cos and sin: exact for a pure tone whatever the phase and however many
// cycles fit, and the quantization noise averages out.
double sine_amplitude(const int16_t *x, size_t n, double w) {
    double cc = 0;
    double ss = 0;
    double cs = 0;
    double xc = 0;
    double xs = 0;
    for (size_t i = 0; i < n; ++i) {
        const double c = std::cos(w * static_cast<double>(i));
        const double s = std::sin(w * static_cast<double>(i));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    const double det = cc * ss - cs * cs;
    if (!(det > 0)) return 0;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    return std::sqrt(a * a + b * b);
}

double to_db(double ratio) {
    return ratio > 0 ? 20.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

// Gain in dB of the equalizer with `p` at frequency f.
double probe(const tolvane::design::record_params &p, int order, double f, int rate, double amplitude,
             size_t settle) {
    const double w = 2.0 * kPi * f / rate;
    // At least 20 cycles and 8192 samples to fit over.
    const size_t fit = std::max<size_t>(8192, static_cast<size_t>(std::ceil(20.0 * rate / f)));
    const size_t total = settle + fit;
    std::vector<int16_t> in(total);
    std::vector<int16_t> out(total);
    for (size_t i = 0; i < total; ++i) {
        in[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(w * static_cast<double>(i))));
    }
    out = in;
    tolv3 r{};
    tolvane::design::apply(p, r);
    reset(&r, &r);
    writebuff(out.data(), static_cast<int32_t>(total), 1, &r, &r, order);
    const double a_in = sine_amplitude(in.data() + settle, fit, w);
    const double a_out = sine_amplitude(out.data() + settle, fit, w);
    return to_db(a_out / a_in);
}

}  // namespace

std::vector<double> probe_frequencies(const tolvane::design::settings &s, double rate,
                                      const std::vector<double> &extra) {
    const double lo = 20.0;
    const double hi = std::min(20000.0, 0.45 * rate);
    std::vector<double> f;
    const int per_octave = 4;
    const int steps = std::max(1, static_cast<int>(std::ceil(std::log2(hi / lo) * per_octave)));
    for (int i = 0; i <= steps; ++i) f.push_back(lo * std::pow(hi / lo, static_cast<double>(i) / steps));
    // The crossovers and the extra points replace grid points within 2% of
    // them.
    std::vector<double> marks = {s.low_freq_hz, s.high_freq_hz};
    marks.insert(marks.end(), extra.begin(), extra.end());
    for (double corner : marks) {
        f.erase(
            std::remove_if(f.begin(), f.end(), [&](double g) { return std::fabs(g / corner - 1.0) < 0.02; }),
            f.end());
        f.push_back(corner);
    }
    std::sort(f.begin(), f.end());
    f.erase(std::unique(f.begin(), f.end()), f.end());
    return f;
}

std::vector<response_point> measure_response(const tolvane::design::settings &s,
                                             const tolvane::design::record_params &all, int rate,
                                             const std::vector<double> &extra) {
    namespace d = tolvane::design;
    d::record_params low = all;
    d::record_params mid = all;
    d::record_params high = all;
    low.midgain = low.highgain = 0;
    mid.lowgain = mid.highgain = 0;
    high.lowgain = high.midgain = 0;

    // Keep the output clear of the clamp: the bands' magnitudes add up to
    // at most about twice the largest gain.
    const auto factor = [](int32_t gain) { return std::max(std::fabs(gain / d::kScale), 1e-6); };
    const double gmax = std::max({factor(all.lowgain), factor(all.midgain), factor(all.highgain)});
    const double amplitude = std::min(16000.0, 15000.0 / gmax);
    const auto band_amplitude = [](double g) { return std::min(16000.0, 15000.0 / g); };

    // Long enough for the slowest cascade to forget its start: about ten
    // time constants (1/c samples) per stage.
    const double c = std::min(d::cascade_coefficient(s.low_freq_hz, rate, s.order),
                              d::cascade_coefficient(s.high_freq_hz, rate, s.order));
    const size_t settle = static_cast<size_t>(std::ceil(10.0 * s.order / c)) + 64;

    std::vector<response_point> points;
    for (double f : probe_frequencies(s, rate, extra)) {
        response_point p{};
        p.freq_hz = f;
        p.low_db = probe(low, s.order, f, rate, band_amplitude(factor(all.lowgain)), settle);
        p.mid_db = probe(mid, s.order, f, rate, band_amplitude(factor(all.midgain)), settle);
        p.high_db = probe(high, s.order, f, rate, band_amplitude(factor(all.highgain)), settle);
        p.total_db = probe(all, s.order, f, rate, amplitude, settle);
        points.push_back(p);
    }
    return points;
}

}  // namespace tolvane::cli
