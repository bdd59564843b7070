// FLAC input through libFLAC: every bit depth, lengths counted from the
// frames, streams without their header, damage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"

namespace {

using namespace tolvane::cli_test;

std::vector<std::string> flac_settings() { return {"--order", "3", "--low-gain", "4", "--high-gain", "-5"}; }

// Runs the tool with flac_settings() and checks the output is the library's
// output for `want`, and that stderr holds the notes given, one line each.
void expect_equalized(const std::string &in, const std::string &out, const audio &want,
                      const std::vector<std::string> &notes) {
    std::vector<std::string> args = flac_settings();
    args.insert(args.end(), {in, out});
    const result r = run_tool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = input_notes(r.err);
    ASSERT_EQ(lines.size(), notes.size()) << r.err;
    for (size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(
            lines[i].compare(0, 14 + in.size() + notes[i].size(), "tolvane-eq: " + in + ": " + notes[i]), 0)
            << lines[i];
    }
    const audio got = read_audio(out);
    EXPECT_EQ(got.rate, want.rate);
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.frames(), want.frames());
    EXPECT_TRUE(got.samples == library_output(want, printed_params(flac_settings(), want.rate), 3));
}

// Every bit depth the format has, through libFLAC, the reference decoder
// agreeing on every sample.
TEST(EqCliFlac, EveryBitDepth) {
    const bool flac_d = have_program("flac");
    const bool ffmpeg = have_program("ffmpeg");
    const flac_format table[] = {
        {44100, 1, 4},  {44100, 2, 8},  {48000, 1, 12}, {44100, 2, 15}, {44100, 2, 16},
        {96000, 2, 20}, {44100, 1, 24}, {48000, 2, 24}, {44100, 2, 32}, {16000, 3, 12},
    };
    for (const auto &f : table) {
        SCOPED_TRACE(std::to_string(f.bits) + " bits, " + std::to_string(f.channels) + " channels");
        scratch_dir dir;
        const auto samples = flac_samples(f, 5000);
        encode_flac(dir / "in.flac", f, samples);
        if (flac_d && f.bits % 8 == 0) EXPECT_TRUE(flac_d_samples(dir / "in.flac", f.bits) == samples);
        if (ffmpeg && f.bits <= 24) EXPECT_TRUE(ffmpeg_samples(dir / "in.flac", f.bits) == samples);
        expect_equalized(dir / "in.flac", dir / "out.wav", expected_audio(f, samples), {});
    }
}

// Rounding at and around half a step, at 20, 24 and 32 bits, with the
// clip at the top.
TEST(EqCliFlac, HighBitDepthsRoundToNearest) {
    for (int bits : {20, 24, 32}) {
        const int64_t step = int64_t{1} << (bits - 16);
        const int64_t top = (int64_t{1} << (bits - 1)) - 1;
        std::vector<int32_t> samples;
        for (int64_t base : {int64_t{0}, step, 3 * step, -step, -4 * step}) {
            for (int64_t d : {-step / 2 - 1, -step / 2, -step / 2 + 1, step / 2 - 1, step / 2, step / 2 + 1})
                samples.push_back(static_cast<int32_t>(base + d));
        }
        samples.push_back(static_cast<int32_t>(top));
        samples.push_back(static_cast<int32_t>(top - step / 2));
        samples.push_back(static_cast<int32_t>(-top - 1));
        const flac_format f{44100, 1, bits};
        scratch_dir dir;
        encode_flac(dir / "in.flac", f, samples);
        // --order 1 with flat gains still equalizes, so compare through the
        // library rather than with the samples themselves.
        expect_equalized(dir / "in.flac", dir / "out.wav", expected_audio(f, samples), {});
        EXPECT_EQ(expected_16(step / 2, bits), 0);
        EXPECT_EQ(expected_16(3 * step + step / 2, bits), 4);
        EXPECT_EQ(expected_16(top, bits), 32767);
    }
}

// The frames counted are the frames decoded, whatever the header says.
TEST(EqCliFlac, LengthComesFromTheFrames) {
    const bool peer = have_program("flac");
    const flac_format f{44100, 2, 16};
    const auto samples = flac_samples(f, 10000);
    const struct {
        const char *name;
        uint64_t header_total;
        int code;
        const char *message;
    } table[] = {
        {"exact", 10000, 0, nullptr},
        {"unknown", 0, 0, nullptr},
        {"smaller", 3000, 0, "the stream holds 10000 frames, more than the 3000 its header gives"},
        {"one short", 9999, 0, "the stream holds 10000 frames, more than the 9999 its header gives"},
        {"larger", 25000, 2,
         "the file is truncated: its header promises 25000 frames but only 10000 are there"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        scratch_dir dir;
        std::string bytes = encode_flac(dir / "good.flac", f, samples);
        set_total_samples(bytes, t.header_total);
        write_file(dir / "in.flac", bytes);
        if (peer) EXPECT_EQ(flac_d_samples(dir / "in.flac", 16).size(), samples.size());
        if (t.code == 0) {
            std::vector<std::string> notes;
            if (t.message) notes.emplace_back(t.message);
            expect_equalized(dir / "in.flac", dir / "out.wav", expected_audio(f, samples), notes);
        } else {
            const result r = run_tool({dir / "in.flac", dir / "out.wav"});
            EXPECT_EQ(r.code, t.code);
            expect_one_line_error(r, dir / "in.flac: " + t.message);
            EXPECT_FALSE(exists(dir / "out.wav"));
        }
    }
}

// Streams that lack their header or sit behind other bytes are decoded from
// the first frame found, and the tool says so.
TEST(EqCliFlac, StreamsWithoutTheirHeader) {
    const flac_format f{44100, 2, 16};
    const auto samples = flac_samples(f, 6000);
    scratch_dir dir;
    const std::string good = encode_flac(dir / "good.flac", f, samples);
    const std::string junk(1000, 'x');
    const struct {
        const char *name;
        std::string bytes;
        const char *note;
    } table[] = {
        {"no-marker.flac", good.substr(4), "the stream has no FLAC header"},
        {"frames-only.flac", good.substr(first_frame_offset(good)), "the stream has no FLAC header"},
        {"junk-first.flac", junk + good, "skipped bytes that are not FLAC before the first frame"},
        {"junk-then-frames.flac", junk + good.substr(first_frame_offset(good)),
         "the stream has no FLAC header"},
        // An ID3v2 tag of 20 bytes in front is part of the format.
        {"id3.flac", std::string("ID3\x04\0\0\0\0\0\x14", 10) + std::string(20, '\0') + good, nullptr},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        write_file(dir / t.name, t.bytes);
        std::vector<std::string> notes;
        if (t.note) notes.emplace_back(t.note);
        expect_equalized(dir / t.name, dir / "out.wav", expected_audio(f, samples), notes);
    }
}

// A signature that does not match is reported, and the audio still written.
TEST(EqCliFlac, Md5Mismatch) {
    const flac_format f{48000, 1, 24};
    const auto samples = flac_samples(f, 4000);
    scratch_dir dir;
    std::string bytes = encode_flac(dir / "good.flac", f, samples);
    bytes[8 + 18] = static_cast<char>(bytes[8 + 18] ^ 0x5A);
    write_file(dir / "in.flac", bytes);
    if (have_program("flac")) {
        EXPECT_NE(run_peer("flac -t -s '" + dir / "in.flac" + "'").code, 0);  // the peer notices too
    }
    expect_equalized(dir / "in.flac", dir / "out.wav", expected_audio(f, samples),
                     {"the decoded audio does not match the stream's MD5 signature"});
}

// Two sections at different rates or channel counts: refused, naming the
// frame where the second starts, and no output.
TEST(EqCliFlac, FormatChangesMidStream) {
    const struct {
        flac_format first, second;
        const char *message;
    } table[] = {
        {{44100, 1, 16}, {48000, 1, 16}, "the sample rate changes from 44100 Hz to 48000 Hz at frame 5000"},
        {{48000, 2, 16}, {22050, 2, 16}, "the sample rate changes from 48000 Hz to 22050 Hz at frame 5000"},
        {{44100, 1, 16}, {44100, 2, 16}, "the channel count changes from 1 to 2 at frame 5000"},
        {{44100, 2, 24}, {44100, 1, 24}, "the channel count changes from 2 to 1 at frame 5000"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.message);
        scratch_dir dir;
        const std::string a = encode_flac(dir / "a.flac", t.first, flac_samples(t.first, 5000));
        const std::string b = encode_flac(dir / "b.flac", t.second, flac_samples(t.second, 3000, 9));
        write_file(dir / "in.flac", a + b.substr(first_frame_offset(b)));
        // Quiet: the error must be the only line, with no note on precision.
        const result r = run_tool({"-q", dir / "in.flac", dir / "out.wav"});
        expect_refused(r, 2, dir / "in.flac: " + t.message);
        EXPECT_FALSE(exists(dir / "out.wav"));
        if (t.first.rate != t.second.rate && have_program("flac")) {
            int code = 0;
            flac_d_samples(dir / "in.flac", 16, &code);
            EXPECT_NE(code, 0);  // the reference decoder refuses it as well
        }
    }

    // A header that disagrees with every frame: the frames are not played
    // at the header's rate.
    scratch_dir dir;
    const flac_format f{44100, 1, 16};
    std::string bytes = encode_flac(dir / "good.flac", f, flac_samples(f, 3000));
    const uint32_t rate = 48000;  // 20 bits from STREAMINFO's byte 10
    bytes[8 + 10] = static_cast<char>(rate >> 12);
    bytes[8 + 11] = static_cast<char>((rate >> 4) & 0xFF);
    bytes[8 + 12] =
        static_cast<char>(((rate & 0x0F) << 4) | (static_cast<unsigned char>(bytes[8 + 12]) & 0x0F));
    write_file(dir / "in.flac", bytes);
    const result r = run_tool({dir / "in.flac", dir / "out.wav"});
    expect_refused(r, 2,
                   dir / "in.flac: the header gives a sample rate of 48000 Hz but the first frame 44100 Hz");
    EXPECT_FALSE(exists(dir / "out.wav"));
}

// Damage inside the stream is an error; bytes after the last frame (an
// ID3v1 tag) are not; a stream with no frames is empty, and says so.
TEST(EqCliFlac, DamageAndEmptyStreams) {
    const flac_format f{44100, 2, 16};
    const auto samples = flac_samples(f, 8000);
    scratch_dir dir;
    const std::string good = encode_flac(dir / "good.flac", f, samples);

    std::string damaged = good;
    damaged[first_frame_offset(good) + (good.size() - first_frame_offset(good)) / 2] ^= 0x10;
    write_file(dir / "damaged.flac", damaged);
    result r = run_tool({dir / "damaged.flac", dir / "out.wav"});
    expect_refused(r, 2, dir / "damaged.flac: cannot decode: ");
    expect_one_line_error(r, "--allow-truncated");
    EXPECT_FALSE(exists(dir / "out.wav"));
    // Recovered, the output ends where the damage starts.
    r = run_tool({"--allow-truncated", dir / "damaged.flac", dir / "out.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + dir / "damaged.flac: cannot decode: "), std::string::npos) << r.err;
    const audio recovered = read_audio(dir / "out.wav");
    EXPECT_GT(recovered.frames(), 0);
    EXPECT_LT(recovered.frames(), 8000);
    audio head = expected_audio(f, samples);
    head.samples.resize(recovered.samples.size());
    EXPECT_TRUE(recovered.samples == library_output(head, printed_params({}, f.rate), 2));
    unlink((dir / "out.wav").c_str());

    write_file(dir / "tagged.flac", good + "TAG" + std::string(125, ' '));
    expect_equalized(dir / "tagged.flac", dir / "out.wav", expected_audio(f, samples),
                     {"ignored what follows the last frame"});

    encode_flac(dir / "empty.flac", f, {});
    r = run_tool({dir / "empty.flac", dir / "out.wav"});
    EXPECT_EQ(r.code, 0) << r.err;
    expect_one_line_error(r, dir / "empty.flac: the input holds no audio");
    EXPECT_EQ(read_audio(dir / "out.wav").frames(), 0);
}

}  // namespace
