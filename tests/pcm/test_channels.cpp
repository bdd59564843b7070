// Any channel count gives what one mono call per channel gives, in one
// call or many.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "channels.h"
#include "pcm16.h"
#include "support.h"

namespace {

using tolvane::pcm::kFloatChunkFrames;

// Blocks of a few thousand frames, as the tool passes them.
constexpr size_t kLong = 4096;

// A record of different settings per channel, so a sample that met the
// wrong channel's record would show.
std::vector<tolv3> channel_records(int channels) {
    std::vector<tolv3> records;
    records.reserve(static_cast<size_t>(channels));
    // The third argument falls by 20000 a channel, from 150000 at channel 0 to 10000 at channel 7,
    // so eight channels is the most this formula serves before that value turns negative.
    for (int c = 0; c < channels; ++c)
        records.push_back(support::make_record(20000 + 3000 * c, 60000 - 2000 * c, 150000 - 20000 * c,
                                               90000 + 5000 * c, 40000 + 30000 * c));
    return records;
}

// The cast keeps the low 16 bits of each draw, so samples cover the whole int16_t range, and the
// same `n` and `seed` give the same samples again.
std::vector<int16_t> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> s(n);
    for (int16_t &v : s) v = static_cast<int16_t>(rng());
    return s;
}

// The oracle: each channel alone through mono calls of its own record.
void mono_per_channel(std::vector<int16_t> &samples, int channels, std::vector<tolv3> &records, int order) {
    const auto step = static_cast<size_t>(channels);
    // The sample count must be a multiple of `channels`; the division would drop a partial last
    // frame.
    const size_t frames = samples.size() / step;
    for (size_t c = 0; c < step; ++c) {
        std::vector<int16_t> one(frames);
        for (size_t i = 0; i < frames; ++i) one[i] = samples[i * step + c];
        // Both record arguments are the channel's own record, so the state the run leaves behind
        // stays in `records` for the caller to compare.
        writebuff(one.data(), static_cast<int32_t>(frames), 1, &records[c], &records[c], order);
        for (size_t i = 0; i < frames; ++i) samples[i * step + c] = one[i];
    }
}

TEST(HostChannels, EveryChannelCountMatchesMonoCallsPerChannel) {
    const struct {
        int channels;
        int order;
        size_t frames;
    } cases[] = {
        {1, 1, 1000}, {2, 2, 1000},  {3, 3, kLong + 7}, {4, 4, 2 * kLong + 1},
        {5, 2, 3000}, {8, 1, kLong}, {7, 4, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, order " << c.order);
        const std::vector<int16_t> in = noise(c.frames * static_cast<size_t>(c.channels), 7);
        std::vector<tolv3> expected_records = channel_records(c.channels);
        std::vector<int16_t> expected = in;
        mono_per_channel(expected, c.channels, expected_records, c.order);

        // The oracle has already run on `expected_records`, so this run needs records built anew;
        // it also works in place, hence the copy of `in`.
        std::vector<tolv3> records = channel_records(c.channels);
        std::vector<int16_t> out = in;
        tolvane::pcm::run_pcm16(out.data(), c.frames, c.channels, records.data(), c.order);
        EXPECT_EQ(out, expected);
        // Equal samples alone would not show a wrong carried state, which would only be heard in
        // the next call.
        for (size_t ch = 0; ch < records.size(); ++ch)
            EXPECT_TRUE(support::same_bytes(records[ch], expected_records[ch])) << "record " << ch;
    }
}

TEST(HostChannels, SplittingTheCallsChangesNothing) {
    const int channels = 5;
    const size_t frames = 2 * kLong + 333;
    const std::vector<int16_t> in = noise(frames * channels, 3);

    std::vector<tolv3> whole_records = channel_records(channels);
    std::vector<int16_t> whole = in;
    tolvane::pcm::run_pcm16(whole.data(), frames, channels, whole_records.data(), 3);

    std::vector<tolv3> records = channel_records(channels);
    std::vector<int16_t> parts = in;
    // Blocks grow as 1, 4, 13, 40, 121, 364, 1093 and 3280 frames, 4916 in all; the next would be
    // 9841 and is cut to the 3609 left of 8525. `done` advances before `n` grows, so it moves by
    // the block just run.
    for (size_t done = 0, n = 1; done < frames; done += n, n = n * 3 + 1) {
        n = std::min(n, frames - done);
        tolvane::pcm::run_pcm16(parts.data() + done * channels, n, channels, records.data(), 3);
    }
    EXPECT_EQ(parts, whole);
    // A call with no frames must leave the samples alone.
    tolvane::pcm::run_pcm16(parts.data(), 0, channels, records.data(), 3);
    EXPECT_EQ(parts, whole);
}

TEST(HostChannels, ResetRestartsEveryRecordAndKeepsItsParameters) {
    for (int channels : {1, 2, 3}) {
        std::vector<tolv3> records = channel_records(channels);
        // Taken before the run, because both the run and the reset change `records` in place.
        const std::vector<tolv3> fresh = records;
        std::vector<int16_t> samples = noise(100 * static_cast<size_t>(channels), 1);
        tolvane::pcm::run_pcm16(samples.data(), 100, channels, records.data(), 4);
        tolvane::pcm::reset_records(records.data(), channels);
        for (int c = 0; c < channels; ++c)
            EXPECT_TRUE(support::same_bytes(records[c], fresh[c])) << channels << " channels, record " << c;
    }
}

// Float audio gives what converting each sample, equalizing the 16-bit
// samples and converting back gives, across chunk boundaries.
template <typename T>
void check_float_run(int channels) {
    // The extra 100 frames force a second, partly filled chunk.
    const size_t frames = kFloatChunkFrames + 100;
    std::mt19937 rng(5);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a fixed seed keeps the test repeatable
    // About a sixth of the samples fall outside -1 to 1, so clipping is covered too.
    std::uniform_real_distribution<T> level(-1.2, 1.2);
    std::vector<T> in(frames * static_cast<size_t>(channels));
    for (T &v : in) v = level(rng);

    std::vector<tolv3> expected_records = channel_records(channels);
    std::vector<int16_t> pcm(in.size());
    for (size_t i = 0; i < in.size(); ++i) pcm[i] = tolvane::pcm::to_pcm16(in[i]);
    mono_per_channel(pcm, channels, expected_records, 2);

    std::vector<tolv3> records = channel_records(channels);
    std::vector<T> out = in;
    // The caller supplies the scratch space: one chunk of frames for every channel, less than the
    // whole audio, so it has to be reused.
    std::vector<int16_t> chunk(kFloatChunkFrames * static_cast<size_t>(channels));
    tolvane::pcm::run_float(out.data(), frames, channels, records.data(), 2, chunk.data());
    for (size_t i = 0; i < out.size(); ++i) {
        // Exact comparison holds because dividing a 16-bit value by a power of two loses nothing
        // in float or double: 16384 gives exactly 0.5.
        ASSERT_EQ(out[i], static_cast<T>(pcm[i]) / static_cast<T>(32768)) << "sample " << i;
    }
}

TEST(HostChannels, FloatAudioRunsThroughSixteenBits) {
    for (int channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        check_float_run<float>(channels);
        check_float_run<double>(channels);
    }
}

}  // namespace
