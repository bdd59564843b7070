/*
 * Checks the filter design arithmetic against an independent frequency response, fixed scaled
 * values and boundary inputs. The corner test feeds each designed coefficient back through
 * cascade_db, while the others compare table rows with expected results. The tests share no state,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "design.h"

namespace design = tolvane::design;

namespace {

// Magnitude in dB of N one-pole stages with factor c at w.
double cascade_db(double c, int order, double freq, double rate) {
    const double w = 2.0 * 3.14159265358979323846 * freq / rate;
    const std::complex<double> z = std::polar(1.0, -w);
    // Response of y += c * (x - y), with z standing for the one-sample delay; identical stages
    // multiply, so their decibels add.
    const std::complex<double> h = c / (1.0 - (1.0 - c) * z);
    return 20.0 * order * std::log10(std::abs(h));
}

TEST(Design, CascadeIsMinusThreeDbAtTheCorner) {
    const double rates[] = {22050, 44100, 48000, 96000};
    const double freqs[] = {20, 200, 880, 5000, 10000};
    for (double rate : rates) {
        for (double f : freqs) {
            for (int order = 1; order <= 4; ++order) {
                const double c = design::cascade_coefficient(f, rate, order);
                ASSERT_GT(c, 0.0);
                ASSERT_LE(c, 1.0);
                // The whole cascade must be 3.01 dB down at the corner, so at order 4 each stage
                // loses only about 0.75 dB.
                EXPECT_NEAR(cascade_db(c, order, f, rate), -10.0 * std::log10(2.0), 1e-9)
                    << rate << " " << f << " " << order;
            }
        }
    }
}

TEST(Design, KnownRecordValues) {
    const struct {
        double freq, rate;
        int order;
        int32_t scaled;
    } table[] = {{880, 44100, 2, 17665}, {5000, 44100, 2, 64534}};
    for (const auto &c : table) EXPECT_EQ(design::scaled_coefficient(c.freq, c.rate, c.order), c.scaled);
}

TEST(Design, GainsFromDecibels) {
    // Scaled gain is 100000 * 10^(dB / 20): 6 dB gives 199526, and -200 dB rounds to 0. 86.6 dB
    // still fits int32_t, but 86.7 dB would be about 2162719000, above 2147483647, so no value is
    // returned.
    const struct {
        double db;
        std::optional<int32_t> scaled;
    } table[] = {{0, 100000},        {6, 199526},        {-6, 50119},          {3, 141254},
                 {-200, 0},          {86.6, 2137962090}, {86.7, std::nullopt}, {INFINITY, std::nullopt},
                 {NAN, std::nullopt}};
    for (const auto &c : table) EXPECT_EQ(design::scaled_gain(c.db), c.scaled) << c.db;
}

TEST(Design, RejectsUnusableSettings) {
    design::settings ok;
    EXPECT_EQ(design::check(ok, 44100), nullptr);
    const struct {
        double low, high;
        int order;
        double low_db;
        double rate;
    } bad[] = {{0, 5000, 2, 0, 44100},     {880, 22050, 2, 0, 44100}, {5000, 880, 2, 0, 44100},
               {880, 880, 2, 0, 44100},    {880, 5000, 0, 0, 44100},  {880, 5000, 5, 0, 44100},
               {880, 5000, 2, 200, 44100}, {-1, 5000, 2, 0, 44100},   {880, 5000, 2, 0, 0}};
    for (const auto &b : bad) {
        // Fresh defaults keep one row's bad values from reaching the next.
        design::settings s;
        s.low_freq_hz = b.low;
        s.high_freq_hz = b.high;
        s.order = b.order;
        s.low_gain_db = b.low_db;
        EXPECT_NE(design::check(s, b.rate), nullptr) << b.low << " " << b.high << " " << b.order;
    }
}

}  // namespace
