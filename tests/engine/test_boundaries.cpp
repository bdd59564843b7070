// Buffers placed against inaccessible pages: a driver that reads or writes
// a single byte beyond frames * channels * 2 (a wide load past the tail, a
// store before the start) faults here instead of passing by luck.
#include <gtest/gtest.h>

#include "model.h"
#include "support.h"

namespace {

using support::guarded_buffer;

// One way to set the buffer against a guard page. An odd gap forces an odd start address, because
// the sample data has an even number of bytes: 6 bytes ending 1 byte before the guard start 7
// bytes before it.
struct placement {
    guarded_buffer::placement where;
    size_t gap;  // bytes between the buffer and the guard page
    const char *name;
};

const placement kPlacements[] = {
    {guarded_buffer::end_at_guard, 0, "ends at guard"},
    {guarded_buffer::end_at_guard, 1, "ends 1 byte before guard (odd start)"},
    {guarded_buffer::end_at_guard, 3, "ends 3 bytes before guard (odd start)"},
    {guarded_buffer::start_at_guard, 0, "starts at guard"},
    {guarded_buffer::start_at_guard, 1, "starts 1 byte after guard (odd start)"},
    {guarded_buffer::start_at_guard, 3, "starts 3 bytes after guard (odd start)"},
};

// Block lengths around the sizes a vectorized driver would use for its
// main loop and its tails.
const int32_t kFrames[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4099};

TEST(Boundaries, BufferAgainstInaccessiblePages) {
    // The fixed seed gives the same blocks and records on every run, so a failing combination can
    // be reproduced.
    std::mt19937 rng(61);
    for (const placement &at : kPlacements) {
        for (int32_t channels = 1; channels <= 2; ++channels) {
            for (int order = 1; order <= 4; ++order) {
                for (int32_t frames : kFrames) {
                    // Two bytes per 16-bit sample: 3 stereo frames make 3 * 2 * 2 = 12 bytes.
                    const size_t used = static_cast<size_t>(frames) * static_cast<size_t>(channels) * 2;
                    // The gap is part of the allocation, so a new buffer is needed for each length
                    // to bring its edge to the chosen distance from the guard. With start_at_guard
                    // the gap comes first and the samples are shifted past it; with end_at_guard
                    // the samples come first and the gap follows them.
                    guarded_buffer g(used + at.gap, at.where);
                    unsigned char *buf = g.data() + (at.where == guarded_buffer::start_at_guard ? at.gap : 0);
                    const auto block = support::random_block(rng, used / 2);
                    std::memcpy(buf, block.data(), used);
                    // Gap bytes are accessible memory, so a stray write there does not fault. The
                    // known pattern makes such a write visible in the check after the call.
                    if (at.gap != 0) {
                        // The gap bytes must survive too.
                        unsigned char *gap =
                            at.where == guarded_buffer::start_at_guard ? g.data() : buf + used;
                        std::memset(gap, 0xC3, at.gap);
                    }

                    tolv3 l = support::random_record(rng, false);
                    tolv3 r = support::random_record(rng, false);
                    // These copies must be taken before either run: both sides update their
                    // records in place and have to start from the same state.
                    tolv3 ml = l;
                    tolv3 mr = r;
                    auto want = block;
                    model::writebuff(want.data(), frames, channels, &ml, &mr, order);

                    // In mono `right` points into an inaccessible page, so any read or write
                    // through it faults at once.
                    guarded_buffer nowhere(0);
                    tolv3 *right = channels == 1 ? static_cast<tolv3 *>(nowhere.fault_address()) : &r;
                    ASSERT_EQ(writebuff(buf, frames, channels, &l, right, order), 0);

                    const std::string what = std::string(at.name) + ", channels " + std::to_string(channels) +
                                             ", order " + std::to_string(order) + ", frames " +
                                             std::to_string(frames);
                    ASSERT_EQ(std::memcmp(buf, want.data(), used), 0) << what;
                    ASSERT_TRUE(support::same_bytes(l, ml)) << what;
                    // In mono `r` was never passed to writebuff, so there is no result to compare.
                    if (channels == 2) ASSERT_TRUE(support::same_bytes(r, mr)) << what;
                    const unsigned char *gap =
                        at.where == guarded_buffer::start_at_guard ? g.data() : buf + used;
                    for (size_t i = 0; i < at.gap; ++i) ASSERT_EQ(gap[i], 0xC3) << what;
                }
            }
        }
    }
}

// Stereo with one record for both channels, against the guards as well.
TEST(Boundaries, SharedRecordAgainstInaccessiblePages) {
    std::mt19937 rng(62);
    for (const placement &at : kPlacements) {
        for (int order = 1; order <= 4; ++order) {
            const int32_t frames = 33;
            // Two channels of 2 bytes each make 4 bytes per frame, so 33 frames take 132 bytes.
            const size_t used = static_cast<size_t>(frames) * 4;
            guarded_buffer g(used + at.gap, at.where);
            unsigned char *buf = g.data() + (at.where == guarded_buffer::start_at_guard ? at.gap : 0);
            const auto block = support::random_block(rng, used / 2);
            std::memcpy(buf, block.data(), used);
            tolv3 shared = support::random_record(rng, true);
            tolv3 m = shared;
            auto want = block;
            // The model also gets one record for both channels. With two separate copies, neither
            // channel would see the state left by the other, and the expected samples would
            // differ.
            model::writebuff(want.data(), frames, 2, &m, &m, order);
            writebuff(buf, frames, 2, &shared, &shared, order);
            ASSERT_EQ(std::memcmp(buf, want.data(), used), 0) << at.name << ", order " << order;
            ASSERT_TRUE(support::same_bytes(shared, m));
        }
    }
}

// Records may sit against a guard page too: nothing past the 84 bytes is
// touched, and in mono `right` is never dereferenced.
TEST(Boundaries, RecordsAgainstInaccessiblePages) {
    std::mt19937 rng(63);
    for (int order = 1; order <= 4; ++order) {
        for (int32_t channels = 1; channels <= 2; ++channels) {
            // The two records cover opposite edges: an access just past the end of `l` or just
            // before the start of `r` hits a guard page.
            guarded_buffer lpage(sizeof(tolv3), guarded_buffer::end_at_guard);
            guarded_buffer rpage(sizeof(tolv3), guarded_buffer::start_at_guard);
            auto *l = reinterpret_cast<tolv3 *>(lpage.data());
            auto *r = reinterpret_cast<tolv3 *>(rpage.data());
            *l = support::random_record(rng, false);
            *r = support::random_record(rng, false);
            tolv3 ml = *l;
            tolv3 mr = *r;
            // The block holds 40 samples, which is 20 stereo frames. In mono only the first 20
            // samples are processed, and comparing the whole block below also shows that the other
            // 20 stay as they were.
            auto block = support::random_block(rng, 40);
            auto want = block;
            model::writebuff(want.data(), 20, channels, &ml, &mr, order);
            guarded_buffer nowhere(0);
            tolv3 *right = channels == 1 ? static_cast<tolv3 *>(nowhere.fault_address()) : r;
            writebuff(block.data(), 20, channels, l, right, order);
            EXPECT_EQ(block, want);
            EXPECT_TRUE(support::same_bytes(*l, ml));
            EXPECT_TRUE(support::same_bytes(*r, mr));
            // There is no assertion on the result here: the call is made so that reset, too,
            // faults if it goes over the guarded edge of either record.
            reset(l, r);
        }
    }
}

}  // namespace
