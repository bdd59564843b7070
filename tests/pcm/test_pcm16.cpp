// The conversions over many samples agree with the one-sample rules, and
// separate channel buffers interleave and come back in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "pcm16.h"

namespace {

namespace pcm = tolvane::pcm;

// Every half step between two samples (where rounding is decided), the
// ends of the range and the specials: a faster span loop must give what the
// one-sample rule gives on each of them.
template <typename T>
std::vector<T> edge_values() {
    std::vector<T> v = {0,
                        static_cast<T>(1.0),
                        static_cast<T>(-1.0),
                        static_cast<T>(2.0),
                        static_cast<T>(-2.0),
                        std::numeric_limits<T>::infinity(),
                        -std::numeric_limits<T>::infinity(),
                        std::numeric_limits<T>::quiet_NaN(),
                        std::numeric_limits<T>::denorm_min()};
    for (int s = -32769; s <= 32768; ++s) {
        const T half = (static_cast<T>(s) + static_cast<T>(0.5)) / static_cast<T>(32768);
        v.push_back(half);
        v.push_back(std::nextafter(half, static_cast<T>(0)));
    }
    return v;
}

template <typename T>
void check_span(const std::vector<T> &in) {
    std::vector<int16_t> out(in.size());
    pcm::to_pcm16(in.data(), in.size(), out.data());
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], pcm::to_pcm16(in[i])) << in[i];
}

TEST(HostPcm16, SpansFollowTheSampleRules) {
    check_span(edge_values<float>());
    check_span(edge_values<double>());

    std::vector<int16_t> pcm;
    for (int s = -32768; s <= 32767; ++s) pcm.push_back(static_cast<int16_t>(s));
    std::vector<float> back(pcm.size());
    std::vector<double> back_double(pcm.size());
    pcm::from_pcm16(pcm.data(), pcm.size(), back.data());
    pcm::from_pcm16(pcm.data(), pcm.size(), back_double.data());
    for (size_t i = 0; i < pcm.size(); ++i) {
        ASSERT_EQ(back[i], pcm::from_pcm16(pcm[i]));
        ASSERT_EQ(back_double[i], pcm::from_pcm16_double(pcm[i]));
    }
}

// Random bit patterns: floats of every size, denormals and NaNs of either
// sign among them.
std::vector<float> random_floats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<float> v(n);
    for (float &f : v) {
        const uint32_t bits = rng();
        std::memcpy(&f, &bits, sizeof f);
    }
    return v;
}

// The vector paths (whole groups of samples) and the sample-by-sample rest
// of a span give the one-sample rule's results bit for bit, mono and
// stereo, whatever the length and the offset.
TEST(HostPcm16, EveryLengthAndOffsetFollowsTheSampleRules) {
    std::vector<float> values = edge_values<float>();
    const std::vector<float> noise = random_floats(size_t{1} << 18, 3);
    values.insert(values.end(), noise.begin(), noise.end());
    std::vector<float> reversed(values.rbegin(), values.rend());
    for (size_t offset : {0U, 1U, 3U}) {
        for (size_t n :
             {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{17}, values.size() - offset}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", " << n << " samples");
            std::vector<int16_t> mono(n);
            pcm::to_pcm16(values.data() + offset, n, mono.data());
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(mono[i], pcm::to_pcm16(values[offset + i])) << values[offset + i];
            const float *planes[] = {values.data(), reversed.data()};
            std::vector<int16_t> stereo(2 * n);
            pcm::planes_to_pcm16(planes, offset, 2, n, stereo.data());
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(stereo[2 * i], pcm::to_pcm16(values[offset + i])) << values[offset + i];
                ASSERT_EQ(stereo[2 * i + 1], pcm::to_pcm16(reversed[offset + i])) << reversed[offset + i];
            }
        }
    }
    // Every pair of 16-bit samples back to floats, from an offset.
    std::vector<int16_t> pcm;
    for (int s = -32768; s <= 32767; ++s)
        pcm.insert(pcm.end(), {static_cast<int16_t>(s), static_cast<int16_t>(-1 - s)});
    for (size_t offset : {0U, 1U}) {
        const size_t frames = pcm.size() / 2 - offset;
        std::vector<float> left(frames + offset);
        std::vector<float> right(frames + offset);
        float *out[] = {left.data(), right.data()};
        pcm::pcm16_to_planes(pcm.data() + 2 * offset, 2, frames, out, offset);
        std::vector<float> mono(frames);
        pcm::from_pcm16(pcm.data() + offset, frames, mono.data());
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_EQ(left[offset + i], pcm::from_pcm16(pcm[2 * (offset + i)]));
            ASSERT_EQ(right[offset + i], pcm::from_pcm16(pcm[2 * (offset + i) + 1]));
            ASSERT_EQ(mono[i], pcm::from_pcm16(pcm[offset + i]));
        }
    }
}

// Halves away from zero and clipping, whatever rounding mode the caller's
// thread has set.
TEST(HostPcm16, SpansIgnoreTheRoundingMode) {
    const std::vector<float> values = edge_values<float>();
    std::vector<int16_t> nearest(values.size());
    pcm::to_pcm16(values.data(), values.size(), nearest.data());
    for (int mode : {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        std::vector<int16_t> out(values.size());
        std::fesetround(mode);
        pcm::to_pcm16(values.data(), values.size(), out.data());
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(out, nearest) << "mode " << mode;
    }
}

// Scaled conversions are the one-sample rules on x * scale and on
// from_pcm16(s) * scale, for one, two and three channels (vectors and the
// rest), and the peak they report is the largest magnitude of the 16-bit
// samples, -32768 counting as 32767; a peak already higher stays.
TEST(HostPcm16, ScaledPlanesAndTheirPeak) {
    std::vector<float> values = edge_values<float>();
    const std::vector<float> noise = random_floats(4099, 5);
    values.insert(values.end(), noise.begin(), noise.end());
    const std::vector<float> reversed(values.rbegin(), values.rend());
    const std::vector<float> quiet(values.size(), 0.001F);
    const float *planes[] = {values.data(), reversed.data(), quiet.data()};
    for (const float scale : {1.0F, 0.5011872F, 0.0630957F, 15.848932F}) {
        for (int channels : {1, 2, 3}) {
            for (size_t frames : {size_t{0}, size_t{5}, size_t{16}, values.size() - 1}) {
                SCOPED_TRACE(testing::Message()
                             << "scale " << scale << ", " << channels << " channels, " << frames);
                std::vector<int16_t> pcm(frames * channels);
                int16_t peak = 0;
                pcm::planes_to_pcm16(planes, 1, channels, frames, pcm.data(), scale, peak);
                int want = 0;
                for (size_t i = 0; i < frames; ++i)
                    for (int c = 0; c < channels; ++c) {
                        const int16_t s = pcm::to_pcm16(planes[c][1 + i] * scale);
                        ASSERT_EQ(pcm[i * channels + c], s) << planes[c][1 + i];
                        want = std::max(want, s == -32768 ? 32767 : std::abs(s));
                    }
                EXPECT_EQ(peak, want);

                std::vector<std::vector<float>> back(channels, std::vector<float>(frames));
                float *out[] = {back[0].data(), back[channels > 1 ? 1 : 0].data(),
                                back[channels > 2 ? 2 : 0].data()};
                int16_t out_peak = 12;
                pcm::pcm16_to_planes(pcm.data(), channels, frames, out, 0, scale, out_peak);
                for (size_t i = 0; i < frames; ++i)
                    for (int c = 0; c < channels; ++c)
                        ASSERT_EQ(back[c][i], pcm::from_pcm16(pcm[i * channels + c]) * scale);
                EXPECT_EQ(out_peak, std::max(want, 12));
            }
        }
    }
}

TEST(HostPcm16, PlanesInterleaveAndComeBackInPlace) {
    const size_t frames = 5;
    std::vector<float> left = {0.0F, 0.25F, -0.25F, 1.0F, -1.0F};
    std::vector<float> right = {0.5F, -0.5F, 3.0F, -3.0F, 0.125F};
    std::vector<float> left_copy = left;
    std::vector<float> right_copy = right;
    const float *in[] = {left.data() + 1, right.data() + 1};
    std::vector<int16_t> pcm(2 * (frames - 1));
    pcm::planes_to_pcm16(in, 0, 2, frames - 1, pcm.data());
    for (size_t i = 0; i + 1 < frames; ++i) {
        EXPECT_EQ(pcm[2 * i], pcm::to_pcm16(left[i + 1]));
        EXPECT_EQ(pcm[2 * i + 1], pcm::to_pcm16(right[i + 1]));
    }
    // Written back into the buffers it came from, from an offset.
    float *out[] = {left.data(), right.data()};
    pcm::pcm16_to_planes(pcm.data(), 2, frames - 1, out, 1);
    EXPECT_EQ(left[0], left_copy[0]);
    EXPECT_EQ(right[0], right_copy[0]);
    for (size_t i = 0; i + 1 < frames; ++i) {
        EXPECT_EQ(left[i + 1], pcm::from_pcm16(pcm::to_pcm16(left_copy[i + 1])));
        EXPECT_EQ(right[i + 1], pcm::from_pcm16(pcm::to_pcm16(right_copy[i + 1])));
    }
}

}  // namespace
