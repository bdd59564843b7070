// Files past 4 GiB: a WAV OUTPUT that may pass it is written as RF64 (plain
// WAV again when it stays small), RF64 input stays RF64, and AIFF, which has
// no larger form, is refused before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "long_files.h"

namespace {

using namespace tolvane::cli_test;

// Which form a .wav OUTPUT takes: plain WAV for a short input of known
// length, RF64 for RF64 input, and for a stream of unknown length RF64
// that libsndfile turned back into plain WAV since it stayed small.
TEST(EqCliLongFiles, TheFormAWavOutputTakes) {
    scratch_dir dir;
    const audio in = test_audio(48000, 2, 20000);
    write_audio(dir / "plain.wav", in);
    write_audio(dir / "master.wav", in, SF_FORMAT_RF64 | SF_FORMAT_PCM_24);
    std::string stream = read_file(dir / "plain.wav");
    put_le(stream, stream.find("data") + 4, 0xFFFFFFFF, 4);  // a streaming writer's "unknown"
    const std::vector<int16_t> want = library_output(in, printed_params({}, 48000), 2);
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string stdin_data;
        const char *magic;
        int format;
    } table[] = {
        {"plain", {dir / "plain.wav", dir / "out.wav"}, "", "RIFF", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"RF64 in place",
         {"--bits", "24", dir / "master.wav", dir / "master.wav"},
         "",
         "RF64",
         SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
        {"stream of unknown length",
         {"-", dir / "out.wav"},
         stream,
         "RIFF",
         SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        how h;
        h.stdin_data = t.stdin_data;
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        const result r = run_tool(args, h);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string out = t.args.back();
        EXPECT_EQ(read_file(out).substr(0, 4), t.magic);
        const audio got = read_audio(out);
        EXPECT_EQ(got.format, t.format);
        EXPECT_EQ(got.samples, want);
    }
}

// AIFF's sizes are 32 bits: an input that would not fit is refused at once,
// naming the formats that hold it, and nothing is written. The input is a
// sparse RF64 file whose header states 5 GiB of samples.
TEST(EqCliLongFiles, AiffRefusesWhatItCannotHold) {
    scratch_dir dir;
    const uint64_t frames = (uint64_t{5} << 30) / 4;
    ASSERT_TRUE(sparse_rf64(dir / "long.rf64", 48000, frames, test_audio(48000, 2, 1000)));
    for (const char *out : {"long.aiff", "long.aif"}) {
        const result r = run_tool({dir / "long.rf64", dir / out});
        expect_refused(
            r, 2,
            dir / out + ": AIFF (Apple/SGI) cannot hold the " + std::to_string(frames) +
                " frames (5368709120 bytes) of this input, more than 4 GiB; write .w64, .rf64 or .caf");
        EXPECT_FALSE(exists(dir / out));
    }
}

}  // namespace
