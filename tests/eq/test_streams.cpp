// Audio through pipes: raw samples and headered formats on stdin and
// stdout.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"

namespace {

using namespace tolvane::cli_test;

TEST(EqCli, RawThroughPipes) {
    const struct { int channels, order; } table[] = {{1, 1}, {2, 3}, {5, 4}};
    for (const auto &t : table) {
        const audio in = test_audio(48000, t.channels, 100000, 7);
        const std::vector<std::string> settings = {"--order", std::to_string(t.order), "--low-gain", "5"};
        std::vector<std::string> args = settings;
        args.insert(args.end(),
                    {"--raw", "--rate", "48000", "--channels", std::to_string(t.channels), "-", "-"});
        how h;
        h.stdin_data = le_bytes(in.samples);
        const result r = run_tool(args, h);
        ASSERT_EQ(r.code, 0) << r.err;
        const auto want = library_output(in, printed_params(settings, 48000), t.order);
        EXPECT_EQ(r.err, clip_warning("-", want));
        EXPECT_TRUE(r.out == le_bytes(want)) << t.channels << " channels";
    }
}

// Headered audio through pipes, with sox at both ends: the samples are the
// library's, bit for bit (sox leaves 16-bit samples alone between these
// lossless formats).
TEST(EqCli, HeaderedStreamsThroughSox) {
    if (run_pipeline("command -v sox >/dev/null") != 0) GTEST_SKIP() << "no sox";
    const struct {
        const char *in_type, *out_type;
        int channels;
    } table[] = {{"wav", "flac", 2}, {"au", "au", 1}, {"aiff", "flac", 6}, {"wav", "au", 3}};
    for (const auto &t : table) {
        SCOPED_TRACE(std::string(t.in_type) + " in, " + t.out_type + " out");
        scratch_dir dir;
        const audio in = test_audio(44100, t.channels, 30001, 3);
        write_audio(dir / "in.wav", in);
        const std::vector<std::string> settings = {"--low-gain", "3", "--high-gain", "-4", "--order", "3"};
        std::string command =
            "sox " + dir / "in.wav" + " -t " + t.in_type + " - | " + TOLVANE_EQ_PATH + " -q";
        for (const auto &a : settings) command += " " + a;
        command += std::string(" - -t ") + t.out_type + " - | sox -t " + t.out_type + " - " + dir / "out.wav";
        ASSERT_EQ(run_pipeline(command), 0) << command;
        const audio out = read_audio(dir / "out.wav");
        EXPECT_EQ(out.rate, 44100);
        EXPECT_TRUE(out.samples == library_output(in, printed_params(settings, 44100), 3));
    }
}

// What libsndfile cannot stream is refused with the format's name; a
// redirected stdout is a file and takes any format.
TEST(EqCli, UnstreamableFormatsAreNamed) {
    scratch_dir dir;
    const audio in = test_audio(8000, 1, 2000, 5);
    write_audio(dir / "in.wav", in);
    write_audio(dir / "in.caf", in, SF_FORMAT_CAF | SF_FORMAT_PCM_16);

    result r = run_tool({"-q", dir / "in.wav", "-t", "wav", "-"});
    expect_refused(r, 2, "cannot write WAV");
    EXPECT_EQ(r.out, "");

    // libsndfile's CAF reader seeks; its audio is not left behind unsaid.
    how h;
    h.stdin_data = read_file(dir / "in.caf");
    r = run_tool({"-q", "-", "-t", "au", "-"}, h);
    expect_refused(r, 2, "libsndfile reads no audio from a CAF");
    EXPECT_EQ(r.out, "");

    const std::string command =
        std::string(TOLVANE_EQ_PATH) + " -q " + dir / "in.wav" + " -t wav - > " + dir / "redirected";
    ASSERT_EQ(run_pipeline(command), 0);
    const audio out = read_audio(dir / "redirected");
    EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);
    EXPECT_EQ(out.frames(), in.frames());
}

// FLAC on a pipe is the file's stream without the lengths in its header,
// and nothing after the last frame (libsndfile would append its header
// rewrite there, and readers report a lost sync).
TEST(EqCli, FlacStreamEndsWithItsLastFrame) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(48000, 2, 50000, 11));
    const result piped = run_tool({"-q", dir / "in.wav", "-t", "flac", "-"});
    ASSERT_EQ(piped.code, 0) << piped.err;
    ASSERT_EQ(run_tool({"-q", dir / "in.wav", dir / "file.flac"}).code, 0);
    const std::string file = read_file(dir / "file.flac");
    // The same frames; only the file has a seek table.
    EXPECT_TRUE(piped.out.substr(first_frame_offset(piped.out)) == file.substr(first_frame_offset(file)));
    // Its length unknown, the stream is read to its end.
    write_file(dir / "piped.flac", piped.out);
    SF_INFO info{};
    SNDFILE *f = sf_open((dir / "piped.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> samples;
    std::vector<int16_t> block(size_t{4096} * 2);
    for (sf_count_t n; (n = sf_readf_short(f, block.data(), 4096)) > 0;)
        samples.insert(samples.end(), block.begin(), block.begin() + n * 2);
    sf_close(f);
    EXPECT_TRUE(samples == read_audio(dir / "file.flac").samples);
}

TEST(EqCli, RawFileToWavAndBack) {
    scratch_dir dir;
    const audio in = test_audio(16000, 2, 999);
    write_file(dir / "in.raw", le_bytes(in.samples));
    ASSERT_EQ(run_tool({"--raw", "--rate", "16k", "--channels", "2", dir / "in.raw", dir / "out.wav"}).code,
              0);
    const audio out = read_audio(dir / "out.wav");
    EXPECT_EQ(out.rate, 16000);
    const auto want = library_output(in, printed_params({}, 16000), 2);
    EXPECT_TRUE(out.samples == want);
    ASSERT_EQ(run_tool({dir / "out.wav", dir / "again.raw"}).code, 0);
    audio once{16000, 2, 0, want};
    EXPECT_EQ(read_file(dir / "again.raw"), le_bytes(library_output(once, printed_params({}, 16000), 2)));
}

TEST(EqCli, RawInputEndingInsideAFrame) {
    // Stereo frames are 4 bytes and the tool reads 16384 of them at a time,
    // so the stray bytes may share a read with whole frames or come alone.
    for (const size_t whole_bytes : {size_t{40}, size_t{0}, size_t{65536}}) {
        for (const size_t stray : {size_t{1}, size_t{3}}) {
            how h;
            h.stdin_data = std::string(whole_bytes + stray, '\x01');
            const result r =
                run_tool({"--order", "1", "--raw", "--rate", "44100", "--channels", "2", "-", "-"}, h);
            expect_refused(r, 2, "ends inside a frame",
                           std::to_string(whole_bytes) + " + " + std::to_string(stray));
            expect_one_line_error(r, "(--allow-truncated equalizes the frames that are there)");
            EXPECT_EQ(r.out.size(), whole_bytes);  // the whole frames still come out

            // With the option the stray bytes are dropped, with a warning.
            const result kept = run_tool({"--order", "1", "--allow-truncated", "--raw", "--rate", "44100",
                                          "--channels", "2", "-", "-"},
                                         h);
            EXPECT_EQ(kept.code, 0) << kept.err;
            EXPECT_EQ(kept.out.size(), whole_bytes);
            EXPECT_EQ(kept.err, "tolvane-eq: warning: -: the input ends inside a frame (" +
                                    std::to_string(stray) + (stray == 1 ? " stray byte" : " stray bytes") +
                                    "); the " + std::to_string(whole_bytes / 4) +
                                    " frames there were equalized\n");
        }
    }
}

}  // namespace
