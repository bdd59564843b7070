// Input through a pipe, and the standard streams and threads the tool may
// not have: every stream is read to its end or refused with its reason,
// none hangs, none ends in an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "sanitizers.h"

namespace {

using namespace tolvane::cli_test;

void set_le32(std::string &bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

size_t data_size_at(const std::string &wav) { return wav.find("data") + 4; }

// `wav` with a chunk of `n` bytes appended after its data, the RIFF size
// grown to hold it.
std::string with_chunk_after(std::string wav, const char *id, size_t n) {
    wav += std::string(id, 4) + std::string(4, '\0') + std::string(n, '\x55');
    set_le32(wav, wav.size() - n - 4, static_cast<uint32_t>(n));
    set_le32(wav, 4, static_cast<uint32_t>(wav.size() - 8));
    return wav;
}

// Runs the tool with `data` coming through a pipe; code -1 when it had not
// finished after `seconds` (it is then killed).
result piped(const std::vector<std::string> &args, const std::string &data, int seconds = 60) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return {};    // the tool holds no write end of its own
    const auto old = signal(SIGPIPE, SIG_IGN);  // a killed tool leaves the writer with EPIPE
    std::thread writer([&] {
        for (size_t done = 0; done < data.size();) {
            const ssize_t n = write(p[1], data.data() + done, data.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        close(p[1]);
    });
    const result r = run_tool_waiting(args, p[0], how{}, seconds);
    close(p[0]);
    writer.join();
    (void)signal(SIGPIPE, old);
    return r;
}

// The tool's output for the file at `path`, as samples.
std::vector<int16_t> equalized(const scratch_dir &dir, const std::string &path) {
    EXPECT_EQ(run_tool({"-q", path, dir / "reference.wav"}).code, 0) << path;
    return read_audio(dir / "reference.wav").samples;
}

bool has_line(const std::string &err, const std::string &part) { return err.find(part) != std::string::npos; }

// More after the audio than the pipes between the input and the decoder
// hold: the rest is read to the end and named, not left to hang on.
TEST(EqCliPipes, WhatFollowsTheAudioIsDrained) {
    scratch_dir dir;
    const audio a = test_audio(44100, 2, 100000, 3);  // 400 kB of data
    write_audio(dir / "a.wav", a);
    const std::string wav = read_file(dir / "a.wav");
    std::string short_size = wav + std::string(300000, '\x11');
    set_le32(short_size, data_size_at(short_size), 200000);  // half of the frames
    audio half = a;
    half.samples.resize(100000);
    write_audio(dir / "half.wav", half);
    const struct {
        const char *name;
        std::string data;
        std::string reference;
        const char *named;
    } table[] = {
        {"a chunk after the data", with_chunk_after(wav, "xtra", 400000), dir / "a.wav", "xtra chunk"},
        {"a data size smaller than the data", short_size, dir / "half.wav", "not part of the format"},
        {"more than the first bytes kept", with_chunk_after(wav, "xtra", 1200000), dir / "a.wav",
         "what follows the audio"},
        {"cat a.wav a.wav", wav + wav, dir / "a.wav", "RIFF chunk"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        const result r = piped({"-", dir / "o.wav"}, t.data, 30);
        ASSERT_EQ(r.code, 0) << (r.code < 0 ? "still running" : r.err);
        EXPECT_EQ(read_audio(dir / "o.wav").samples, equalized(dir, t.reference));
        EXPECT_TRUE(has_line(r.err, t.named)) << r.err;
    }
}

// What libsndfile reads as empty from a pipe is refused when audio data
// came after the header; a stream that is really empty is still one.
TEST(EqCliPipes, EmptyLookingStreams) {
    scratch_dir dir;
    write_audio(dir / "a.wav", test_audio(44100, 1, 20000, 4));
    write_audio(dir / "a.caf", test_audio(44100, 1, 20000, 4), SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    std::string zero = read_file(dir / "a.wav");
    set_le32(zero, data_size_at(zero), 0);
    std::string empty = zero.substr(0, data_size_at(zero) + 4);
    set_le32(empty, 4, static_cast<uint32_t>(empty.size() - 8));
    const struct {
        const char *name;
        std::string data;
        int code;
        const char *says;
    } table[] = {
        {"CAF", read_file(dir / "a.caf"), 2, "libsndfile reads no audio from a CAF"},
        {"WAV, data size 0, audio after", zero, 2, "the header's data size is 0 but data follows it"},
        {"WAV, data size 0, a chunk after", with_chunk_after(empty, "LIST", 40), 0,
         "the input holds no audio"},
        {"WAV, data size 0, nothing after", empty, 0, "the input holds no audio"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        const result r = piped({"-", dir / "o.wav"}, t.data);
        EXPECT_EQ(r.code, t.code) << r.err;
        EXPECT_TRUE(has_line(r.err, t.says)) << r.err;
        if (t.code != 0) expect_one_line_error(r, t.says);
    }
}

// Formats whose header a streaming writer cannot finish: a placeholder
// length reads to the end, an ADPCM file ends at its fact chunk's length
// (not at its last block's end), from a file and through a pipe alike.
TEST(EqCliPipes, PlaceholdersAndFactLengths) {
    if (!have_program("ffmpeg") || !have_program("sox")) GTEST_SKIP() << "needs ffmpeg and sox";
    scratch_dir dir;
    const audio a = test_audio(44100, 2, 44541, 5);  // not a whole number of ADPCM blocks
    write_audio(dir / "a.wav", a);
    const std::string in = dir / "a.wav";
    ASSERT_EQ(run_peer("ffmpeg -v error -i " + in + " -f w64 - > " + dir / "ff.w64").code, 0);
    ASSERT_EQ(run_peer("sox " + in + " -e ima-adpcm " + dir / "ima.wav").code, 0);
    ASSERT_EQ(run_peer("sox " + in + " -e ms-adpcm " + dir / "ms.wav").code, 0);
    const struct {
        const char *file;
        bool lossless;
    } table[] = {{"ff.w64", true}, {"ima.wav", false}, {"ms.wav", false}};
    for (const auto &t : table) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(t.file) + (pipe ? " through a pipe" : " as a file"));
            const result r = pipe ? piped({"-q", "-", dir / "o.wav"}, read_file(dir / t.file))
                                  : run_tool({"-q", dir / t.file, dir / "o.wav"});
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const audio out = read_audio(dir / "o.wav");
            EXPECT_EQ(out.frames(), a.frames());
            if (t.lossless) EXPECT_EQ(out.samples, equalized(dir, in));
        }
    }
}

// FLAC through a pipe is decoded by libFLAC from the stream: ffmpeg's
// (no length in its header) and one that gives its length, which still
// holds the stream to it.
TEST(EqCliPipes, FlacThroughAPipe) {
    scratch_dir dir;
    const audio a = test_audio(48000, 2, 60000, 6);
    write_audio(dir / "a.flac", a, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string file = read_file(dir / "a.flac");
    const std::vector<int16_t> want = equalized(dir, dir / "a.flac");
    std::string unsized;
    if (have_program("ffmpeg")) {
        ASSERT_EQ(run_peer("ffmpeg -v error -i " + dir / "a.flac" + " -f flac - > " + dir / "ff.flac").code,
                  0);
        unsized = read_file(dir / "ff.flac");
    }
    const std::string cut = file.substr(0, file.size() / 2);
    const struct {
        const char *name;
        std::string data;
        std::vector<std::string> options;
        int code;
        const char *says;  // on stderr, or "" for nothing
    } table[] = {
        {"with its length", file, {}, 0, ""},
        {"from ffmpeg", unsized, {}, 0, ""},
        {"bytes after the last frame",
         file + std::string(400000, '\x55'),
         {},
         0,
         "ignored what follows the last frame"},
        {"cut short", cut, {}, 2, "the stream is cut short: its header promises 60000 frames but only"},
        {"cut short, allowed", cut, {"--allow-truncated"}, 0, "the stream is cut short"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        if (t.data.empty()) continue;  // no ffmpeg
        std::vector<std::string> args = t.options;
        args.insert(args.end(), {"-", dir / "o.flac"});
        const result r = piped(args, t.data, 30);
        ASSERT_EQ(r.code, t.code) << (r.code < 0 ? "still running" : r.err);
        EXPECT_TRUE(*t.says ? has_line(r.err, t.says) : input_notes(r.err).empty()) << r.err;
        if (t.code == 2) continue;
        const std::vector<int16_t> got = read_audio(dir / "o.flac").samples;
        // The frames that came, up to the equalizer's delay at their end.
        if (t.data == cut)
            EXPECT_TRUE(got.size() > 64 && std::equal(got.begin(), got.end() - 64, want.begin()));
        else
            EXPECT_EQ(got, want);
    }
}

// OUTPUT - with stdout closed: refused, not written to the /dev/null that
// stands in for it.
TEST(EqCliPipes, ClosedStdoutIsRefused) {
    scratch_dir dir;
    write_audio(dir / "a.wav", test_audio(44100, 2, 1000, 7));
    for (const std::vector<std::string> &type : {std::vector<std::string>{"-t", "au"}, {"-t", "raw"}}) {
        SCOPED_TRACE(type[0]);
        std::vector<std::string> args = {"-q", dir / "a.wav"};
        args.insert(args.end(), type.begin(), type.end());
        args.emplace_back("-");
        how h;
        h.closed = {1};
        const result r = run_tool(args, h);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "tolvane-eq: -: standard output is closed\n");
    }
}

// Under address-space limits around where the threads and their blocks
// stop fitting, a batch on four threads never aborts: it runs on the
// threads it can start, a file that ran out of memory beside the others
// runs again alone, and what fails still fails with one line.
TEST(EqCliPipes, NoAbortWhenThreadsDoNotFit) {
    if (const char *why = memory_limits_unfit()) GTEST_SKIP() << why;
    scratch_dir dir;
    const audio a = test_audio(48000, 2, 480000, 8);
    const std::vector<std::string> files = {"a.wav", "b.flac", "c.aiff", "d.flac"};
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                           SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16};
    std::vector<std::string> args = {"-q", "-j", "4", "-o", dir / "out"};
    for (size_t i = 0; i < files.size(); ++i) {
        write_audio(dir / files[i], a, formats[i]);
        args.push_back(dir / files[i]);
    }
    const std::vector<int16_t> want = equalized(dir, dir / "a.wav");
    for (const long mib : {64L, 72L, 76L, 80L, 84L, 88L, 96L}) {
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::to_string(mib) + " MiB, run " + std::to_string(run));
            how h;
            h.memory_limit = mib << 20;
            const result r = run_tool(args, h);
            ASSERT_TRUE(r.code == 0 || r.code == 2) << r.code << " " << r.err;
            for (const std::string &line : input_notes(r.err))
                EXPECT_EQ(line.rfind("tolvane-eq: ", 0), 0U) << line;
            if (r.code != 0) continue;
            for (const std::string &f : files) EXPECT_EQ(read_audio(dir / ("out/" + f)).samples, want) << f;
        }
    }
}

}  // namespace
