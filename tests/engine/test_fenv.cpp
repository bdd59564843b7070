// The caller's floating-point environment is left exactly as it was, and
// the final conversion truncates whatever rounding mode is set.
#include <gtest/gtest.h>

#include "fp_control.h"
#include "support.h"

namespace {

using fpenv::fp_control;
using fpenv::read_control;
using fpenv::write_control;

class Environment : public ::testing::TestWithParam<support::rounding_mode> {};

TEST_P(Environment, UnchangedByEveryCall) {
    support::scoped_rounding mode(GetParam().mode);
    std::mt19937 rng(21);
    const fp_control before = read_control();
    for (int order = 1; order <= 4; ++order) {
        for (int32_t channels = 1; channels <= 2; ++channels) {
            tolv3 l = support::random_record(rng, order == 4);
            tolv3 r = support::random_record(rng, false);
            auto block = support::random_block(rng, 256);
            writebuff(block.data(), 128 / channels, channels, &l, &r, order);
            ASSERT_EQ(read_control(), before);
            reset(&l, &r);
            ASSERT_EQ(read_control(), before);
        }
    }
    EXPECT_EQ(std::fegetround(), GetParam().mode);
}

// 2.9 gives 2 and -0.9 gives 0 in every rounding mode.
TEST_P(Environment, ConversionTruncatesInEveryMode) {
    support::scoped_rounding mode(GetParam().mode);
    const struct {
        int16_t in;
        int32_t lowgain;
        int16_t out;
    } table[] = {{2, 145000, 2}, {-1, 90000, 0}, {-3, 50000, -1}, {3, 50000, 1}, {-2, 145000, -2}};
    for (const auto &c : table) {
        tolv3 r = support::make_record(100000, 0, c.lowgain, 0, 0);
        int16_t s = c.in;
        writebuff(&s, 1, 1, &r, nullptr, 1);
        EXPECT_EQ(s, c.out) << GetParam().name << " " << c.in;
    }
}

// Control settings a host may have made itself: flush-to-zero,
// denormals-are-zero and x87 precision or rounding. Every call, valid or
// ignored, on ordinary or non-finite state, must leave them as they were.
struct caller_setting {
    unsigned mxcsr_or;         // bits set in MXCSR
    unsigned short x87_value;  // x87 control word (0: leave it)
    uint64_t fpcr_or;          // bits set in FPCR
    const char *name;
};

TEST(Environment, CallerSettingsSurviveEveryCall) {
    const caller_setting table[] = {
        {0, 0, 0, "as started"},
        {0x8000, 0, 0, "flush-to-zero"},
        {0x0040, 0, 0, "denormals-are-zero"},
        {0x8040, 0, 0, "both"},
        {0, 0x007F, 0, "x87 single precision"},
        {0, 0x0A7F, 0, "x87 rounding up, 53-bit"},
        {0x8040, 0x0E7F, 0, "both, x87 toward zero"},
        {0, 0, fpenv::fpcr_flush_to_zero, "FPCR flush-to-zero"},
        {0, 0, fpenv::fpcr_default_nan, "FPCR default NaN"},
        {0, 0, fpenv::fpcr_flush_to_zero | fpenv::fpcr_default_nan, "FPCR both"},
        {0, 0, fpenv::fpcr_flush_to_zero | fpenv::fpcr_default_nan | fpenv::fpcr_rounding_mask,
         "FPCR both, toward zero"},
    };
    const fp_control original = read_control();
    for (const caller_setting &c : table) {
        fp_control want = original;
        want.mxcsr |= c.mxcsr_or;
        if (c.x87_value != 0) want.x87 = c.x87_value;
        want.fpcr |= c.fpcr_or;
        std::mt19937 rng(22);
        write_control(want);
        const fp_control set = read_control();
#ifdef TOLVANE_TESTS_FPCR
        // The setting must really be in force, or the rows below test nothing.
        ASSERT_EQ(set.fpcr, want.fpcr) << c.name;
#endif
        for (int order = 0; order <= 5; ++order) {
            for (int32_t channels = 0; channels <= 3; ++channels) {
                tolv3 l = support::random_record(rng, true);
                tolv3 r = support::random_record(rng, true);
                auto block = support::random_block(rng, 128);
                writebuff(block.data(), 64 / (channels == 2 ? 2 : 1), channels, &l, &r, order);
                const fp_control after_write = read_control();
                writebuff(block.data(), 32, 2, &l, &l, order);
                const fp_control after_shared = read_control();
                reset(&l, &r);
                const fp_control after_reset = read_control();
                write_control(original);
                ASSERT_EQ(after_write, set) << c.name << ", order " << order << ", channels " << channels;
                ASSERT_EQ(after_shared, set) << c.name << ", order " << order;
                ASSERT_EQ(after_reset, set) << c.name;
                write_control(want);
            }
        }
        write_control(original);
    }
}

// The library never turns on flush-to-zero or denormals-are-zero: a frozen
// stage (coefficient 0) holding a subnormal keeps its exact bit pattern.
TEST(Environment, SubnormalStateIsKept) {
#ifdef TOLVANE_TESTS_MXCSR
    // A program linked with -ffast-math starts with flush-to-zero and
    // denormals-are-zero set; this test is about the library not setting them.
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved & ~0x8040U);
#endif
    const fp_control saved_control = read_control();
    fp_control no_flush = saved_control;
    no_flush.fpcr &= ~fpenv::fpcr_flush_to_zero;
    write_control(no_flush);
    const uint32_t subnormals[] = {0x00000001U, 0x00400000U, 0x807FFFFFU, 0x80000003U};
    for (int order = 1; order <= 4; ++order) {
        tolv3 r = support::make_record(0, 0, 100000, 100000, 100000);
        for (int i = 0; i < 4; ++i) {
            r.lowstage[i] = support::from_bits(subnormals[i]);
            r.highstage[i] = support::from_bits(subnormals[3 - i]);
        }
        int16_t block[16] = {0, 1, -1, 32767, -32768, 5, 0, 0, 9, -9, 100, 0, 0, 0, 3, 0};
        writebuff(block, 8, 2, &r, &r, order);
        for (int i = 0; i < order; ++i) {
            // Stage 1 adds 1e-9 times the coefficient 0, which keeps it as well.
            EXPECT_EQ(support::bits(r.lowstage[i]), subnormals[i]) << "order " << order << " stage " << i;
            EXPECT_EQ(support::bits(r.highstage[i]), subnormals[3 - i])
                << "order " << order << " stage " << i;
        }
    }
    write_control(saved_control);
#ifdef TOLVANE_TESTS_MXCSR
    _mm_setcsr(saved);
#endif
}

INSTANTIATE_TEST_SUITE_P(AllRoundingModes, Environment, ::testing::ValuesIn(support::rounding_modes()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
