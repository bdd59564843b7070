// The response the tool prints and the plugin draws, checked against what
// the library does to a sine, band by band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "frequency_response.h"
#include "support.h"
#include "tolvane.h"

namespace design = tolvane::design;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Level in dB of the library's output for a sine at freq_hz, after the
// filters have settled. The input is as loud as the clamp allows for an
// output `expected_db` loud, so that the output's truncation to whole
// samples costs as little as it can.
double measured_db(const design::record_params &p, int order, double freq_hz, double rate_hz,
                   double expected_db) {
    const double w = 2.0 * kPi * freq_hz / rate_hz;
    const size_t settle = 20000;
    const size_t fit = std::max<size_t>(8192, static_cast<size_t>(20 * rate_hz / freq_hz));
    const double amplitude = std::min(30000.0, 24000.0 / std::pow(10.0, expected_db / 20));
    std::vector<int16_t> in(settle + fit);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(w * static_cast<double>(i))));
    std::vector<int16_t> out = in;
    tolv3 r{};
    design::apply(p, r);
    reset(&r, &r);
    writebuff(out.data(), static_cast<int32_t>(out.size()), 1, &r, &r, order);
    return 20.0 * std::log10(support::sine_amplitude(out.data() + settle, fit, w) /
                             support::sine_amplitude(in.data() + settle, fit, w));
}

// Each band with the other two gains at 0, and all three, at every fourth
// frequency of the grid and at both crossovers: within 0.05 dB wherever the
// level is above -40 dB, clear of what truncating the output to whole
// samples takes off a quiet sine.
TEST(Response, MatchesTheLibraryBandByBand) {
    const struct {
        double rate;
        design::settings s;
    } cases[] = {
        {48000, {880, 5000, 6, -6, 3, 2}},
        {44100, {300, 4000, 0, 0, 0, 1}},
        {44100, {150, 2500, 12, -12, 6, 3}},
        {48000, {1000, 8000, -24, 12, 24, 4}},
    };
    for (const auto &c : cases) {
        const design::record_params all = design::design(c.s, c.rate);
        const std::vector<design::response_point> points = design::response(c.s, all, c.rate);
        for (size_t i = 0; i < points.size(); ++i) {
            const design::response_point &pt = points[i];
            if (i % 4 != 0 && pt.freq_hz != c.s.low_freq_hz && pt.freq_hz != c.s.high_freq_hz) continue;
            design::record_params low = all;
            design::record_params mid = all;
            design::record_params high = all;
            low.midgain = low.highgain = 0;
            mid.lowgain = mid.highgain = 0;
            high.lowgain = high.midgain = 0;
            const struct {
                const char *name;
                const design::record_params &p;
                double computed;
            } curves[] = {{"low", low, pt.low_db},
                          {"mid", mid, pt.mid_db},
                          {"high", high, pt.high_db},
                          {"total", all, pt.total_db}};
            for (const auto &curve : curves) {
                if (curve.computed < -40) continue;
                EXPECT_NEAR(measured_db(curve.p, c.s.order, pt.freq_hz, c.rate, curve.computed),
                            curve.computed, 0.05)
                    << curve.name << " at " << pt.freq_hz << " Hz, order " << c.s.order << ", " << c.rate
                    << " Hz";
            }
        }
    }
}

// A band whose gain is 0 gives nothing at all; unity gains give a flat total.
TEST(Response, MutedBandsAndUnityGains) {
    const design::settings s{880, 5000, 0, 0, 0, 3};
    design::record_params p = design::design(s, 48000);
    for (const design::response_point &pt : design::response(s, p, 48000)) EXPECT_NEAR(pt.total_db, 0, 1e-9);
    p.midgain = 0;
    const design::response_point pt = design::response_at(p, 3, 1000, 48000);
    EXPECT_TRUE(std::isinf(pt.mid_db) && pt.mid_db < 0);
    EXPECT_TRUE(std::isfinite(pt.low_db) && std::isfinite(pt.high_db));
}

// The grid: 20 Hz up to 20 kHz or 0.45 of the rate, four points an octave,
// the crossovers and extra points in place of the grid points next to them.
TEST(Response, Frequencies) {
    const design::settings s{880, 5000, 0, 0, 0, 2};
    const std::vector<double> f = design::response_frequencies(s, 48000, {1234});
    EXPECT_EQ(f.front(), 20.0);
    EXPECT_NEAR(f.back(), 20000.0, 1e-9);
    EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
    for (double mark : {880.0, 5000.0, 1234.0}) {
        EXPECT_EQ(std::count(f.begin(), f.end(), mark), 1) << mark;
        for (double g : f)
            EXPECT_FALSE(g != mark && std::fabs(g / mark - 1) < 0.02) << g << " next to " << mark;
    }
    EXPECT_GT(f.size(), 38U);
    EXPECT_NEAR(design::response_frequencies(s, 22050).back(), 0.45 * 22050, 1e-9);
}

}  // namespace
