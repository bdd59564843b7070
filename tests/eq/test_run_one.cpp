// run_one as a library entry, the way a host that runs files itself calls
// it: the output is the tool's, byte for byte; every failure comes back in
// the report (a usage error or a file error) instead of ending the process;
// and every message goes through the messages object, none to stderr.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "eq/report.h"
#include "eq/run_one.h"

namespace {

namespace cli = tolvane::cli;

// Collects what the run says.
class captured final : public cli::messages {
public:
    captured() : messages(false) {}
    // Messages are appended in the order they come, so a test can compare the whole text exactly
    // and catch an extra line as well as a missing one.
    void print(const std::string &lines) override { text += lines; }
    std::string text;
};

struct scratch {
    std::string path;
    scratch() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        char templ[] = "/tmp/tolvane-run-one.XXXXXX";
        path = mkdtemp(templ);
    }
    ~scratch() {
        const std::string command = "rm -rf '" + path + "'";
        (void)std::system(command.c_str());  // NOLINT(cert-env33-c): a fixed command line
    }
    // The destructor deletes the directory, so a copy going out of scope would remove it under the
    // original.
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
    // `/` binds tighter than `+`, so `"text" + dir / "in.wav"` builds the path first and needs no
    // parentheses.
    [[nodiscard]] std::string operator/(const std::string &name) const { return path + "/" + name; }
};

std::string read_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// 24-bit stereo with full-scale square waves: rounding, the clamp and
// both clip counts all have work to do.
void write_input(const std::string &path, long frames) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int> samples(static_cast<size_t>(frames) * 2);
    // libsndfile keeps the top 24 bits of each int, and 0x7FFFFF00 is the largest such sample. The
    // sign flips every 200 interleaved samples, that is every 100 frames. Steps of 4096 are a
    // sixteenth of a 16-bit step (65536), so most values need rounding, while the largest
    // reduction, 976 * 4096, stays under 0.2% of full scale.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (i / 200 % 2 ? 1 : -1) * (0x7FFFFF00 - static_cast<int>(i % 977) * 4096);
    sf_writef_int(f, samples.data(), frames);
    sf_close(f);
}

// Gives the tool's exit status, 127 if it could not be started, or -1 if it did not exit normally.
// The child leaves through _exit so that it neither flushes stdio buffers inherited from the test
// nor runs its exit handlers.
int run_binary(const std::vector<std::string> &args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv{const_cast<char *>(TOLVANE_EQ_PATH)};
        std::vector<std::string> copy = args;
        // argv points into these strings, so `copy` must not change between here and execv.
        for (auto &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stderr)) _exit(127);
        execv(TOLVANE_EQ_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// These settings mirror the command line in the first test, seed included; change one without the
// other and the byte comparison fails.
cli::request equalizing(const std::string &in, const std::string &out) {
    cli::request r;
    r.input = in;
    r.output = out;
    r.settings.low_gain_db = 6;
    r.settings.high_gain_db = -3;
    r.settings.order = 3;
    r.gain_db = 2;
    r.dither = true;
    r.dither_seed = 9;
    return r;
}

TEST(EqRunOne, WritesWhatTheToolWritesAndReportsIt) {
    scratch dir;
    const long frames = 30001;
    write_input(dir / "in.wav", frames);
    ASSERT_EQ(run_binary({"--low-gain", "6", "--high-gain", "-3", "--order", "3", "--gain", "2", "--dither",
                          "--seed", "9", dir / "in.wav", dir / "tool.flac"}),
              0);
    captured said;
    const cli::report r = cli::run_one(equalizing(dir / "in.wav", dir / "lib.flac"), said);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(read_bytes(dir / "lib.flac"), read_bytes(dir / "tool.flac"));
    EXPECT_EQ(r.frames_read, frames);
    EXPECT_EQ(r.frames_written, frames);
    EXPECT_GT(r.clipped_converting, 0U);
    EXPECT_GT(r.clipped_at_limit, 0U);
    EXPECT_TRUE(r.truncated.empty());
    // The note on precision came as the run began; the rest is the report's.
    EXPECT_EQ(said.text,
              "tolvane-eq: " + dir / "in.wav" +
                  ": 24-bit samples equalized at 16-bit precision (rounded to nearest, with TPDF dither)\n");
    captured printed;
    // The exact match above shows that run_one sent no clip summary; it appears only once the
    // report is printed.
    cli::print_report(r, false, printed);
    EXPECT_NE(printed.text.find(" samples clipped ("), std::string::npos) << printed.text;
}

TEST(EqRunOne, FailuresComeBackInTheReport) {
    scratch dir;
    write_input(dir / "in.wav", 1000);
    // `error` is matched as a substring, so a row can leave out the system's reason after "cannot
    // open: ".
    const struct {
        std::string input, output;
        int status;
        std::string error;
    } cases[] = {
        {dir / "in.wav", dir / "out.xyz", cli::kUsageError, dir / "out.xyz: unknown output format '.xyz'"},
        {dir / "missing.wav", dir / "out.wav", cli::kProcessingError, dir / "missing.wav: cannot open: "},
        {dir / "in.wav", dir / "no/such/folder/out.wav", cli::kProcessingError, "cannot create a file in"},
        {dir / "in.wav", "", cli::kUsageError, "missing OUTPUT"},
    };
    for (const auto &c : cases) {
        captured said;
        const cli::report r = cli::run_one(equalizing(c.input, c.output), said);
        EXPECT_EQ(r.status, c.status) << c.output;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        EXPECT_EQ(said.text.find(c.error), std::string::npos) << "the error is the report's to print";
        // No failure may leave an output file behind. For the row with an empty OUTPUT, access
        // fails on the empty path, so the check holds there too.
        EXPECT_NE(access(c.output.c_str(), F_OK), 0) << c.output;
    }
    captured printed;
    cli::report failed;
    cli::fail(failed, cli::kProcessingError, "x.wav: cannot read");
    cli::print_report(failed, true, printed);
    // The program name and the newline are added in printing; the stored error has neither.
    EXPECT_EQ(printed.text, "tolvane-eq: x.wav: cannot read\n");
}

}  // namespace
