#include "fixtures.h"

#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace tolvane::cli_test {

// Full-range samples for `bits`, extremes and silence mixed in.
std::vector<int32_t> flac_samples(const flac_format &f, long frames, unsigned seed) {
    std::mt19937 rng(seed);
    const int64_t top = (int64_t{1} << (f.bits - 1)) - 1;
    std::vector<int32_t> s(static_cast<size_t>(frames) * f.channels);
    for (auto &v : s) {
        switch (rng() % 16) {
            case 0: v = static_cast<int32_t>(-top - 1); break;
            case 1: v = static_cast<int32_t>(top); break;
            case 2: v = 0; break;
            default: v = static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * top + 2)) - top - 1);
        }
    }
    return s;
}

// Encodes with libFLAC; returns the file's bytes.
std::string encode_flac(const std::string &path, const flac_format &f, const std::vector<int32_t> &samples) {
    FLAC__StreamEncoder *e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, static_cast<unsigned>(f.channels));
    FLAC__stream_encoder_set_bits_per_sample(e, static_cast<unsigned>(f.bits));
    FLAC__stream_encoder_set_sample_rate(e, static_cast<unsigned>(f.rate));
    FLAC__stream_encoder_set_blocksize(e, 1152);
    FLAC__stream_encoder_set_streamable_subset(e, false);  // 15 bits and the like
    EXPECT_EQ(FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    const auto frames = static_cast<unsigned>(samples.size() / static_cast<size_t>(f.channels));
    EXPECT_TRUE(frames == 0 || FLAC__stream_encoder_process_interleaved(e, samples.data(), frames));
    EXPECT_TRUE(FLAC__stream_encoder_finish(e));
    FLAC__stream_encoder_delete(e);
    return read_file(path);
}

// Offset of the first audio frame: past "fLaC" and the metadata blocks.
size_t first_frame_offset(const std::string &flac) {
    size_t at = 4;
    for (;;) {
        const auto b = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(flac[i])); };
        const bool last = (b(at) & 0x80) != 0;
        at += 4 + (b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3));
        if (last) return at;
    }
}

// STREAMINFO's 36-bit total-samples field.
void set_total_samples(std::string &flac, uint64_t n) {
    const size_t at = 8 + 13;
    flac[at] = static_cast<char>((static_cast<unsigned char>(flac[at]) & 0xF0) | ((n >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) flac[at + 1 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
}

// The 16-bit sample the tool must make of a `bits`-bit one: the rule for
// every high-precision input (scale to 16 bits, round to nearest even).
int16_t expected_16(int64_t v, int bits) {
    if (bits <= 16) return static_cast<int16_t>(v * (int64_t{1} << (16 - bits)));
    const double r = std::nearbyint(std::ldexp(static_cast<double>(v), 16 - bits));
    return static_cast<int16_t>(std::min(r, 32767.0));
}

audio expected_audio(const flac_format &f, const std::vector<int32_t> &samples) {
    audio a;
    a.rate = f.rate;
    a.channels = f.channels;
    for (int32_t v : samples) a.samples.push_back(expected_16(v, f.bits));
    return a;
}

// What the reference decoder makes of a file: its samples at full
// precision, or nothing when it refuses the file. Its raw output only has
// whole-byte sample sizes.
std::vector<int32_t> flac_d_samples(const std::string &path, int bits, int *code) {
    const result r =
        run_peer("flac -d -s -c --force-raw-format --endian=little --sign=signed '" + path + "'");
    if (code) *code = r.code;
    const int width = (bits + 7) / 8;
    std::vector<int32_t> s;
    for (size_t i = 0; i + width <= r.out.size(); i += width) {
        uint32_t u = 0;
        for (int b = 0; b < width; ++b)
            u |= static_cast<uint32_t>(static_cast<unsigned char>(r.out[i + b])) << (8 * b);
        const int shift = 32 - 8 * width;
        s.push_back(static_cast<int32_t>(u << shift) >> shift);
    }
    return s;
}

// The same from ffmpeg, which gives samples of up to 24 bits left-aligned
// in 32.
std::vector<int32_t> ffmpeg_samples(const std::string &path, int bits) {
    const result r = run_peer("ffmpeg -v quiet -i '" + path + "' -f s32le -");
    std::vector<int32_t> s;
    for (size_t i = 0; i + 4 <= r.out.size(); i += 4) {
        int32_t v = 0;
        std::memcpy(&v, r.out.data() + i, 4);
        s.push_back(v >> (32 - bits));
    }
    return s;
}

tag_list tags_of(const std::string &path) {
    tag_list tags;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return tags;
    for (int id = SF_STR_FIRST; id <= SF_STR_LAST; ++id) {
        const char *s = sf_get_string(f, id);
        if (s) tags.emplace_back(id, s);
    }
    sf_close(f);
    return tags;
}

bext_fields bext_of(const std::string &path) {
    bext_fields b;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return b;
    SF_BROADCAST_INFO_VAR(1024) bi{};
    if (sf_command(f, SFC_GET_BROADCAST_INFO, &bi, sizeof bi) == SF_TRUE) {
        b.present = true;
        b.description.assign(bi.description, strnlen(bi.description, sizeof bi.description));
        b.originator.assign(bi.originator, strnlen(bi.originator, sizeof bi.originator));
        b.history.assign(bi.coding_history, strnlen(bi.coding_history, bi.coding_history_size));
        b.time_reference = (uint64_t{bi.time_reference_high} << 32) | bi.time_reference_low;
    }
    sf_close(f);
    return b;
}

// A file with the given tags (and a bext chunk where the format has one).
void write_tagged(const std::string &path, const audio &a, int format, const tag_list &tags, bool bext) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    for (const auto &t : tags) ASSERT_EQ(sf_set_string(f, t.first, t.second.c_str()), 0);
    if (bext) {
        SF_BROADCAST_INFO_VAR(1024) bi{};
        std::strcpy(bi.description, "Take 3, room mic");
        std::strcpy(bi.originator, "tolvane tests");
        // Fixed-size fields with no terminating zero.
        std::memcpy(bi.origination_date, "2024-05-01", sizeof bi.origination_date);
        std::memcpy(bi.origination_time, "12:34:56", sizeof bi.origination_time);
        bi.time_reference_low = 123456789;
        bi.time_reference_high = 1;
        const char history[] = "A=PCM,F=44100,W=16,M=stereo\r\n";
        std::memcpy(bi.coding_history, history, sizeof history);
        bi.coding_history_size = sizeof history - 1;
        ASSERT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &bi, sizeof bi), SF_TRUE);
    }
    sf_writef_short(f, a.samples.data(), a.frames());
    sf_close(f);
}

// The channel mask of the fmt chunk, or 0 for a plain (not extensible) WAV.
uint32_t wav_channel_mask(const std::string &path) {
    const std::string b = read_file(path);
    if (b.size() < 44 || b.compare(12, 4, "fmt ") != 0) return 0;
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i])); };
    if ((byte(20) | byte(21) << 8) != 0xFFFE) return 0;
    return byte(40) | byte(41) << 8 | byte(42) << 16 | byte(43) << 24;
}

}  // namespace tolvane::cli_test
