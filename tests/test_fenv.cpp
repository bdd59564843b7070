// The caller's floating-point environment is left exactly as it was, and
// the final conversion truncates whatever rounding mode is set.
#include <gtest/gtest.h>

#include "support.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define HAVE_MXCSR 1
#endif

namespace {

// Control state of the calling thread. A register that the build cannot read keeps its zero, so it
// compares equal in both snapshots and takes no part in the check.
struct fp_environment {
    unsigned mxcsr = 0;
    unsigned short x87 = 0;
    bool operator==(const fp_environment &o) const { return mxcsr == o.mxcsr && x87 == o.x87; }
};

fp_environment read_environment() {
    fp_environment e;
#ifdef HAVE_MXCSR
    // Ignore the sticky exception flags: arithmetic may raise them.
    e.mxcsr = _mm_getcsr() & ~0x3FU;
#endif
#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
    // fnstcw stores the control word without first waiting on pending x87 exceptions; volatile
    // stops the compiler from reusing an earlier read for a later snapshot.
    __asm__ __volatile__("fnstcw %0" : "=m"(e.x87));
#endif
    return e;
}

class Environment : public ::testing::TestWithParam<support::rounding_mode> {};

TEST_P(Environment, UnchangedByEveryCall) {
    support::scoped_rounding mode(GetParam().mode);
    std::mt19937 rng(21);
    // Taken after the rounding mode is set, so that mode is part of what has to survive the calls.
    const fp_environment before = read_environment();
    for (int order = 1; order <= 4; ++order) {
        for (int32_t channels = 1; channels <= 2; ++channels) {
            tolv3 l = support::random_record(rng, order == 4);
            tolv3 r = support::random_record(rng, false);
            auto block = support::random_block(rng, 256);
            // Frames times channels stays at 128 samples for both channel counts.
            writebuff(block.data(), 128 / channels, channels, &l, &r, order);
            ASSERT_EQ(read_environment(), before);
            reset(&l, &r);
            ASSERT_EQ(read_environment(), before);
        }
    }
    EXPECT_EQ(std::fegetround(), GetParam().mode);
}

// 2.9 gives 2 and -0.9 gives 0 in every rounding mode.
TEST_P(Environment, ConversionTruncatesInEveryMode) {
    support::scoped_rounding mode(GetParam().mode);
    // A gain of 100000 is unity: -3 at 50000 is -1.5 and has to give -1, where rounding to nearest
    // would give -2. Rows of both signs also tell truncation from rounding up or down.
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

INSTANTIATE_TEST_SUITE_P(AllRoundingModes, Environment, ::testing::ValuesIn(support::rounding_modes()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
