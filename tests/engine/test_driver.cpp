/*
 * Checks writebuff on small blocks by comparing the samples and filter records it leaves with an
 * expected outcome. That outcome comes from model::writebuff, from a second writebuff call
 * sequence that must be equivalent, from a snapshot taken beforehand, or from fixed values. Since
 * writebuff changes both the buffer and the records in place, the tests copy or rebuild their
 * inputs before running the two sides. Records carry filter memory from one call to the next, so
 * the order of calls on a record matters, and several tests depend on exactly that.
 */
#include <gtest/gtest.h>

#include "model.h"
#include "support.h"

using support::make_record;
using support::same_bytes;

namespace {

// Keeps both channels' records together, so that one assignment copies the whole filter state of a
// stereo stream.
struct stereo_pair {
    tolv3 left;
    tolv3 right;
};

// Left and right get different settings, so swapped or mixed-up channels change the result. Each
// call has to give the same starting state, because the split test below rebuilds its pair for
// every cut and compares it with a pair made earlier.
stereo_pair make_pair() {
    return {make_record(20000, 70000, 150000, 80000, 60000),
            make_record(45000, 90000, 50000, 120000, 100000)};
}

TEST(Driver, InvalidSelectorsDoNothing) {
    // Each row has exactly one argument out of range and the other two valid, so no rejection can
    // hide behind another. For example, {8, 2, 5} fails only on the order and {8, 3, 1} only on
    // the channel count.
    const struct {
        int32_t frames;
        int32_t channels;
        int32_t order;
    } table[] = {
        {0, 1, 2},  {-5, 2, 2}, {INT32_MIN, 1, 1}, {8, 1, 0},  {8, 2, 5},
        {8, 1, -1}, {8, 0, 1},  {8, 3, 1},         {8, -2, 4}, {8, 1, INT32_MAX},
    };
    std::mt19937 rng(3);
    for (const auto &c : table) {
        stereo_pair p = make_pair();
        const stereo_pair before = p;
        auto buf = support::random_block(rng, 16);
        const auto buf_before = buf;
        // The return value is 0 for ignored and for processed calls alike, so only the unchanged
        // buffer and records show that nothing was done.
        EXPECT_EQ(writebuff(buf.data(), c.frames, c.channels, &p.left, &p.right, c.order), 0);
        EXPECT_EQ(buf, buf_before) << c.frames << "/" << c.channels << "/" << c.order;
        EXPECT_TRUE(same_bytes(p.left, before.left));
        EXPECT_TRUE(same_bytes(p.right, before.right));
    }
}

// Only frames * channels * 2 bytes change, at any start address, and mono
// never touches `right` (it points into an inaccessible page here).
TEST(Driver, TouchesExactlyItsBytes) {
    std::mt19937 rng(4);
    for (int32_t channels = 1; channels <= 2; ++channels) {
        for (int order = 1; order <= 4; ++order) {
            for (size_t misalign = 0; misalign < 4; ++misalign) {
                const int32_t frames = 5;
                const auto used = static_cast<size_t>(frames * channels * 2);
                // The 64 spare bytes leave 16 before the buffer and, at the largest misalignment
                // of 3, still 45 after it, in which stray writes can be detected.
                std::vector<unsigned char> raw(used + 64);
                for (auto &b : raw) b = static_cast<unsigned char>(rng());
                const auto before = raw;
                unsigned char *buf = raw.data() + 16 + misalign;
                stereo_pair p = make_pair();
                stereo_pair m = p;
                // The expected bytes start as a copy of the input region and must be taken before
                // writebuff overwrites it.
                std::vector<unsigned char> want(buf, buf + used);
                model::writebuff(want.data(), frames, channels, &m.left, &m.right, order);

                support::guarded_buffer nowhere(0);
                tolv3 *right = channels == 1 ? static_cast<tolv3 *>(nowhere.fault_address()) : &p.right;
                EXPECT_EQ(writebuff(buf, frames, channels, &p.left, right, order), 0);

                for (size_t i = 0; i < raw.size(); ++i) {
                    const bool inside = raw.data() + i >= buf && raw.data() + i < buf + used;
                    if (!inside) ASSERT_EQ(raw[i], before[i]) << "byte " << i;
                }
                EXPECT_TRUE(std::equal(want.begin(), want.end(), buf));
                EXPECT_TRUE(same_bytes(p.left, m.left));
                if (channels == 2) EXPECT_TRUE(same_bytes(p.right, m.right));
            }
        }
    }
}

// left == right: one filter memory sees channel 0, channel 1, channel 0...
TEST(Driver, StereoWithOneRecordInterleavesThroughIt) {
    std::mt19937 rng(5);
    for (int order = 1; order <= 4; ++order) {
        tolv3 shared = make_record(33000, 66000, 90000, 110000, 130000);
        tolv3 mono = shared;
        auto stereo = support::random_block(rng, size_t{2} * 50);
        auto as_mono = stereo;
        // 50 stereo frames are the same 100 samples, in the same order, as 100 mono frames, so
        // both calls must feed the single record identically.
        writebuff(stereo.data(), 50, 2, &shared, &shared, order);
        writebuff(as_mono.data(), 100, 1, &mono, nullptr, order);
        EXPECT_EQ(stereo, as_mono) << order;
        EXPECT_TRUE(same_bytes(shared, mono));
    }
}

TEST(Driver, StereoUnityPassesSamplesThrough) {
    stereo_pair p{make_record(60000, 20000, 100000, 100000, 100000),
                  make_record(10000, 90000, 100000, 100000, 100000)};
    const int16_t in[4] = {1234, -32768, 32767, -5};
    int16_t buf[4];
    std::memcpy(buf, in, sizeof buf);
    writebuff(buf, 2, 2, &p.left, &p.right, 1);
    // The two extreme inputs are expected back limited to 32700 in magnitude, the other two
    // unchanged.
    const int16_t want[4] = {1234, -32700, 32700, -5};
    for (int i = 0; i < 4; ++i) {
        // A result one step nearer to zero is accepted too, since the conversion to integer
        // truncates: a value just below 1234 becomes 1233, and -5 may come back as -4.
        EXPECT_TRUE(buf[i] == want[i] || buf[i] == want[i] - (want[i] > 0 ? 1 : -1)) << i << ": " << buf[i];
    }
}

// One call equals the same block cut into two calls at any frame.
TEST(Driver, SplittingABlockChangesNothing) {
    std::mt19937 rng(6);
    for (int32_t channels = 1; channels <= 2; ++channels) {
        for (int order = 1; order <= 4; ++order) {
            const int32_t frames = 37;
            const auto block = support::random_block(rng, static_cast<size_t>(frames * channels));
            stereo_pair whole = make_pair();
            auto one = block;
            writebuff(one.data(), frames, channels, &whole.left, &whole.right, order);
            // Both ends are included on purpose: cut 0 makes the first call empty and cut 37 the
            // second, and an empty call must leave the filter state alone.
            for (int32_t cut = 0; cut <= frames; ++cut) {
                stereo_pair split = make_pair();
                auto two = block;
                writebuff(two.data(), cut, channels, &split.left, &split.right, order);
                // The offset is in bytes: a cut at frame 10 in stereo skips 10 * 2 * 2 = 40 bytes.
                // The second call continues with the records as the first one left them.
                writebuff(two.data() + static_cast<size_t>(cut * channels * 2), frames - cut, channels,
                          &split.left, &split.right, order);
                ASSERT_EQ(one, two) << "cut " << cut;
                ASSERT_TRUE(same_bytes(whole.left, split.left));
                ASSERT_TRUE(same_bytes(whole.right, split.right));
            }
        }
    }
}

// Dropping to a lower order leaves the higher stages and history as they
// were, and a later higher-order call picks them up unchanged.
TEST(Driver, ChangingOrderKeepsTheUntouchedWords) {
    std::mt19937 rng(8);
    tolv3 r = make_record(25000, 75000, 110000, 90000, 105000);
    tolv3 m = r;
    // `r` and `m` live through the whole sequence, so a word wrongly changed by a low order can
    // still show up in the samples of a later, higher one.
    const int orders[] = {4, 1, 1, 3, 2, 4, 1, 2};
    for (int order : orders) {
        const tolv3 before = r;
        auto block = support::random_block(rng, 9);
        auto want = block;
        writebuff(block.data(), 9, 1, &r, nullptr, order);
        model::writebuff(want.data(), 9, 1, &m, nullptr, order);
        ASSERT_EQ(block, want) << order;
        ASSERT_TRUE(same_bytes(r, m));
        // Order n runs stages 0 to n - 1, so order 2 must leave stages 2 and 3 alone. Comparing
        // bit patterns also catches changes that float equality would miss, such as 0.0 turning
        // into -0.0.
        for (int i = order; i < 4; ++i) {
            EXPECT_EQ(support::bits(r.lowstage[i]), support::bits(before.lowstage[i]));
            EXPECT_EQ(support::bits(r.highstage[i]), support::bits(before.highstage[i]));
        }
        // History starts one order later than the stages: order 1 uses none of it, order 2 only
        // word 0, and at order 4 nothing is left to check.
        for (int i = order - 1; i < 3; ++i)
            EXPECT_EQ(support::bits(r.history[i]), support::bits(before.history[i]));
    }
}

TEST(Driver, OrderOneNeverTouchesHistoryOrUpperStages) {
    tolv3 r = make_record(50000, 50000, 100000, 100000, 100000);
    std::mt19937 rng(9);
    auto block = support::random_block(rng, 1000);
    writebuff(block.data(), 1000, 1, &r, nullptr, 1);
    // Stage 0 is left out because order 1 does run it. The other words must still hold the pattern
    // they started with after 1000 samples.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(support::bits(r.lowstage[i]), 0x3089705FU);
        EXPECT_EQ(support::bits(r.highstage[i]), 0x3089705FU);
    }
    for (float h : r.history) EXPECT_EQ(support::bits(h), 0x3089705FU);
}

}  // namespace
