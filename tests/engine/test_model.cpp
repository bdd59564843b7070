// writebuff against the independent model on random streams.
#include <gtest/gtest.h>

#include "model.h"
#include "support.h"

namespace {

// The seed fixes the records, samples, lengths and parameter changes, so a seed and rounding mode
// are enough to replay a failing stream.
struct stream_case {
    uint32_t seed;
    bool wild_state;  // any bit pattern in the filter memory
    bool shared;      // stereo through one record
};

// Feeds the same 60 calls to writebuff and the model, each working on its own copies of both
// records. State carries over from call to call while order and channel count change, and the
// records are compared after each call, so a wrong state word is caught even if the samples still
// agree.
void run_stream(const stream_case &c, int rounding) {
    support::scoped_rounding mode(rounding);
    std::mt19937 rng(c.seed);
    tolv3 left = support::random_record(rng, c.wild_state);
    tolv3 right = support::random_record(rng, c.wild_state);
    tolv3 model_left = left;
    tolv3 model_right = right;
    for (int call = 0; call < 60; ++call) {
        const int32_t channels = c.shared ? 2 : static_cast<int32_t>(1 + rng() % 2);
        const auto order = static_cast<int32_t>(1 + rng() % 4);
        static const int32_t short_lengths[] = {1, 2, 3};
        // About a third of the calls have 1 to 3 frames; the rest have 0 to 299, so an empty block
        // can occur and must also return 0.
        const int32_t frames = rng() % 3 == 0 ? short_lengths[rng() % 3] : static_cast<int32_t>(rng() % 300);
        auto block = support::random_block(rng, static_cast<size_t>(frames * channels));
        auto want = block;
        tolv3 *r = c.shared ? &left : &right;
        tolv3 *mr = c.shared ? &model_left : &model_right;
        ASSERT_EQ(writebuff(block.data(), frames, channels, &left, r, order), 0);
        model::writebuff(want.data(), frames, channels, &model_left, mr, order);
        ASSERT_EQ(block, want) << "seed " << c.seed << " call " << call << " order " << order;
        ASSERT_TRUE(support::same_bytes(left, model_left)) << "seed " << c.seed << " call " << call;
        ASSERT_TRUE(support::same_bytes(right, model_right)) << "seed " << c.seed << " call " << call;
        // Now and then the host changes parameters between calls.
        if (rng() % 5 == 0) {
            // One draw goes to both copies; separate draws would give them different parameters
            // and make the comparison meaningless.
            left.lowcoef = model_left.lowcoef = support::random_param(rng);
            right.highgain = model_right.highgain = support::random_param(rng);
        }
    }
}

class ModelStreams : public ::testing::TestWithParam<support::rounding_mode> {};

TEST_P(ModelStreams, BitExactOnRandomStreams) {
    // Seeds divisible by 4 start from wild state and those divisible by 5 share one record; 20, 40
    // and 60 do both.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        run_stream({seed, seed % 4 == 0, seed % 5 == 0}, GetParam().mode);
        // A failed ASSERT in run_stream returns only from that function, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(AllRoundingModes, ModelStreams, ::testing::ValuesIn(support::rounding_modes()),
                         [](const auto &info) { return std::string(info.param.name); });

// Extreme parameters: every combination of boundary values.
TEST(ModelExtremes, BoundaryParameters) {
    const int32_t values[] = {INT32_MIN, -100000, -1, 0, 1, 99999, 100000, 100001, 3000000, INT32_MAX};
    std::mt19937 rng(11);
    for (int32_t coef : values) {
        for (int32_t g : values) {
            for (int order = 1; order <= 4; ++order) {
                // -g wraps for INT32_MIN instead of overflowing.
                const auto minus_g = static_cast<int32_t>(0U - static_cast<uint32_t>(g));
                // The second coefficient and the middle gain are random picks from the same table.
                // For g = INT32_MIN, minus_g is INT32_MIN too.
                tolv3 r = support::make_record(coef, values[rng() % 10], g, values[rng() % 10], minus_g);
                tolv3 m = r;
                auto block = support::random_block(rng, 64);
                auto want = block;
                // With one channel no right record is needed, so null is passed.
                writebuff(block.data(), 64, 1, &r, nullptr, order);
                model::writebuff(want.data(), 64, 1, &m, nullptr, order);
                ASSERT_EQ(block, want) << coef << " " << g << " " << order;
                ASSERT_TRUE(support::same_bytes(r, m)) << coef << " " << g << " " << order;
            }
        }
    }
}

}  // namespace
