/*
 * Tests how crossover frequencies, decibel gains and a filter order become the integer parameters
 * of a filter record, through the C++ namespace and the C functions. The first tests pin the
 * arithmetic with known numbers; the C tests expect the same numbers from tolvane_design and
 * compare its output with the single-value functions. Copying parameters into a record and the
 * agreement of both layers come last. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "design.h"
#include "support.h"

namespace design = tolvane::design;
using support::cascade_db;
using support::words;

namespace {

TEST(Design, CascadeIsMinusThreeDbAtTheCorner) {
    const double rates[] = {22050, 44100, 48000, 96000};
    const double freqs[] = {20, 200, 880, 5000, 10000};
    for (double rate : rates) {
        for (double f : freqs) {
            for (int order = 1; order <= 4; ++order) {
                const double c = design::cascade_coefficient(f, rate, order);
                ASSERT_GT(c, 0.0);
                ASSERT_LE(c, 1.0);
                // -10 * log10(2) is about -3.0103 dB and is asked of the whole cascade. Four
                // stages that each lost 3.01 dB at f would add up to -12.04 dB, so the coefficient
                // has to depend on the order.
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
    const struct {
        double db;
        // Empty when the gain does not fit. 100000 is unity and results are rounded: -6 dB gives
        // 50118.7, stored as 50119. At 86.6 dB the value is still below INT32_MAX (2147483647);
        // 86.7 dB would need about 2163000000.
        std::optional<int32_t> scaled;
    } table[] = {{0, 100000},        {6, 199526},        {-6, 50119},          {3, 141254},
                 {-200, 0},          {86.6, 2137962090}, {86.7, std::nullopt}, {INFINITY, std::nullopt},
                 {NAN, std::nullopt}};
    for (const auto &c : table) EXPECT_EQ(design::scaled_gain(c.db), c.scaled) << c.db;
}

TEST(Design, RejectsUnusableSettings) {
    design::settings ok;
    EXPECT_EQ(design::check(ok, 44100), nullptr);
    // The limits themselves are refused: 22050 is exactly half of 44100, and equal crossovers
    // leave no mid band. 200 dB is a factor of 10^10, too large for a scaled 32-bit gain.
    const struct {
        double low, high;
        int order;
        double low_db;
        double rate;
    } bad[] = {{0, 5000, 2, 0, 44100},     {880, 22050, 2, 0, 44100}, {5000, 880, 2, 0, 44100},
               {880, 880, 2, 0, 44100},    {880, 5000, 0, 0, 44100},  {880, 5000, 5, 0, 44100},
               {880, 5000, 2, 200, 44100}, {-1, 5000, 2, 0, 44100},   {880, 5000, 2, 0, 0}};
    for (const auto &b : bad) {
        design::settings s;
        s.low_freq_hz = b.low;
        s.high_freq_hz = b.high;
        s.order = b.order;
        s.low_gain_db = b.low_db;
        EXPECT_NE(design::check(s, b.rate), nullptr) << b.low << " " << b.high << " " << b.order;
    }
}

// The C interface: each unusable setting is named by its own status, the
// first one found wins, and a failed call leaves the output alone.
TEST(DesignC, StatusNamesTheFirstProblem) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Rows with several problems pin the order of the checks. Rate 0 with order 9 reports the
    // rate; a low frequency of 22050 is also above the high one, yet reports itself; three NaN
    // gains report the low one. A finite -1e300 dB is accepted, as it rounds to 0, but -inf is
    // refused.
    const struct {
        double rate, low, high, low_db, mid_db, high_db;
        int order;
        int status;
    } table[] = {
        {44100, 880, 5000, 0, 0, 0, 2, TOLVANE_DESIGN_OK},
        {44100, 880, 5000, -300, 86.6, -1e300, 4, TOLVANE_DESIGN_OK},
        {0, 880, 5000, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_RATE},
        {-44100, 880, 5000, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_RATE},
        {inf, 880, 5000, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_RATE},
        {nan, 880, 5000, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_RATE},
        {0, 880, 5000, 0, 0, 0, 9, TOLVANE_DESIGN_BAD_RATE},
        {44100, 880, 5000, 0, 0, 0, 0, TOLVANE_DESIGN_BAD_ORDER},
        {44100, 880, 5000, 0, 0, 0, 5, TOLVANE_DESIGN_BAD_ORDER},
        {44100, 0, 5000, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_LOW_FREQ},
        {44100, nan, 5000, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_LOW_FREQ},
        {44100, 22050, 5000, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_LOW_FREQ},
        {44100, 880, 22050, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_HIGH_FREQ},
        {44100, 880, -1, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_HIGH_FREQ},
        {44100, 880, inf, 0, 0, 0, 2, TOLVANE_DESIGN_BAD_HIGH_FREQ},
        {44100, 5000, 880, 0, 0, 0, 2, TOLVANE_DESIGN_FREQ_ORDER},
        {44100, 880, 880, 0, 0, 0, 2, TOLVANE_DESIGN_FREQ_ORDER},
        {44100, 880, 5000, 86.7, 0, 0, 2, TOLVANE_DESIGN_BAD_LOW_GAIN},
        {44100, 880, 5000, nan, nan, nan, 2, TOLVANE_DESIGN_BAD_LOW_GAIN},
        {44100, 880, 5000, 0, inf, 0, 2, TOLVANE_DESIGN_BAD_MID_GAIN},
        {44100, 880, 5000, 0, 0, -inf, 2, TOLVANE_DESIGN_BAD_HIGH_GAIN},
    };
    for (const auto &c : table) {
        // -7 is neither 0 nor the -1 that the scaled functions return on failure, so a failed call
        // that stored either one would show.
        tolvane_params p = {-7, -7, -7, -7, -7};
        const int status = tolvane_design(c.rate, c.low, c.high, c.low_db, c.mid_db, c.high_db, c.order, &p);
        EXPECT_EQ(status, c.status) << c.rate << " " << c.low << " " << c.high << " " << c.order;
        // A null output is allowed and must not change the status, so callers can use the call
        // just to check settings.
        EXPECT_EQ(tolvane_design(c.rate, c.low, c.high, c.low_db, c.mid_db, c.high_db, c.order, nullptr),
                  status);
        if (status != TOLVANE_DESIGN_OK) {
            EXPECT_EQ(p.lowcoef, -7);
            EXPECT_EQ(p.highcoef, -7);
            EXPECT_EQ(p.lowgain, -7);
            EXPECT_EQ(p.midgain, -7);
            EXPECT_EQ(p.highgain, -7);
        }
    }
}

TEST(DesignC, KnownValuesMatchTheBuildingBlocks) {
    tolvane_params p;
    ASSERT_EQ(tolvane_design(44100, 880, 5000, 6, -6, 3, 2, &p), TOLVANE_DESIGN_OK);
    EXPECT_EQ(p.lowcoef, 17665);
    EXPECT_EQ(p.highcoef, 64534);
    EXPECT_EQ(p.lowgain, 199526);
    EXPECT_EQ(p.midgain, 50119);
    EXPECT_EQ(p.highgain, 141254);
    for (int order = 1; order <= 4; ++order) {
        ASSERT_EQ(tolvane_design(96000, 100, 15000, 0, 0, 0, order, &p), TOLVANE_DESIGN_OK);
        EXPECT_EQ(p.lowcoef, tolvane_design_scaled_coefficient(100, 96000, order));
        EXPECT_EQ(p.highcoef, tolvane_design_scaled_coefficient(15000, 96000, order));
    }
}

TEST(DesignC, BuildingBlocksFlagUnusableInput) {
    EXPECT_TRUE(std::isnan(tolvane_design_coefficient(0, 44100, 2)));
    EXPECT_TRUE(std::isnan(tolvane_design_coefficient(22050, 44100, 2)));
    EXPECT_TRUE(std::isnan(tolvane_design_coefficient(880, 44100, 5)));
    EXPECT_TRUE(std::isnan(tolvane_design_coefficient(880, std::nan(""), 2)));
    // -1 can mark failure because a usable gain does not scale below 0: -1000 dB rounds to a valid
    // 0, while 1000 dB is a factor of 10^50 and does not fit.
    EXPECT_EQ(tolvane_design_scaled_coefficient(880, 0, 2), -1);
    EXPECT_EQ(tolvane_design_scaled_gain(NAN), -1);
    EXPECT_EQ(tolvane_design_scaled_gain(1000), -1);
    EXPECT_EQ(tolvane_design_scaled_gain(-1000), 0);
}

TEST(DesignC, EveryStatusHasItsOwnMessage) {
    std::set<std::string> seen;
    // Relies on the status values being consecutive with BAD_HIGH_GAIN last; a status added after
    // it needs a new end here. insert yields false when two statuses share a text.
    for (int status = TOLVANE_DESIGN_OK; status <= TOLVANE_DESIGN_BAD_HIGH_GAIN; ++status) {
        const char *text = tolvane_design_message(status);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
    for (int status : {-1, 9, 1000}) EXPECT_STREQ(tolvane_design_message(status), "unknown status");
}

// apply writes the five parameters and nothing else, so a running stream
// keeps its filter memory and the host's spare word.
TEST(DesignC, ApplyWritesOnlyTheParameters) {
    tolv3 r;
    // A nonzero pattern in every byte makes a stray write of 0 visible, which a cleared record
    // would hide.
    std::memset(&r, 0xA5, sizeof r);
    tolv3 before = r;
    const tolvane_params p = {1, 2, 3, 4, 5};
    tolvane_design_apply(&p, &r);
    before.lowcoef = 1;
    before.highcoef = 2;
    before.lowgain = 3;
    before.midgain = 4;
    before.highgain = 5;
    EXPECT_EQ(words(r), words(before));
    tolvane_design_apply(nullptr, &r);
    tolvane_design_apply(&p, nullptr);
    EXPECT_EQ(words(r), words(before));
}

// The C++ layer reports the same as the C functions.
TEST(Design, CheckAndDesignFollowTheCStatus) {
    design::settings s;
    s.low_freq_hz = 6000;
    EXPECT_STREQ(design::check(s, 44100), tolvane_design_message(TOLVANE_DESIGN_FREQ_ORDER));
    // design returns no status; unusable settings show up as three gains of 0, so a caller that
    // skipped check gets silence.
    const design::record_params muted = design::design(s, 44100);
    EXPECT_EQ(muted.lowgain, 0);
    EXPECT_EQ(muted.midgain, 0);
    EXPECT_EQ(muted.highgain, 0);
}

}  // namespace
