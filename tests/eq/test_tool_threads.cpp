// tolvane-eq's own threads, as a user runs them: one file through the
// reader and writer threads for each kind of input, a pipe each way, and a
// batch on four threads. Labelled for the ThreadSanitizer build, where a
// race makes the tool exit with the sanitizer's status and report on
// stderr, so each run must exit 0 with nothing said.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace tolvane::cli_test {
namespace {

const std::vector<std::string> kSettings = {"--low-gain", "3", "--mid-gain", "-2", "--order", "3"};

std::vector<std::string> with_settings(std::vector<std::string> args) {
    args.insert(args.begin(), kSettings.begin(), kSettings.end());
    return args;
}

void expect_clean(const result &r, const std::string &shown) {
    EXPECT_EQ(r.code, 0) << shown << "\n" << r.err;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << shown << "\n" << r.err;
}

struct tool_threads : ::testing::Test {
    scratch_dir dir;
    audio in = test_audio(44100, 2, 60000, 7);
    std::vector<int16_t> want;

    void SetUp() override {
        write_audio(dir / "in.wav", in);
        write_audio(dir / "in.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        want = library_output(in, printed_params(kSettings, 44100), 3);
    }
};

TEST_F(tool_threads, EachKindOfInputToAFile) {
    write_audio(dir / "in.mp3", in, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
    struct row {
        const char *input, *output;
        bool lossless;
    } rows[] = {{"in.wav", "wav.wav", true},
                {"in.flac", "flac.flac", true},
                {"in.flac", "flac.wav", true},
                {"in.mp3", "mp3.wav", false}};
    for (const row &r : rows) {
        const std::string shown = std::string(r.input) + " -> " + r.output;
        expect_clean(run_tool(with_settings({dir / r.input, dir / r.output})), shown);
        const audio out = read_audio(dir / r.output);
        if (r.lossless)
            EXPECT_TRUE(out.samples == want) << shown;
        else
            EXPECT_GT(out.frames(), 0) << shown;
    }
}

TEST_F(tool_threads, PipesInAndOut) {
    const result from_pipe = run_tool(with_settings({"-", dir / "piped.wav"}), {read_file(dir / "in.wav")});
    expect_clean(from_pipe, "stdin -> file");
    EXPECT_TRUE(read_audio(dir / "piped.wav").samples == want);

    const result to_pipe = run_tool(with_settings({dir / "in.flac", "-t", "au", "-"}));
    expect_clean(to_pipe, "file -> stdout");
    write_file(dir / "stdout.au", to_pipe.out);
    EXPECT_TRUE(read_audio(dir / "stdout.au").samples == want);
}

TEST_F(tool_threads, BatchOnFourThreads) {
    std::vector<std::string> args = with_settings({"-q", "-j", "4", "-o", dir / "out"});
    for (int i = 0; i < 8; ++i) {
        const std::string name = "b" + std::to_string(i) + (i % 2 ? ".flac" : ".wav");
        write_audio(dir / name, in, i % 2 ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        args.push_back(dir / name);
    }
    expect_clean(run_tool(args), "batch");
    for (int i = 0; i < 8; ++i) {
        const std::string name = "b" + std::to_string(i) + (i % 2 ? ".flac" : ".wav");
        EXPECT_TRUE(read_audio(dir / ("out/" + name)).samples == want) << name;
    }
}

}  // namespace
}  // namespace tolvane::cli_test
