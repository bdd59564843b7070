// The conversion of samples with more than 16 bits to the equalizer's 16:
// round to nearest, ties to even, for every width and for floats, in any
// rounding mode; the dither is reproducible and leaves no bias.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "eq/conversion.h"

namespace {

using namespace tolvane::cli;

struct rounding_case {
    double in;  // in 16-bit units
    int16_t out;
    bool clipped;
};

const rounding_case kRounding[] = {
    {0.0, 0, false},
    {0.25, 0, false},
    {0.5, 0, false},
    {0.75, 1, false},
    {1.0, 1, false},
    {1.5, 2, false},
    {2.5, 2, false},
    {255.0 / 256, 1, false},
    {-0.25, 0, false},
    {-0.5, 0, false},
    {-0.75, -1, false},
    {-1.5, -2, false},
    {-2.5, -2, false},
    {32766.5, 32766, false},
    {32767.49, 32767, false},
    {32767.5, 32767, true},
    {32768.0, 32767, true},
    {1e300, 32767, true},
    {-32767.5, -32768, false},
    {-32768.5, -32768, false},
    {-32768.51, -32768, true},
    {-1e300, -32768, true},
    {std::numeric_limits<double>::infinity(), 32767, true},
    {-std::numeric_limits<double>::infinity(), -32768, true},
    {std::numeric_limits<double>::quiet_NaN(), 0, false},
};

TEST(EqRounding, NearestTiesToEvenInEveryRoundingMode) {
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const auto &c : kRounding) {
            bool clipped = false;
            EXPECT_EQ(round_to_16_bits(c.in, clipped), c.out) << c.in << " in mode " << mode;
            EXPECT_EQ(clipped, c.clipped) << c.in;
        }
    }
    std::fesetround(FE_TONEAREST);
}

// Every integer width from 17 to 32 bits: half a 16-bit step and one least
// significant bit either side of it, on both sides of zero and at the ends.
TEST(EqRounding, EveryPcmWidthRoundsAlike) {
    for (int bits = 17; bits <= 32; ++bits) {
        SCOPED_TRACE(bits);
        const int64_t step = int64_t{1} << (bits - 16);
        const int64_t half = step / 2;
        const int64_t top = (int64_t{1} << (bits - 1)) - 1;
        const int64_t bottom = -(int64_t{1} << (bits - 1));
        const struct {
            int64_t in;
            int16_t out;
        } table[] = {
            {half, 0},
            {3 * half, 2},
            {half + 1, 1},
            {half - 1, 0},
            {-half, 0},
            {-3 * half, -2},
            {-half - 1, -1},
            {5 * step + half + 1, 6},
            {-5 * step - half + 1, -5},
            {top, 32767},
            {bottom, -32768},
        };
        std::vector<int32_t> in;
        std::vector<int16_t> want;
        for (const auto &t : table) {
            in.push_back(static_cast<int32_t>(t.in));
            want.push_back(t.out);
        }
        conversion c = make_conversion(0, false, 0);
        std::vector<int16_t> out(in.size());
        convert_pcm(c, in.data(), in.size(), bits, out.data());
        EXPECT_EQ(out, want);
        EXPECT_EQ(c.clipped, 1U);  // the top value rounds up past 32767

        // libsndfile's normalised doubles of the same values give the same.
        std::vector<double> norm;
        for (int32_t v : in) norm.push_back(std::ldexp(static_cast<double>(v), 1 - bits));
        conversion d = make_conversion(0, false, 0);
        convert_normalised(d, norm.data(), norm.size(), out.data());
        EXPECT_EQ(out, want);
    }
}

// Narrower integers are scaled up exactly.
TEST(EqRounding, NarrowPcmIsExact) {
    const int32_t in[] = {-128, -1, 0, 1, 127};
    const int16_t want[] = {-32768, -256, 0, 256, 32512};
    conversion c = make_conversion(0, false, 0);
    int16_t out[5];
    convert_pcm(c, in, 5, 8, out);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], want[i]);
    EXPECT_EQ(c.clipped, 0U);
}

TEST(EqRounding, GainActsBeforeRounding) {
    conversion half = make_conversion(-20 * std::log10(2.0), false, 0);
    int16_t s[] = {1000, 1001, 1003, -1001, 32767, -32768};
    convert_16_bit(half, s, 6);
    const int16_t want[] = {500, 500, 502, -500, 16384, -16384};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], want[i]) << i;

    conversion loud = make_conversion(6, false, 0);
    int16_t t[] = {20000, -20000, 100};
    convert_16_bit(loud, t, 3);
    EXPECT_EQ(t[0], 32767);
    EXPECT_EQ(t[1], -32768);
    EXPECT_EQ(loud.clipped, 2U);
    EXPECT_FALSE(changes_16_bit_samples(make_conversion(0, true, 1)));
    EXPECT_TRUE(changes_16_bit_samples(loud));
}

// The same seed gives the same samples, another seed others; every sample
// stays within a step and a half of its value, and the mean of a constant
// is kept (plain rounding would turn 0.25 into 0).
TEST(EqRounding, DitherIsSeededAndUnbiased) {
    const size_t n = 200000;
    std::vector<double> in(n, 0.25 / 32768);
    std::vector<int16_t> a(n);
    std::vector<int16_t> b(n);
    std::vector<int16_t> other(n);
    conversion ca = make_conversion(0, true, 42);
    conversion cb = make_conversion(0, true, 42);
    conversion co = make_conversion(0, true, 43);
    convert_normalised(ca, in.data(), n, a.data());
    convert_normalised(cb, in.data(), n, b.data());
    convert_normalised(co, in.data(), n, other.data());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    double sum = 0;
    for (int16_t s : a) {
        ASSERT_GE(s, -1);
        ASSERT_LE(s, 1);
        sum += s;
    }
    EXPECT_NEAR(sum / n, 0.25, 0.01);
}

}  // namespace
