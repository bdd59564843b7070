#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "kernel_driver.h"
#include "support.h"

using support::bits;
using support::make_record;

namespace {

using kernel_driver::kernel_for;

constexpr uint32_t kStart = 0x3089705FU;

int16_t clamp_ref(int v) { return static_cast<int16_t>(v > 32700 ? 32700 : v < -32700 ? -32700 : v); }

// With unity gains the bands add back up to the input of N-1 samples
// earlier; rounding may leave the mix just short, one closer to zero.
TEST(Kernels, UnityGainsReturnTheDelayedInput) {
    std::mt19937 rng(1);
    for (int order = 1; order <= 4; ++order) {
        for (int trial = 0; trial < 20; ++trial) {
            const auto lowcoef = static_cast<int32_t>(rng() % 100001);
            const auto highcoef = static_cast<int32_t>(rng() % 100001);
            tolv3 r = make_record(lowcoef, highcoef, 100000, 100000, 100000);
            std::vector<int16_t> in(400);
            for (auto &s : in) s = support::random_sample(rng);
            for (size_t t = 0; t < in.size(); ++t) {
                const int16_t out = kernel_for(order)(&r, in[t]);
                const auto delay = static_cast<size_t>(order - 1);
                if (t < delay) {
                    ASSERT_EQ(out, 0) << "order " << order << " t " << t;
                    continue;
                }
                const int16_t want = clamp_ref(in[t - delay]);
                const int closer = want > 0 ? want - 1 : want < 0 ? want + 1 : 0;
                ASSERT_TRUE(out == want || out == closer)
                    << "order " << order << " coefs " << lowcoef << "/" << highcoef << " t " << t << " in "
                    << in[t - delay] << " out " << out;
            }
        }
    }
}

TEST(Kernels, FullScaleInputsClampAt32700) {
    const struct {
        int16_t in;
        int16_t out;
    } table[] = {{-32768, -32700}, {32767, 32700}, {32700, 32700}, {-32700, -32700}, {-32701, -32700}};
    for (const auto &c : table) {
        tolv3 r = make_record(50000, 50000, 100000, 100000, 100000);
        EXPECT_EQ(tolvcalcul1(&r, c.in), c.out) << c.in;
    }
}

TEST(Kernels, ZeroGainsGiveSilenceWhileStateAdvances) {
    for (int order = 1; order <= 4; ++order) {
        tolv3 r = make_record(40000, 70000, 0, 0, 0);
        const int16_t in[] = {1000, -2000, 3000, -4000, 5000};
        for (int16_t s : in) EXPECT_EQ(kernel_for(order)(&r, s), 0);
        EXPECT_NE(bits(r.lowstage[order - 1]), kStart) << order;
        EXPECT_NE(bits(r.highstage[order - 1]), kStart) << order;
        if (order >= 2) EXPECT_EQ(r.history[0], 5000.0F);
        if (order >= 3) EXPECT_EQ(r.history[1], -4000.0F);
        if (order >= 4) EXPECT_EQ(r.history[2], 3000.0F);
    }
}

TEST(Kernels, ZeroCoefficientFreezesStageOne) {
    for (int order = 1; order <= 4; ++order) {
        tolv3 r = make_record(0, 0, 100000, 100000, 100000);
        r.lowstage[0] = 1234.5F;
        for (int16_t s : {int16_t{32767}, int16_t{-32768}, int16_t{7}}) kernel_for(order)(&r, s);
        EXPECT_EQ(r.lowstage[0], 1234.5F);
        EXPECT_EQ(bits(r.highstage[0]), kStart);
    }
}

// Mixes built from lowgain * x with the other gains 0 and a stage that
// follows its input at once.
TEST(Kernels, MixIsTruncatedTowardZeroAndClamped) {
    const struct {
        int16_t in;
        int32_t lowgain;
        int16_t out;
    } table[] = {
        {-3, 50000, -1},  // -1.5
        {2, 145000, 2},   // 2.9
        {-1, 90000, 0},   // -0.9
        {32700, 100000, 32700}, {-32700, 100000, -32700}, {16350, 200000, 32700}, {-16350, 200000, -32700},
        {16351, 200000, 32700}, {-30000, -200000, 32700}, {3, -50000, -1},
    };
    for (const auto &c : table) {
        tolv3 r = make_record(100000, 31337, c.lowgain, 0, 0);
        EXPECT_EQ(tolvcalcul1(&r, c.in), c.out) << c.in << " x " << c.lowgain;
    }
}

TEST(Kernels, InfiniteStageGivesMinusFullScaleUntilReset) {
    const int32_t coefs[] = {0, 1, 50000, 100000, -100000, INT32_MAX};
    for (int order = 1; order <= 4; ++order) {
        for (int32_t coef : coefs) {
            tolv3 r = make_record(coef, 30000, 100000, 100000, 100000);
            r.lowstage[0] = INFINITY;
            for (int t = 0; t < 6; ++t) {
                ASSERT_EQ(kernel_for(order)(&r, static_cast<int16_t>(t * 1000)), -32768)
                    << "order " << order << " coef " << coef << " t " << t;
            }
            reset(&r, &r);
            r.lowcoef = 50000;
            for (int t = 0; t < order; ++t) kernel_for(order)(&r, 100);
            EXPECT_NE(kernel_for(order)(&r, 100), -32768);
        }
    }
}

TEST(Kernels, OrderTwoStartsFromTheResetHistory) {
    tolv3 r = make_record(100000, 100000, 0, 100000, 0);
    // d = history[0] = 1e-9, so the first result truncates to 0.
    EXPECT_EQ(tolvcalcul2(&r, 12345), 0);
    EXPECT_EQ(r.history[0], 12345.0F);
    EXPECT_EQ(bits(r.history[1]), kStart);
}

// Each order writes only its own stages and history words.
TEST(Kernels, OrderTouchesOnlyItsWords) {
    std::mt19937 rng(7);
    for (int order = 1; order <= 4; ++order) {
        tolv3 r = make_record(30000, 60000, 100000, 80000, 120000);
        float *blocks[] = {r.sparestage, r.lowstage, r.highstage};
        for (float *b : blocks) {
            for (int i = 0; i < 4; ++i) b[i] = static_cast<float>(rng() % 20000) - 10000.0F + 0.25F;
        }
        for (float &h : r.history) h = static_cast<float>(rng() % 20000) - 10000.0F + 0.5F;
        const tolv3 before = r;
        kernel_for(order)(&r, 20001 % 32767);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(bits(r.sparestage[i]), bits(before.sparestage[i]));
            const bool touched = i < order;
            EXPECT_EQ(bits(r.lowstage[i]) != bits(before.lowstage[i]), touched) << order << " low " << i;
            EXPECT_EQ(bits(r.highstage[i]) != bits(before.highstage[i]), touched) << order << " high " << i;
        }
        for (int i = 0; i < 3; ++i) {
            const bool touched = i < order - 1;
            EXPECT_EQ(bits(r.history[i]) != bits(before.history[i]), touched) << order << " hist " << i;
        }
        EXPECT_EQ(std::memcmp(&r.lowgain, &before.lowgain, 12), 0);
        EXPECT_EQ(r.lowcoef, before.lowcoef);
        EXPECT_EQ(r.highcoef, before.highcoef);
        EXPECT_EQ(r.sparecoef, before.sparecoef);
    }
}

// History words move as raw bits, NaN payloads and signalling NaNs included.
TEST(Kernels, HistoryShiftCopiesBitPatterns) {
    tolv3 r = make_record(50000, 50000, 100000, 100000, 100000);
    const uint32_t patterns[] = {0x7FA00001U, 0xFFC12345U};  // signalling NaN, quiet NaN
    r.history[0] = support::from_bits(patterns[0]);
    r.history[1] = support::from_bits(patterns[1]);
    tolvcalcul4(&r, 5);
    EXPECT_EQ(bits(r.history[1]), patterns[0]);
    EXPECT_EQ(bits(r.history[2]), patterns[1]);
    EXPECT_EQ(r.history[0], 5.0F);
}

// When stage k - 1 and stage k both hold NaNs, stage k takes on the payload
// of stage k - 1: it is the first operand of the difference and of the final
// addition on every platform, so the order of that addition is pinned. The
// per-sample kernels and writebuff (the block engine, from 3 frames on) give
// the same pattern. Signalling NaNs come back quiet.
struct nan_pair {
    uint32_t earlier, later, result;
};

// Both cascades of a record whose stages `stage - 1` and `stage` hold the
// pair, after `frames` samples; returns the low and high stage's words.
std::pair<uint32_t, uint32_t> stage_after(const nan_pair &c, int order, int stage, int32_t frames,
                                          bool kernels) {
    tolv3 r = make_record(50000, 50000, 100000, 100000, 100000);
    r.lowstage[stage - 1] = r.highstage[stage - 1] = support::from_bits(c.earlier);
    r.lowstage[stage] = r.highstage[stage] = support::from_bits(c.later);
    tolv3 unused{};
    int16_t block[3] = {100, -200, 300};
    if (kernels) {
        kernel_driver::run(reinterpret_cast<unsigned char *>(block), frames, 1, &r, &unused, order);
    } else {
        writebuff(block, frames, 1, &r, &unused, order);
    }
    return {bits(r.lowstage[stage]), bits(r.highstage[stage])};
}

TEST(Kernels, NaNInAnEarlierStageWinsOverTheNextStagesNaN) {
    const nan_pair table[] = {
        {0x7FC12345U, 0xFFC54321U, 0x7FC12345U},
        {0xFFC0BEEFU, 0x7FC0CAFEU, 0xFFC0BEEFU},
        {0x7FA00001U, 0xFFC00002U, 0x7FE00001U},
        {0xFFC00002U, 0x7FA00001U, 0xFFC00002U},
    };
    for (const auto &c : table) {
        for (int order = 2; order <= 4; ++order) {
            for (int stage = 1; stage < order; ++stage) {
                for (int32_t frames : {1, 3}) {
                    for (bool kernels : {true, false}) {
                        const auto got = stage_after(c, order, stage, frames, kernels);
                        const auto want = std::make_pair(c.result, c.result);
                        EXPECT_EQ(got, want) << (kernels ? "kernels" : "writebuff") << ", order " << order
                                             << ", stage " << stage << ", frames " << frames << std::hex
                                             << ", " << c.earlier << " before " << c.later;
                    }
                }
            }
        }
    }
}

}  // namespace
