// Solved levels of the total response, checked against what the library
// really does to a sine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "levels.h"
#include "support.h"
#include "tolvane.h"

namespace design = tolvane::design;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Level in dB of the library's output for a sine at freq_hz, fitted by least
// squares on cos and sin after the filters have settled.
double measured_db(const design::record_params &p, int order, double freq_hz, double rate_hz) {
    const double w = 2.0 * kPi * freq_hz / rate_hz;
    const size_t settle = 40000;
    const size_t fit = std::max<size_t>(16384, static_cast<size_t>(40 * rate_hz / freq_hz));
    const double amplitude = 2000.0;  // far from the clamp even at +24 dB
    std::vector<int16_t> buf(settle + fit);
    for (size_t i = 0; i < buf.size(); ++i)
        buf[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(w * static_cast<double>(i))));
    tolv3 r{};
    design::apply(p, r);
    reset(&r, &r);
    writebuff(buf.data(), static_cast<int32_t>(buf.size()), 1, &r, &r, order);
    return 20.0 * std::log10(support::sine_amplitude(buf.data() + settle, fit, w) / amplitude);
}

design::settings make(double low, double mid, double high, int order, double low_hz = 880,
                      double high_hz = 5000) {
    design::settings s;
    s.low_gain_db = low;
    s.mid_gain_db = mid;
    s.high_gain_db = high;
    s.order = order;
    s.low_freq_hz = low_hz;
    s.high_freq_hz = high_hz;
    return s;
}

double worst_miss(const design::solved_levels &r) {
    double e = 0;
    for (int i = 0; i < 3; ++i) e = std::max(e, std::fabs(r.reached_db[i] - r.target_db[i]));
    return e;
}

TEST(Levels, ReachableLevelsAreMetByTheLibrary) {
    const struct {
        design::settings s;
        double rate;
    } table[] = {
        {make(6, 0, 3, 2), 44100},
        {make(-6, 3, 6, 1), 48000},
        {make(3, -3, 3, 3), 48000},
        {make(0, -6, 0, 4), 96000},
        {make(-3, 0, -3, 2, 880, 3000), 8000},
        {make(0, 0, 24, 2), 48000},
        {make(6, -3, 3, 2, 200, 2000), 44100},
        {make(2, 0, -4, 2, 880, 3000), 8000},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(::testing::Message()
                     << "order " << t.s.order << ", " << t.rate << " Hz, levels " << t.s.low_gain_db << " "
                     << t.s.mid_gain_db << " " << t.s.high_gain_db);
        ASSERT_EQ(design::check(t.s, t.rate), nullptr);
        const design::solved_levels r = design::solve_levels(t.s, t.rate);
        EXPECT_TRUE(r.ok);
        EXPECT_LE(worst_miss(r), design::kLevelTolerance);
        for (int i = 0; i < 3; ++i) {
            // The prediction is for the rounded record values the engine gets.
            EXPECT_NEAR(measured_db(r.record, t.s.order, r.freq_hz[i], t.rate),
                        t.s.low_gain_db * (i == 0) + t.s.mid_gain_db * (i == 1) + t.s.high_gain_db * (i == 2),
                        0.05)
                << r.freq_hz[i] << " Hz";
        }
    }
}

// The bands overlap: a plain +6/-6/+3 setting dips nowhere near -6 dB, and
// some level sets cannot be met by any gains. The solver then says so and
// still does better than the plain gains.
TEST(Levels, UnreachableLevelsComeCloserThanThePlainGains) {
    const struct {
        design::settings s;
        double rate;
    } table[] = {{make(6, -6, 3, 2), 44100},
                 {make(-24, 0, 0, 2), 48000},
                 {make(12, 0, 0, 2), 44100},
                 {make(0, 0, 24, 4), 48000}};
    for (const auto &t : table) {
        SCOPED_TRACE(::testing::Message()
                     << t.s.low_gain_db << " " << t.s.mid_gain_db << " " << t.s.high_gain_db);
        const design::solved_levels r = design::solve_levels(t.s, t.rate);
        EXPECT_FALSE(r.ok);
        const design::record_params plain = design::design(t.s, t.rate);
        double plain_miss = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(std::isfinite(r.reached_db[i]));
            plain_miss = std::max(
                plain_miss,
                std::fabs(design::total_level_db(plain, t.s.order, r.freq_hz[i], t.rate) - r.target_db[i]));
        }
        EXPECT_LT(worst_miss(r), plain_miss);
    }
}

TEST(Levels, PredictedTotalMatchesTheLibrary) {
    const design::settings s = make(6, -6, 3, 3);
    const design::record_params p = design::design(s, 44100);
    for (double f : {30.0, 440.0, 880.0, 2500.0, 5000.0, 12000.0, 19000.0})
        EXPECT_NEAR(design::total_level_db(p, s.order, f, 44100), measured_db(p, s.order, f, 44100), 0.05)
            << f;
}

// Each level sits inside its band, in the audible range and below half the
// rate, also when the high crossover is close to it.
TEST(Levels, LevelFrequenciesLieInsideTheirBands) {
    const struct {
        double low_hz, high_hz, rate;
    } table[] = {
        {880, 5000, 44100}, {100, 1000, 48000}, {880, 3000, 8000}, {880, 3900, 8000}, {15, 18000, 44100}};
    for (const auto &t : table) {
        SCOPED_TRACE(::testing::Message() << t.low_hz << " / " << t.high_hz << " at " << t.rate);
        design::settings s = make(0, 0, 0, 2, t.low_hz, t.high_hz);
        ASSERT_EQ(design::check(s, t.rate), nullptr);
        const auto f = design::level_frequencies(s, t.rate);
        EXPECT_GT(f[0], 0.0);
        EXPECT_LT(f[0], t.low_hz);
        EXPECT_GT(f[1], t.low_hz);
        EXPECT_LT(f[1], t.high_hz);
        EXPECT_GT(f[2], t.high_hz);
        EXPECT_LT(f[2], t.rate / 2);
        EXPECT_LE(f[2], 20000.0);
    }
}

}  // namespace
