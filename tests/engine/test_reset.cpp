/*
 * Checks that reset stores one fixed bit pattern in the fifteen state words of a record and leaves
 * the six host words alone. Records are filled with known values, reset, then compared as raw
 * 32-bit words, so a match must be exact to the bit. The last test alternates reset with writebuff
 * at each order, to show that neither disturbs the spare coefficient.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "support.h"
#include "tolvane.h"

using support::bits;
using support::words;

namespace {

constexpr uint32_t kStart = 0x3089705FU;  // 1e-9f

// Word indexes of the six host-owned words; the other fifteen are state.
bool is_host_word(size_t i) { return i == 0 || i == 5 || i == 10 || i == 18 || i == 19 || i == 20; }

TEST(Reset, SetsTheFifteenStateWordsAndKeepsTheHostWords) {
    tolv3 left{};
    tolv3 right{};
    // Distinct values in every word, so any stray write shows.
    for (uint32_t i = 0; i < 21; ++i) {
        // The top byte marks the record and the low bits the word: 0x11000005 is word 5 of left. A
        // value moved between records or indexes therefore shows, and none equals kStart, so a
        // skipped write shows too.
        const uint32_t l = 0x11000000U + i;
        const uint32_t r = 0x22000000U + i;
        std::memcpy(reinterpret_cast<unsigned char *>(&left) + 4 * i, &l, 4);
        std::memcpy(reinterpret_cast<unsigned char *>(&right) + 4 * i, &r, 4);
    }
    const auto left_before = words(left);
    const auto right_before = words(right);

    EXPECT_EQ(reset(&left, &right), 0);

    const auto left_after = words(left);
    const auto right_after = words(right);
    for (size_t i = 0; i < 21; ++i) {
        SCOPED_TRACE(i);
        if (is_host_word(i)) {
            EXPECT_EQ(left_after[i], left_before[i]);
            EXPECT_EQ(right_after[i], right_before[i]);
        } else {
            EXPECT_EQ(left_after[i], kStart);
            EXPECT_EQ(right_after[i], kStart);
        }
    }
}

TEST(Reset, SameRecordTwiceAndNonFiniteState) {
    tolv3 r{};
    r.sparecoef = -7;
    r.lowcoef = 12345;
    r.highcoef = -1;
    r.lowgain = INT32_MIN;
    r.midgain = INT32_MAX;
    r.highgain = 0;
    // Old state of NaN and minus infinity would spoil a start value computed from it; reset has to
    // overwrite it outright.
    for (float &w : r.lowstage) w = support::from_bits(0x7FC00000U);
    for (float &w : r.history) w = support::from_bits(0xFF800000U);
    EXPECT_EQ(reset(&r, &r), 0);
    const auto w = words(r);
    for (size_t i = 0; i < 21; ++i) {
        if (!is_host_word(i)) EXPECT_EQ(w[i], kStart) << i;
    }
    EXPECT_EQ(r.sparecoef, -7);
    EXPECT_EQ(r.lowcoef, 12345);
    EXPECT_EQ(r.highcoef, -1);
    EXPECT_EQ(r.lowgain, INT32_MIN);
    EXPECT_EQ(r.midgain, INT32_MAX);
    EXPECT_EQ(r.highgain, 0);
}

TEST(Reset, SparecoefSurvivesUse) {
    tolv3 l = support::make_record(30000, 60000, 100000, 100000, 100000);
    tolv3 r = l;
    l.sparecoef = static_cast<int32_t>(0xDEADBEEFU);
    r.sparecoef = 42;
    int16_t buf[64] = {};
    // The cast wraps from i = 33 on, where 32901 becomes -32635, so the samples have both signs.
    for (int i = 0; i < 64; ++i) buf[i] = static_cast<int16_t>(i * 997);
    for (int order = 1; order <= 4; ++order) {
        writebuff(buf, 32, 2, &l, &r, order);
        reset(&l, &r);
        writebuff(buf, 64, 1, &l, &r, order);
    }
    EXPECT_EQ(static_cast<uint32_t>(l.sparecoef), 0xDEADBEEFU);
    EXPECT_EQ(r.sparecoef, 42);
    // The last writebuff ran after the last reset, so this also shows that writebuff left the word
    // alone.
    EXPECT_EQ(bits(l.sparestage[0]), kStart);
}

}  // namespace
