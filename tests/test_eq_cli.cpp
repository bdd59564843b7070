// Runs the tolvane-eq binary as a user would and checks what it writes
// against the library applied directly.
#include <FLAC/stream_encoder.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "eq_cli_harness.h"
#include "support.h"
#include "tolvane.h"

namespace {

using namespace tolvane::cli_test;

// ---------------------------------------------------------------- tests

// The coefficient that puts an order-N cascade at -3 dB, found by bisection
// on the magnitude rather than by the closed form the tool uses.
double cascade_db(double c, int order, double freq, double rate) {
    // The variable holds e^(-jw), the one-sample delay at this frequency, not e^(jw). Each stage
    // is the one-pole low-pass c / (1 - (1 - c) z^-1), which is exactly 1 at DC because the
    // denominator collapses to c.
    const std::complex<double> z = std::polar(1.0, -2.0 * 3.14159265358979323846 * freq / rate);
    // Identical stages in series multiply their magnitudes, so in decibels one stage's level is
    // simply multiplied by the order. That is why the factor stands outside the logarithm instead
    // of a power inside it.
    return 20.0 * order * std::log10(std::abs(c / (1.0 - (1.0 - c) * z)));
}

// Finds the integer the tool must print for a crossover. The whole cascade has to reach -3.01 dB,
// so with a higher order each stage loses less and the coefficient grows. For 880 Hz at 44100 Hz
// and order 1 the root is about 0.118, which becomes a record value near 11800.
int32_t expected_coef(double freq, double rate, int order) {
    double lo = 0;
    double hi = 1;  // the magnitude grows with c
    for (int i = 0; i < 200; ++i) {
        // The bracket keeps lo on the side that is still too quiet and hi on the side that is loud
        // enough. Two hundred halvings go far beyond what a double can resolve, so the bracket has
        // collapsed to neighbouring values long before the loop ends and no tolerance has to be
        // chosen.
        const double mid = (lo + hi) / 2;
        (cascade_db(mid, order, freq, rate) < -10 * std::log10(2.0) ? lo : hi) = mid;
    }
    // The record stores coefficients as integers in units of 1/100000. Rounding to nearest is part
    // of the comparison: the tests compare these integers exactly, so truncating here would miss
    // by one for about half of all frequencies.
    return static_cast<int32_t>(std::lround(lo * 100000));
}

// Converts a level to the record's fixed-point gain, where 0 dB is 100000, 6 dB is 199526 and -6
// dB is 50119. The result has to fit an int32_t: 80 dB gives 1000000000, while 87 dB would give
// about 2239000000 and pass 2147483647, which is the case the usage-error test expects to be
// refused with "32 bits".
int32_t expected_gain(double db) { return static_cast<int32_t>(std::lround(std::pow(10, db / 20) * 100000)); }

// Compares the printed record with coefficients and gains worked out here on their own. The other
// tests take their parameters from the tool through printed_params, so an error in the design
// formula would cancel out there; this is the test that would show it.
TEST(EqCli, PrintParamsFollowTheDesignFormula) {
    // The first row passes no options and so pins the defaults: 880 Hz, 5000 Hz, order 2 and three
    // flat bands. The others mix the two spellings "--name value" and "--name=value", the k suffix
    // and a negative gain given after the equals sign.
    const struct {
        std::vector<std::string> args;
        double low, high;
        int order;
        double low_db, mid_db, high_db;
        int rate;
    } table[] = {
        {{}, 880, 5000, 2, 0, 0, 0, 44100},
        {{"--low-gain", "6", "--mid-gain", "-6", "--high-gain", "3"}, 880, 5000, 2, 6, -6, 3, 44100},
        {{"--low-freq", "250", "--high-freq", "4k", "--order", "1"}, 250, 4000, 1, 0, 0, 0, 48000},
        {{"--low-freq=1.2k", "--high-freq=12k", "--order=4", "--low-gain=-12.5"},
         1200,
         12000,
         4,
         -12.5,
         0,
         0,
         96000},
        {{"--order", "3", "--high-gain", "80"}, 880, 5000, 3, 0, 0, 80, 22050},
    };
    for (const auto &t : table) {
        std::vector<std::string> args = t.args;
        // With no INPUT on the command line there is no file to take a sample rate from, and the
        // coefficients depend on it, so every row has to pass --rate.
        args.insert(args.end(), {"--print-params", "--rate", std::to_string(t.rate)});
        const result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        auto m = parse_params(r.out);
        // The count catches a value printed in addition to the five compared below, which the
        // lookups by name would not notice.
        EXPECT_EQ(m.size(), 5U) << r.out;
        EXPECT_EQ(m["lowcoef"], expected_coef(t.low, t.rate, t.order)) << t.rate;
        EXPECT_EQ(m["highcoef"], expected_coef(t.high, t.rate, t.order)) << t.rate;
        EXPECT_EQ(m["lowgain"], expected_gain(t.low_db));
        EXPECT_EQ(m["midgain"], expected_gain(t.mid_db));
        EXPECT_EQ(m["highgain"], expected_gain(t.high_db));
    }
}

// The file is at 22050 Hz and no --rate is given. At 44100 Hz the same 880 Hz crossover has a
// clearly smaller coefficient, so a tool that fell back on a fixed rate instead of opening the
// file would fail here.
TEST(EqCli, PrintParamsTakeTheRateOfInput) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(22050, 1, 100));
    const result r = run_tool({"--print-params", dir / "in.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(parse_params(r.out)["lowcoef"], expected_coef(880, 22050, 2));
}

// The output is the library's, sample for sample, time-aligned and as long
// as the input, in every layout the tool handles.
TEST(EqCli, OutputEqualsTheLibraryAppliedDirectly) {
    // The rows vary order, channel count, length and container together. Lengths such as 70001 and
    // 12345 are unlikely to end on a block boundary, and the 3-frame row needs the tail of the
    // filters flushed for the output to have any samples at all. The expected container follows
    // from the extension, since no row uses -t.
    const struct {
        int order, channels, rate;
        long frames;
        std::vector<std::string> settings;
        const char *ext;
        int expected_major;
    } table[] = {
        {1,
         2,
         44100,
         20000,
         {"--low-gain", "6", "--mid-gain", "-6", "--high-gain", "3"},
         "wav",
         SF_FORMAT_WAV},
        {3,
         2,
         48000,
         70001,
         {"--low-gain", "-3", "--high-gain", "9", "--low-freq", "300"},
         "wav",
         SF_FORMAT_WAV},
        {2, 1, 44100, 5000, {"--mid-gain", "12"}, "flac", SF_FORMAT_FLAC},
        {4, 1, 8000, 3, {"--high-freq", "3k"}, "aiff", SF_FORMAT_AIFF},  // shorter than one block
        {3, 3, 44100, 40000, {"--low-gain", "4", "--high-gain", "-8"}, "wav", SF_FORMAT_WAV},
        {2, 6, 48000, 12345, {"--order", "2", "--mid-gain", "-20"}, "flac", SF_FORMAT_FLAC},
        // Several blocks, with an odd last channel after two pairs.
        {4,
         5,
         48000,
         40001,
         {"--low-gain", "9", "--mid-gain", "-4", "--high-gain", "6"},
         "wav",
         SF_FORMAT_WAV},
    };
    for (const auto &t : table) {
        SCOPED_TRACE("order " + std::to_string(t.order) + ", " + std::to_string(t.channels) + " channels, ." +
                     t.ext);
        scratch_dir dir;
        const audio in = test_audio(t.rate, t.channels, t.frames);
        write_audio(dir / "in.wav", in);
        std::vector<std::string> settings = t.settings;
        // The order is appended after the row's own settings, so the row that already holds
        // "--order 2" passes the option twice with the same value. The settings are kept apart
        // from the file names because printed_params needs them without any path.
        settings.insert(settings.end(), {"--order", std::to_string(t.order)});
        std::vector<std::string> args = settings;
        args.insert(args.end(), {dir / "in.wav", dir / (std::string("out.") + t.ext)});
        const result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // The reference is the library run in this process with the record the tool prints for the
        // same settings. Sharing the record leaves only the streaming to be compared: reading,
        // splitting into blocks, pairing channels, aligning and writing.
        const auto want = library_output(in, printed_params(settings, t.rate), t.order);
        // Quiet on success but for the count of the samples that clipped.
        EXPECT_EQ(r.out + r.err, clip_warning(dir / "in.wav", want));
        const audio out = read_audio(dir / (std::string("out.") + t.ext));
        EXPECT_EQ(out.rate, t.rate);
        EXPECT_EQ(out.channels, t.channels);
        EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK, t.expected_major);
        EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        // The length is asserted first so that a delay which was not compensated, or a tail which
        // was not flushed, is reported as a size difference rather than as a plain mismatch of
        // samples.
        ASSERT_EQ(out.samples.size(), want.size());
        EXPECT_TRUE(out.samples == want);
        // The listing must hold the two audio files and nothing else, which also proves that a
        // temporary file used while writing is gone after a successful run.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", std::string("out.") + t.ext}));
    }
}

// Floats are scaled by 32768 and keep their level (a quiet file stays quiet).
TEST(EqCli, FloatInputKeepsItsLevel) {
    scratch_dir dir;
    audio ints = test_audio(44100, 2, 3000);
    // Dividing by ten leaves peaks of at most 3276, about a tenth of full scale. If the tool
    // normalized float input to its own peak, the output would come out roughly ten times louder
    // and differ from the reference.
    for (auto &s : ints.samples) s = static_cast<int16_t>(s / 10);
    std::vector<float> floats(ints.samples.size());
    // A 16-bit integer divided by 32768 is exact in a float, whose significand has 24 bits.
    // Multiplying by 32768 therefore gives back the same integer, and the integer samples can
    // serve as the reference with no tolerance.
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(ints.samples[i] / 32768.0);
    // Both floating-point subtypes are written from the same float buffer. Widening a float to a
    // double loses nothing, so one expected result serves both passes.
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | subtype;
        SNDFILE *f = sf_open((dir / "float.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // The count is in frames, not samples: 3000 stereo frames take all 6000 values of the
        // buffer.
        sf_writef_float(f, floats.data(), 3000);
        sf_close(f);
        const result r = run_tool({"--order", "1", "--low-gain", "2", dir / "float.wav", dir / "out.wav"});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto want = library_output(ints, printed_params({"--order", "1", "--low-gain", "2"}, 44100), 1);
        EXPECT_TRUE(read_audio(dir / "out.wav").samples == want) << subtype;
    }
}

// Raw samples carry no rate, channel count or length, so the first two come from options and the
// end is wherever stdin ends. At 100000 frames even the mono row sends 200000 bytes, which reach
// the tool over several reads.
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
        // Messages call standard input by the name it had on the command line, so the clip warning
        // is built for "-". It goes to stderr and leaves the samples on stdout untouched, as the
        // comparison below shows.
        EXPECT_EQ(r.err, clip_warning("-", want));
        EXPECT_TRUE(r.out == le_bytes(want)) << t.channels << " channels";
    }
}

// Runs a shell pipeline in bash (for pipefail); its exit status.
int run_pipeline(const std::string &command) {
    // Without pipefail the status of a pipeline is that of its last command alone. The tool sits
    // in the middle of the sox pipelines, so its failure would pass unseen as long as the final
    // sox still managed to write a file.
    const std::string line = "set -o pipefail; " + command;
    const pid_t pid = fork();
    if (pid == 0) {
        // The terminating null pointer is cast because execl takes variable arguments, and a bare
        // nullptr is not required to be passed as a char pointer there.
        execl("/bin/bash", "bash", "-c", line.c_str(), static_cast<char *>(nullptr));
        // Reached only when bash cannot be started; 127 is the shell's own code for a command that
        // was not found. _exit skips the exit handlers and the flushing of stdio buffers that the
        // child has inherited from the test process, which would otherwise print pending output
        // twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A pipeline ended by a signal has no exit status, so it is reported as 128. Callers compare
    // with 0 and only need a value that is not success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Headered audio through pipes, with sox at both ends: the samples are the
// library's, bit for bit (sox leaves 16-bit samples alone between these
// lossless formats).
TEST(EqCli, HeaderedStreamsThroughSox) {
    // The shell's built-in lookup answers whether sox is installed. Where it is missing the test
    // is skipped rather than failed, since nothing about the tool has been shown either way.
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
        // The scratch folder's operator/ binds tighter than +, so each path is joined first and
        // then appended to the command text. The names are not quoted, which holds only while the
        // scratch folder's path has no spaces or shell characters.
        std::string command =
            "sox " + dir / "in.wav" + " -t " + t.in_type + " - | " + TOLVANE_EQ_PATH + " -q";
        for (const auto &a : settings) command += " " + a;
        // The first "-" takes its format from the header on stdin, while the second has no file
        // name to give an extension, so -t must come before it. The last sox needs the same type
        // spelled out for its own stdin.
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
    write_audio(dir / "in.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);

    // The output here is not a regular file, and a WAV header states the data length ahead of the
    // samples. The error is a runtime one with exit code 2 rather than a usage error, and stdout
    // must stay empty so that a reader downstream does not receive half a header.
    result r = run_tool({"-q", dir / "in.wav", "-t", "wav", "-"});
    EXPECT_EQ(r.code, 2);
    expect_one_line_error(r, "cannot write WAV");
    EXPECT_EQ(r.out, "");

    how h;
    // Output as AU is accepted on a pipe, as the sox test shows, so the refusal in this run can
    // only be about the FLAC input arriving on stdin.
    h.stdin_data = read_file(dir / "in.flac");
    r = run_tool({"-q", "-", "-t", "au", "-"}, h);
    EXPECT_EQ(r.code, 2);
    expect_one_line_error(r, "FLAC needs a file");
    EXPECT_EQ(r.out, "");

    // The same WAV request as the first run, except that the shell has opened a regular file as
    // the tool's stdout. It has to succeed, which shows that the tool looks at what the descriptor
    // is and not at the "-" on its command line.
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
    // The same input is encoded twice with the same settings, once to stdout and once to a file.
    // Encoding is deterministic, so every difference between the two comes from the way the stream
    // is written.
    const result piped = run_tool({"-q", dir / "in.wav", "-t", "flac", "-"});
    ASSERT_EQ(piped.code, 0) << piped.err;
    ASSERT_EQ(run_tool({"-q", dir / "in.wav", dir / "file.flac"}).code, 0);
    const std::string file = read_file(dir / "file.flac");
    // The header fields have a fixed width whether or not they are filled in, so both versions
    // must be equally long. A header rewrite appended at the end would make the piped one longer.
    ASSERT_EQ(piped.out.size(), file.size());
    // The sum is 42, the offset at which STREAMINFO ends. Lengths and checksum that are filled in
    // at the end of a file lie before it, so from byte 42 on the two streams have to be identical.
    const size_t streaminfo_end = 4 + 4 + 34;  // "fLaC", block header, STREAMINFO
    EXPECT_TRUE(piped.out.compare(streaminfo_end, std::string::npos, file, streaminfo_end) == 0);
    // Its length unknown, the stream is read to its end.
    write_file(dir / "piped.flac", piped.out);
    SF_INFO info{};
    SNDFILE *f = sf_open((dir / "piped.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> samples;
    // Room for 4096 stereo frames. The read function counts frames, which is why the number of
    // values copied out of the block is n * 2.
    std::vector<int16_t> block(size_t{4096} * 2);
    // Reads until no frame comes back instead of trusting info.frames, because the piped header
    // does not say how long the stream is.
    for (sf_count_t n; (n = sf_readf_short(f, block.data(), 4096)) > 0;)
        samples.insert(samples.end(), block.begin(), block.begin() + n * 2);
    sf_close(f);
    EXPECT_TRUE(samples == read_audio(dir / "file.flac").samples);
}

// Runs the tool with stderr on a pseudo-terminal (stdin from `stdin_path`
// when given); what the terminal showed.
std::string run_on_terminal(const std::vector<std::string> &args, const std::string &stdin_path = "") {
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process. When any step of setting it up fails, the text "no pty" is returned in place of
    // terminal output, and callers compare against it to skip.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pty";
    const std::string slave_name = ptsname(master);
    // The size is set before the child starts, so a tool that asks for the width gets 100 columns.
    // A progress bar fitted to the window then has the same length on every machine.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    ioctl(master, TIOCSWINSZ, &size);
    const pid_t pid = fork();
    if (pid == 0) {
        // The new session has no controlling terminal, so the slave opened next can take that
        // place and signals typed at the developer's own terminal stay out of the child. The order
        // matters: a process that still belongs to the old session could not acquire it.
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        const int null = open("/dev/null", O_RDWR);
        // When stdin_path is a named pipe this open blocks until something opens it for writing.
        // It happens in the child, so the parent is already free to read the terminal.
        const int in = stdin_path.empty() ? null : open(stdin_path.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(null, 1);
        dup2(slave, 2);
        std::vector<std::string> copy = args;
        // The argument pointers point into the strings of `copy`, which must stay alive and
        // unchanged until execv replaces the process. execv wants pointers to non-const char,
        // hence the writable copy and the cast for the program path.
        std::vector<char *> argv = {const_cast<char *>(TOLVANE_EQ_PATH)};
        for (auto &a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TOLVANE_EQ_PATH, argv.data());
        _exit(127);
    }
    std::string shown;
    char buf[4096];
    // The parent has not opened the slave side itself. If it had, a descriptor would remain open
    // after the tool exited and the read would wait for ever instead of failing with EIO.
    for (;;) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the tool has exited
        shown.append(buf, static_cast<size_t>(n));
    }
    // The child is reaped after its output has been drained. Waiting first could deadlock, with
    // the tool blocked on a full terminal buffer and the test blocked on the tool. The exit status
    // is dropped, so callers check only what was shown.
    waitpid(pid, nullptr, 0);
    close(master);
    return shown;
}

// On a terminal the progress line names the input and its length, starts
// at once, ends at 100 % and is cleared; a pipe shows the time so far; -q
// and a non-terminal show nothing.
TEST(EqCli, ProgressOnATerminal) {
    scratch_dir dir;
    audio quiet;  // nothing to note or warn about
    quiet.rate = 16000;
    quiet.channels = 1;
    // At 16000 Hz the 32000 samples last exactly two seconds, which fixes the "0:02.0" looked for
    // below. An amplitude of 1000 is about 3 % of full scale, so no clip warning can mix with the
    // progress line.
    for (int i = 0; i < 32000; ++i) quiet.samples.push_back(static_cast<int16_t>(1000 * std::sin(0.05 * i)));
    write_audio(dir / "two-seconds.wav", quiet);
    std::string shown = run_on_terminal({"--low-gain", "-6", dir / "two-seconds.wav", dir / "out.wav"});
    if (shown == "no pty") GTEST_SKIP() << "no pseudo-terminals here";
    // Thirteen characters: the carriage return and the twelve of "tolvane-eq: ". Starting with a
    // carriage return lets every redraw overwrite the line before it.
    EXPECT_EQ(shown.compare(0, 13, "\rtolvane-eq: "), 0) << shown;
    EXPECT_NE(shown.find("two-seconds.wav ["), std::string::npos) << shown;
    // The percentage is padded to three digits, so the start reads "  0%" and the end "100%" and
    // the line keeps its width.
    EXPECT_NE(shown.find("  0%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("] 100% 0:02.0/0:02.0 elapsed "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left "), std::string::npos) << shown;
    // Cleared at the end: nothing after the last erase.
    ASSERT_GE(shown.size(), 4U);
    // A carriage return followed by the escape sequence that erases to the end of the line, four
    // bytes in all. Requiring it as the very end of the output proves that no part of the bar is
    // left in front of the user's prompt.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;

    // Raw samples through a pipe: no header, no length.
    write_file(dir / "samples.raw", le_bytes(quiet.samples));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a named pipe for writing blocks until a reader appears, and the reader is only
    // started by the next statement. The feeder therefore needs a thread of its own; run in
    // sequence, the two would wait for each other.
    std::thread feeder([&] { run_pipeline("cat " + dir / "samples.raw" + " > " + dir / "fifo"); });
    shown = run_on_terminal({"--raw", "--rate", "16000", "--channels", "1", "-", dir / "piped.wav"},
                            dir / "fifo");
    feeder.join();
    EXPECT_NE(shown.find("tolvane-eq: - 0:00.0 processed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("tolvane-eq: - 0:02.0 processed, elapsed "), std::string::npos) << shown;
    // No percentage can be given without a total length, so a percent sign anywhere would mean the
    // tool had made one up.
    EXPECT_EQ(shown.find('%'), std::string::npos) << shown;

    // The two silent cases are checked apart: first a terminal with -q, then no -q but a stderr
    // that is not a terminal.
    EXPECT_EQ(run_on_terminal({"-q", dir / "two-seconds.wav", dir / "out.wav"}), "");
    const result r = run_tool({dir / "two-seconds.wav", dir / "out.wav"});
    EXPECT_EQ(r.err, "");
}

// Several inputs into a folder: a bad one is reported, the others are
// done, each as the library would do it at its own rate, and the exit
// status says something failed.
TEST(EqCli, BatchWithABadFile) {
    scratch_dir dir;
    const struct {
        const char *name;
        int rate, channels, format;
    } files[] = {{"a.wav", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                 {"c.flac", 48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                 {"d.au", 22050, 6, SF_FORMAT_AU | SF_FORMAT_PCM_16},
                 {"e.wav", 32000, 3, SF_FORMAT_WAV | SF_FORMAT_PCM_16}};
    // Holds only the good inputs, in the order of the `files` table. The bad file goes onto the
    // command line but not in here, so index i means the same file in both lists.
    std::vector<audio> inputs;
    std::vector<std::string> args = {"-q",        "--low-gain", "4", "--high-gain", "-3", "-o",
                                     dir / "out", "-j",         "3"};
    for (const auto &f : files) {
        // Each file gets a length and a seed of its own, so its content is unlike the others. With
        // three jobs running at once, an output built from another file's samples or state would
        // not match its reference.
        inputs.push_back(test_audio(f.rate, f.channels, 20000 + f.channels, static_cast<unsigned>(f.rate)));
        write_audio(dir / f.name, inputs.back(), f.format);
        args.push_back(dir / f.name);
        // The broken file lands in the middle of the command line, in the order a, c, b, d, e. Two
        // good files follow it, so stopping at the first failure would leave outputs missing. It
        // begins like a WAV but has no valid header.
        if (std::string(f.name) == "c.flac") {
            write_file(dir / "b.wav", "RIFF, but not really");
            args.push_back(dir / "b.wav");
        }
    }
    const result r = run_tool(args);
    // One failed input is enough for exit code 2, even though four outputs were completed.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(dir / "b.wav: not an audio file"), std::string::npos) << r.err;
    // libsndfile's reason, not one another file's open left behind.
    EXPECT_EQ(r.err.find("No Error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 5 files failed: " + dir / "b.wav"), std::string::npos) << r.err;
    // The folder did not exist beforehand, so the tool has to create it. There must be no b.wav in
    // it, not even an empty one.
    EXPECT_EQ(dir.entries("out"), (std::vector<std::string>{"a.wav", "c.flac", "d.au", "e.wav"}));
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const audio out = read_audio(dir / "out" + "/" + files[i].name);
        EXPECT_EQ(out.format, files[i].format);
        // The parameters are computed for each file because the coefficients depend on its rate:
        // 880 Hz gives different values at 22050 and at 48000 Hz. The order passed below is 2, the
        // tool's default, since the command line gives none.
        const params p = printed_params({"--low-gain", "4", "--high-gain", "-3"}, files[i].rate);
        EXPECT_TRUE(out.samples == library_output(inputs[i], p, 2));
    }
}

TEST(EqCli, BatchOutputPattern) {
    scratch_dir dir;
    write_audio(dir / "one.wav", test_audio(44100, 2, 5000, 1));
    write_audio(dir / "two.wav", test_audio(44100, 1, 5000, 2));
    // The pattern is filled in for each input, with {dir} and {name} taken from its path. The
    // fixed ".flac" at the end selects the output format, so WAV inputs come out as FLAC.
    result r = run_tool({"-q", "--mid-gain", "-6", "--output-pattern", "{dir}/{name}-eq.flac",
                         dir / "one.wav", dir / "two.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"one-eq.flac", "one.wav", "two-eq.flac", "two.wav"}));
    EXPECT_EQ(read_audio(dir / "two-eq.flac").format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    // One thread or many: the same files.
    r = run_tool({"-q", "--mid-gain", "-6", "-j", "1", "--output-pattern", "{dir}/{name}.serial.{ext}",
                  dir / "one.wav", dir / "two.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Compares a WAV made by a single job with a FLAC made by the default number of jobs. Both
    // containers are lossless, so the samples must agree although the bytes of the files do not.
    EXPECT_TRUE(read_audio(dir / "one.serial.wav").samples == read_audio(dir / "one-eq.flac").samples);

    // In the first row the same input is spelled in two ways, once with "/./" in the path. The two
    // names would both become o/one.wav, and the tool has to notice before one job overwrites the
    // other's result.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } bad[] = {
        {{"-o", dir / "o", dir / "one.wav", dir.path + "/./one.wav"}, "would both be written to"},
        {{"--output-pattern", dir / "fixed.wav", dir / "one.wav"}, "needs {name}"},
        {{"--output-pattern", dir / "{name}.xyz", dir / "one.wav"}, "unknown output format"},
        {{"-o", dir / "o", "-", dir / "one.wav"}, "'-' (stdin) cannot be one of several inputs"},
        {{"-o", dir / "o", "--print-params", dir / "one.wav"}, "--print-params cannot be used with"},
        {{"-o", dir / "o"}, "missing INPUT"},
        {{"-j", "2", dir / "one.wav", dir / "x.wav"}, "--jobs needs several inputs"},
        {{"-o", dir / "o", "--output-pattern", "{name}.wav", dir / "one.wav"}, "cannot be used together"},
    };
    for (const auto &b : bad) {
        r = run_tool(b.args);
        EXPECT_EQ(r.code, 1) << b.message;
        expect_one_line_error(r, b.message);
    }
    // Every row is a usage error, and such errors are found before any work starts. The output
    // folder named in most of them must therefore not have been created.
    EXPECT_FALSE(exists(dir / "o"));
}

// Many files on a terminal: one line counts them, and a failing file's
// message gets a line of its own above it.
TEST(EqCli, BatchProgressOnATerminal) {
    scratch_dir dir;
    // Three short files with the unreadable one in the middle. With -j 1 they run strictly in this
    // order, so the failure's message must appear while the counter line is on screen and the
    // counter still has to go on to 3 of 3.
    write_audio(dir / "a.wav", test_audio(16000, 1, 1000, 1));
    write_audio(dir / "c.wav", test_audio(16000, 1, 1000, 2));
    write_file(dir / "b.wav", "not audio");
    const std::string shown = run_on_terminal(
        {"--mid-gain", "-12", "-j", "1", "-o", dir / "out", dir / "a.wav", dir / "b.wav", dir / "c.wav"});
    if (shown == "no pty") GTEST_SKIP() << "no pseudo-terminals here";
    // Thirty-one characters, ending in the first four dots of an empty bar: the first thing drawn
    // is the count at zero, before any file is done.
    EXPECT_EQ(shown.compare(0, 31, "\rtolvane-eq: 0 of 3 files [...."), 0) << shown;
    EXPECT_NE(shown.find("tolvane-eq: 3 of 3 files [######"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\033[Ktolvane-eq: " + dir / "b.wav: not an audio file"), std::string::npos)
        << shown;
    // After the last redraw the line is cleared and the summary follows.
    const size_t summary = shown.find("tolvane-eq: 1 of 3 files failed: " + dir / "b.wav");
    // Asserted because the next check looks at the four bytes before this position; with npos the
    // subtraction would point outside the text.
    ASSERT_NE(summary, std::string::npos) << shown;
    EXPECT_EQ(shown.compare(summary - 4, 4, "\r\033[K"), 0) << shown;
    // No further erase may follow the summary, or the tool would wipe out the very line that tells
    // the user which file failed.
    EXPECT_EQ(shown.find("\033[K", summary), std::string::npos) << shown;
}

// -t names the type of the file after it.
TEST(EqCli, TypeOption) {
    scratch_dir dir;
    const audio in = test_audio(22050, 2, 3000, 9);
    write_audio(dir / "in.au", in, SF_FORMAT_AU | SF_FORMAT_PCM_16);

    // OUTPUT's format, whatever its name says.
    result r = run_tool({"-q", dir / "in.au", "-t", "FLAC", dir / "out.audio"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_audio(dir / "out.audio").format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    // A type given before INPUT is a claim about the input, and the file is really AU, so the run
    // fails with exit code 2 as a problem with the file. The second --type would have applied to
    // the output alone.
    r = run_tool({"-q", "--type=aiff", dir / "in.au", "--type", "wav", dir / "x.flac"});
    EXPECT_EQ(r.code, 2);
    expect_one_line_error(r, "not aiff but AU");
    // Two -t options on one command line, each bound to the file name after it. The output is
    // called x.flac but asked for as WAV, and the explicit type wins over the extension.
    r = run_tool({"-q", "-t", "au", dir / "in.au", "-t", "wav", dir / "x.flac"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_audio(dir / "x.flac").format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);

    // Raw input named by -t.
    how h;
    // Choosing raw through -t has to behave like --raw: the bytes are bare 16-bit samples and the
    // rate and channel count come from the options.
    h.stdin_data = le_bytes(in.samples);
    r = run_tool({"-q", "-t", "raw", "--rate", "22050", "--channels", "2", "-", dir / "raw.wav"}, h);
    ASSERT_EQ(r.code, 0) << r.err;
    const params p = printed_params({}, 22050);
    EXPECT_TRUE(read_audio(dir / "raw.wav").samples == library_output(in, p, 2));

    // Test signals to stdout.
    r = run_tool({"--test-signal", "sweep", "--seconds", "0.25", "--rate", "8000", "-t", "au", "-"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The AU stream is saved first because read_audio takes a path. The second run writes the same
    // signal straight to a WAV file for comparison.
    write_file(dir / "sweep.au", r.out);
    ASSERT_EQ(
        run_tool({"--test-signal", "sweep", "--seconds", "0.25", "--rate", "8000", dir / "sweep.wav"}).code,
        0);
    const audio piped = read_audio(dir / "sweep.au");
    const audio filed = read_audio(dir / "sweep.wav");
    // A quarter of a second at 8000 Hz is 2000 frames. That both runs give equal samples also
    // shows the generator is repeatable and does not depend on where its output goes.
    EXPECT_EQ(piped.frames(), 2000);
    EXPECT_TRUE(piped.samples == filed.samples);

    // All of these are mistakes in the command line, so they exit with 1 rather than 2. The
    // "../wav" row checks that a type is not treated as a path, and the fourth row that a type
    // with no file after it is refused instead of being applied backwards.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } bad[] = {
        {{dir / "in.au", "-"}, "needs -t TYPE"},
        {{dir / "in.au", "-t", "xyz", "-"}, "unknown type 'xyz'"},
        {{dir / "in.au", "-t", "../wav", "-"}, "bad value"},
        {{dir / "in.au", dir / "o.wav", "-t", "wav"}, "none follows"},
        {{"-t"}, "needs a value"},
    };
    for (const auto &b : bad) {
        r = run_tool(b.args);
        EXPECT_EQ(r.code, 1) << b.message;
        expect_one_line_error(r, b.message);
    }
}

TEST(EqCli, RawFileToWavAndBack) {
    scratch_dir dir;
    const audio in = test_audio(16000, 2, 999);
    write_file(dir / "in.raw", le_bytes(in.samples));
    // The rate is written as "16k" to show that --rate accepts the suffix when it describes raw
    // input as well.
    ASSERT_EQ(run_tool({"--raw", "--rate", "16k", "--channels", "2", dir / "in.raw", dir / "out.wav"}).code,
              0);
    const audio out = read_audio(dir / "out.wav");
    EXPECT_EQ(out.rate, 16000);
    const auto want = library_output(in, printed_params({}, 16000), 2);
    EXPECT_TRUE(out.samples == want);
    // The extension .raw alone selects headerless output, with no --raw option, since here it is
    // the output and not the input that lacks a header.
    ASSERT_EQ(run_tool({dir / "out.wav", dir / "again.raw"}).code, 0);
    // The tool equalizes on the way back too, so the raw file is not a copy of the WAV. Its
    // reference is the library applied to the library's first result, which is why `want` becomes
    // the input of the second pass.
    audio once{16000, 2, 0, want};
    EXPECT_EQ(read_file(dir / "again.raw"), le_bytes(library_output(once, printed_params({}, 16000), 2)));
}

TEST(EqCli, RawInputEndingInsideAFrame) {
    // Stereo frames are 4 bytes and the tool reads 16384 of them at a time,
    // so the stray bytes may share a read with whole frames or come alone.
    for (const size_t whole_bytes : {size_t{40}, size_t{0}, size_t{65536}}) {
        // One and three stray bytes are the two ends of what can remain of a 4-byte frame. They
        // also give the singular "stray byte" and the plural "stray bytes" in the warning checked
        // below.
        for (const size_t stray : {size_t{1}, size_t{3}}) {
            how h;
            // Every sample becomes 0x0101, which is 257. That is far below any limit, so no clip
            // report can add a second line to stderr.
            h.stdin_data = std::string(whole_bytes + stray, '\x01');
            const result r =
                run_tool({"--order", "1", "--raw", "--rate", "44100", "--channels", "2", "-", "-"}, h);
            // The error comes at the end of the stream, after the complete frames have already
            // been passed on. The run still ends with 2, so that a script can tell the data was
            // incomplete.
            EXPECT_EQ(r.code, 2) << whole_bytes << " + " << stray;
            expect_one_line_error(r, "ends inside a frame");
            expect_one_line_error(r, "(--allow-truncated equalizes the frames that are there)");
            EXPECT_EQ(r.out.size(), whole_bytes);  // the whole frames still come out

            // With the option the stray bytes are dropped, with a warning.
            const result kept = run_tool({"--order", "1", "--allow-truncated", "--raw", "--rate", "44100",
                                          "--channels", "2", "-", "-"},
                                         h);
            EXPECT_EQ(kept.code, 0) << kept.err;
            EXPECT_EQ(kept.out.size(), whole_bytes);
            // The whole text is compared, so nothing else may be on stderr. The frame count is the
            // whole bytes divided by 4: 10 frames for 40 bytes, 16384 for 65536, and 0 when only
            // stray bytes arrive.
            EXPECT_EQ(kept.err, "tolvane-eq: warning: -: the input ends inside a frame (" +
                                    std::to_string(stray) + (stray == 1 ? " stray byte" : " stray bytes") +
                                    "); the " + std::to_string(whole_bytes / 4) +
                                    " frames there were equalized\n");
        }
    }
}

TEST(EqCli, TestSignals) {
    scratch_dir dir;
    for (const char *kind : {"noise", "sweep"}) {
        const std::string out = dir / (std::string(kind) + ".wav");
        const result r = run_tool({"--test-signal", kind, "--seconds", "0.5", "--rate", "22050", out});
        ASSERT_EQ(r.code, 0) << r.err;
        const audio a = read_audio(out);
        EXPECT_EQ(a.rate, 22050);
        EXPECT_EQ(a.channels, 2);
        // Half a second at 22050 Hz is 11025 frames. No option gives a channel count, so the
        // stereo expected above is the default of the generator.
        EXPECT_EQ(a.frames(), 11025);
        int peak = 0;
        for (int16_t s : a.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        // Only rules out a silent or almost silent file; the shape of the signal is not checked
        // here.
        EXPECT_GT(peak, 1000) << kind;
    }
}

// The low band measured through the library is -3 dB at its corner.
TEST(EqCli, MeasuredLowBandIsMinusThreeDbAtTheCorner) {
    for (int rate : {44100, 48000}) {
        for (int order = 1; order <= 4; ++order) {
            const result r =
                run_tool({"--response", "--rate", std::to_string(rate), "--order", std::to_string(order)});
            ASSERT_EQ(r.code, 0) << r.err;
            std::istringstream in(r.out);
            std::string line;
            bool found = false;
            int rows = 0;
            while (std::getline(in, line)) {
                double f = 0;
                double low = 0;
                double mid = 0;
                double high = 0;
                double total = 0;
                // Headings and comment lines do not parse as five numbers and are passed over. A
                // change in the number of columns would make every row fail to parse, which the
                // two checks after the loop would catch.
                if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &f, &low, &mid, &high, &total) != 5)
                    continue;
                ++rows;
                EXPECT_NEAR(total, 0.0, 0.05) << f;  // unity gains: flat
                // The comparison is exact because the table is expected to contain a row for the
                // crossover itself, printed as 880. If it had only a nearby frequency, `found`
                // would stay false and the test would fail instead of passing without a
                // measurement.
                if (f == 880.0) {
                    found = true;
                    EXPECT_NEAR(low, -3.0, 0.1) << rate << " Hz, order " << order;
                }
            }
            EXPECT_TRUE(found) << r.out;
            // Guards against a table with just a few rows, for which the flatness check above
            // would mean very little.
            EXPECT_GT(rows, 20);
        }
    }
}

TEST(EqCli, ResponseWithGainsAndChart) {
    scratch_dir dir;
    const result r = run_tool({"--response", "--rate", "48000", "--low-gain", "6", "--mid-gain", "-6",
                               "--high-gain", "3", "--plot", dir / "chart.svg"});
    ASSERT_EQ(r.code, 0) << r.err;
    double f = 0;
    double low = 0;
    double mid = 0;
    double high = 0;
    double total = 0;
    std::istringstream in(r.out);
    std::string line;
    std::string first;
    // Stops at the first line that holds five numbers, which is the lowest frequency in the table.
    // The line is kept as text so that it can be shown if the check below fails.
    while (first.empty() && std::getline(in, line)) {
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &f, &low, &mid, &high, &total) == 5)
            first = line;
    }
    (void)std::sscanf(first.c_str(), "%lf %lf %lf %lf %lf", &f, &low, &mid, &high, &total);
    EXPECT_NEAR(total, 6.0, 0.3) << first;  // 20 Hz: the low shelf
    const std::string svg = read_file(dir / "chart.svg");
    EXPECT_EQ(svg.compare(0, 4, "<svg"), 0);
    // Checks that the drawing is spread over several lines rather than being an almost empty
    // frame; the labels and curves are counted next.
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n') > 10, true);
    for (const char *label :
         {">low<", ">mid<", ">high<", ">total<", "frequency (Hz)", "level (dB)", ">1k<"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    size_t lines = 0;
    for (size_t p = svg.find("<polyline"); p != std::string::npos; p = svg.find("<polyline", p + 1)) ++lines;
    // One polyline for each of the low, mid and high bands and one for the total. An extra or
    // missing curve would leave the legend texts checked above out of step with the drawing.
    EXPECT_EQ(lines, 4U);
}

// Amplitude of the sine at freq_hz in x (least squares on cos and sin).
double sine_amplitude(const std::vector<int16_t> &x, size_t from, double freq_hz, double rate) {
    // Skips the first `from` samples and converts hertz to radians per sample, the unit the shared
    // helper works in. `from` has to be below the length, because the remaining count is an
    // unsigned difference.
    return support::sine_amplitude(x.data() + from, x.size() - from,
                                   2.0 * 3.14159265358979323846 * freq_hz / rate);
}

// --total-levels: the total response passes through the asked levels at the
// frequencies --print-params names, as --response measures it and as a sine
// file equalized by the tool shows.
TEST(EqCli, TotalLevelsAreReached) {
    // In each row `levels` repeats the gains from the options in the order low, mid, high, with 0
    // where an option is left out. With --total-levels they are targets for the summed response,
    // no longer gains of the separate bands.
    const struct {
        int rate, order;
        std::vector<std::string> settings;
        double levels[3];
    } table[] = {
        {44100, 2, {"--low-gain", "6", "--high-gain", "3"}, {6, 0, 3}},
        {48000, 3, {"--low-gain", "-6", "--mid-gain", "3", "--high-gain", "6"}, {-6, 3, 6}},
        {48000,
         1,
         {"--low-gain", "3", "--mid-gain", "-3", "--high-gain", "3", "--low-freq", "300"},
         {3, -3, 3}},
    };
    for (const auto &t : table) {
        SCOPED_TRACE("order " + std::to_string(t.order) + " at " + std::to_string(t.rate));
        std::vector<std::string> settings = t.settings;
        settings.insert(settings.end(), {"--total-levels", "--order", std::to_string(t.order)});

        std::vector<std::string> args = settings;
        args.insert(args.end(), {"--print-params", "--rate", std::to_string(t.rate)});
        const result printed = run_tool(args);
        ASSERT_EQ(printed.code, 0) << printed.err;
        EXPECT_EQ(printed.err, "");
        std::vector<double> freqs;
        std::istringstream lines(printed.out);
        for (std::string line; std::getline(lines, line);) {
            // Seven characters and the terminating zero, matching the width in "%7s", so a longer
            // word cannot run past the array.
            char band[8];
            double f = 0;
            double asked = 0;
            double reached = 0;
            if (std::sscanf(line.c_str(), "# %7s %lf Hz: asked %lf dB, reached %lf dB", band, &f, &asked,
                            &reached) == 4) {
                // The number of frequencies collected so far is the index of the level being
                // checked, since the push comes afterwards. The comment lines therefore have to
                // appear in the order low, mid, high.
                EXPECT_NEAR(asked, t.levels[freqs.size()], 1e-9) << line;
                // The solver may be off by a hundredth of a decibel, whereas the asked value on
                // the same line must be the option's own value and so gets a far tighter bound.
                EXPECT_NEAR(reached, asked, 0.01) << line;
                freqs.push_back(f);
            }
        }
        ASSERT_EQ(freqs.size(), 3U) << printed.out;
        // Different gains from the plain mode: the bands overlap.
        EXPECT_NE(printed_params(settings, t.rate).midgain, printed_params(t.settings, t.rate).midgain);

        args = settings;
        args.insert(args.end(), {"--response", "--rate", std::to_string(t.rate)});
        const result response = run_tool(args);
        ASSERT_EQ(response.code, 0) << response.err;
        std::istringstream rows(response.out);
        size_t found = 0;
        for (std::string line; std::getline(rows, line);) {
            double f = 0;
            double low = 0;
            double mid = 0;
            double high = 0;
            double total = 0;
            if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &f, &low, &mid, &high, &total) != 5)
                continue;
            for (size_t i = 0; i < 3; ++i) {
                // The frequencies come from two separately printed tables and may be rounded
                // differently, so they are matched within about a twentieth of a hertz. Each row
                // of the response is compared with all three targets.
                if (std::fabs(f - freqs[i]) < 0.051) {
                    ++found;
                    EXPECT_NEAR(total, t.levels[i], 0.1) << line;
                }
            }
        }
        // Every target must be met by exactly one row. A table that leaves out the named
        // frequencies would otherwise skip the level check without a word.
        EXPECT_EQ(found, 3U) << response.out;

        // The third and most direct proof: a sine at each named frequency goes through the real
        // filters in integer arithmetic, rather than through a computed response.
        for (size_t i = 0; i < 3; ++i) {
            scratch_dir dir;
            audio sine;
            sine.rate = t.rate;
            sine.channels = 1;
            // One second of sine with a peak of 4000. Even the largest target of 6 dB only doubles
            // that to about 8000, far from the limit, so clipping cannot falsify the level.
            const double w = 2.0 * 3.14159265358979323846 * freqs[i] / t.rate;
            for (int n = 0; n < t.rate; ++n)
                sine.samples.push_back(static_cast<int16_t>(std::lrint(4000.0 * std::sin(w * n))));
            write_audio(dir / "sine.wav", sine);
            args = settings;
            args.insert(args.end(), {dir / "sine.wav", dir / "out.wav"});
            const result r = run_tool(args);
            ASSERT_EQ(r.code, 0) << r.err;
            const audio out = read_audio(dir / "out.wav");
            ASSERT_EQ(out.samples.size(), sine.samples.size());
            // Past the filters' settling time; the output is aligned with the input.
            const auto from = static_cast<size_t>(t.rate / 2);
            // Both amplitudes are estimated over the same stretch, the second half of the file,
            // and with the same method. The rounding of the test sine and the edges of the window
            // thus affect both sides alike and largely cancel in the ratio.
            const double db = 20.0 * std::log10(sine_amplitude(out.samples, from, freqs[i], t.rate) /
                                                sine_amplitude(sine.samples, from, freqs[i], t.rate));
            EXPECT_NEAR(db, t.levels[i], 0.1) << freqs[i] << " Hz";
        }
    }
}

// Levels no gains can give are reported, and the closest gains still used.
TEST(EqCli, UnreachableTotalLevelsAreReported) {
    // The bands overlap, so a deep cut between two boosts cannot be had with these slopes. The run
    // still succeeds, because an approximate answer is useful as long as the user is told of it.
    const result r = run_tool({"--total-levels", "--low-gain", "6", "--mid-gain", "-6", "--high-gain", "3",
                               "--print-params", "--rate", "44100"});
    ASSERT_EQ(r.code, 0) << r.err;
    expect_one_line_error(
        r, "warning: no band gains put the total at these levels; the closest miss by up to 0.6");
    // The finding is also part of the printed record and not just of stderr, so someone who saves
    // the output keeps it along with the gains.
    EXPECT_NE(r.out.find("cannot all be reached"), std::string::npos) << r.out;
    const result quiet = run_tool({"-q", "--total-levels", "--low-gain", "6", "--mid-gain", "-6",
                                   "--high-gain", "3", "--print-params", "--rate", "44100"});
    EXPECT_EQ(quiet.err, "");
    // -q silences the warning but must not change the result, including the remark in the output
    // that the levels cannot all be reached.
    EXPECT_EQ(quiet.out, r.out);
}

// The chart marks the crossovers and the asked levels, and its level axis
// takes in every curve, however low.
TEST(EqCli, ChartMarksCrossoversAndTargets) {
    scratch_dir dir;
    const result r = run_tool({"--response", "--rate", "48000", "--order", "4", "--total-levels",
                               "--low-gain", "6", "--high-gain", "3", "--plot", dir / "chart.svg"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string svg = read_file(dir / "chart.svg");
    EXPECT_NE(svg.find(">880 Hz<"), std::string::npos);
    EXPECT_NE(svg.find(">5k Hz<"), std::string::npos);
    size_t targets = 0;
    // Counts the marks by their class attribute, moving on one character after each hit. Three are
    // expected, one for each asked level, even though the mid level is left at its default.
    for (size_t p = svg.find("class=\"target\""); p != std::string::npos;
         p = svg.find("class=\"target\"", p + 1))
        ++targets;
    EXPECT_EQ(targets, 3U);
    // The lowest finite value printed must have a labelled grid line at or
    // below it.
    double lowest = 0;
    std::istringstream rows(r.out);
    for (std::string line; std::getline(rows, line);) {
        double v[5];
        // The first column is the frequency and is left out of the minimum. Starting from 0 is
        // enough, since the assertion below demands a value under -60 dB.
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4]) == 5)
            lowest = std::min({lowest, v[1], v[2], v[3], v[4]});
    }
    ASSERT_LT(lowest, -60.0);  // an order-4 low band far above its corner
    // Rounds down to a multiple of 6 after allowing 1 dB of margin, the grid step the axis is
    // expected to use. A lowest value of -70 gives (-71) / 6 = -11.83, floored to -12, so the
    // label looked for is -72.
    const int floor_label = static_cast<int>(std::floor((lowest - 1.0) / 6.0) * 6.0);
    EXPECT_NE(svg.find("text-anchor=\"end\">" + std::to_string(floor_label) + "<"), std::string::npos)
        << floor_label;
}

// Units where people write them give the same record values as the plain
// numbers.
TEST(EqCli, UnitSuffixes) {
    // The suffixes are tried in several mixtures of upper and lower case, with a decimal fraction,
    // with an explicit plus sign and after an equals sign. Each pair must be indistinguishable
    // once it has become a record.
    const struct {
        std::vector<std::string> with_units, plain;
    } table[] = {
        {{"--low-freq", "300Hz"}, {"--low-freq", "300"}},
        {{"--low-freq", "300hz"}, {"--low-freq", "300"}},
        {{"--high-freq", "5kHz"}, {"--high-freq", "5000"}},
        {{"--high-freq", "5KHZ"}, {"--high-freq", "5000"}},
        {{"--high-freq", "5k"}, {"--high-freq", "5000"}},
        {{"--high-freq", "2.5khz"}, {"--high-freq", "2500"}},
        {{"--low-gain", "-3dB"}, {"--low-gain", "-3"}},
        {{"--mid-gain", "4.5DB"}, {"--mid-gain", "4.5"}},
        {{"--high-gain=+6db"}, {"--high-gain", "6"}},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.with_units.front());
        const params a = printed_params(t.with_units, 48000);
        const params b = printed_params(t.plain, 48000);
        // All five values are compared, not just the one the option sets, so a suffix that was
        // read as something else and disturbed another band would show up too.
        EXPECT_EQ(std::tie(a.lowcoef, a.highcoef, a.lowgain, a.midgain, a.highgain),
                  std::tie(b.lowcoef, b.highcoef, b.lowgain, b.midgain, b.highgain));
    }
    // The rate takes them too.
    const result r = run_tool({"--print-params", "--rate", "44.1kHz"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The whole printed text is compared: a rate of 44.1 with a kHz suffix must come out as
    // exactly 44100, with no trace of rounding in the multiplication.
    EXPECT_EQ(r.out, run_tool({"--print-params", "--rate", "44100"}).out);
}

// Every option --help names is suggested for a near miss of it.
TEST(EqCli, EveryOptionHasSuggestions) {
    const std::string help = run_tool({"--help"}).out;
    size_t checked = 0;
    // Walks through the help text and cuts out every word that begins with two hyphens. Setting
    // `at` to end - 2 inside the body makes the next search, which adds 2, start right behind the
    // name, also after the `continue`.
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        size_t end = at + 2;
        while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-'))
            ++end;
        const std::string name = help.substr(at, end - at);
        at = end - 2;
        // Drops a bare "--" and names of one or two letters, for which a doubled last letter is
        // too large a change to demand a suggestion.
        if (name.size() <= 4) continue;
        // For example "--low-gain" becomes "--low-gainn". One inserted letter is about the mildest
        // mistake possible, so the right option has to be the one suggested.
        const std::string typo = name + name.back();  // the last letter typed twice
        const result r = run_tool({typo, "x", "y"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("did you mean " + name + "?"), std::string::npos) << typo << ": " << r.err;
        ++checked;
    }
    // Without a floor on the count, a help text that was empty or laid out differently would let
    // the test pass having checked nothing.
    EXPECT_GT(checked, 20U);
}

// -n equalizes and writes nothing; the clip report and -v still tell what
// happened.
TEST(EqCli, NullOutputAndVerboseSummary) {
    scratch_dir dir;
    audio loud = test_audio(48000, 2, 30000);
    write_audio(dir / "in.wav", loud);
    // A boost of 12 dB multiplies the low band by almost four, which drives the loud test signal
    // over the limit. Both the warning and the summary then have a clip count to report.
    const result r = run_tool({"-n", "-v", "--low-gain", "12", dir / "in.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav"}));
    EXPECT_NE(r.err.find("clipped"), std::string::npos) << r.err;
    const params p = printed_params({"--low-gain", "12"}, 48000);
    // The summary is free text, so only fragments are looked for. The gain comes from
    // printed_params, which ties the summary to the record actually in use.
    for (const std::string &want :
         {dir / "in.wav -> (null)", std::string("lowgain=") + std::to_string(p.lowgain),
          std::string("frames: 30000"), std::string("precision: 16-bit"), std::string("time: ")}) {
        EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
    }
    // The clip count in the summary is the one the warning gives.
    const size_t warn = r.err.find("warning: ");
    const size_t count = r.err.find(" samples clipped", warn);
    ASSERT_NE(count, std::string::npos) << r.err;
    // Takes the word in front of " samples clipped". The space before the number is found by
    // searching backwards from just before the match, and the text between the two spaces is the
    // count: "x.wav: 123 samples clipped" yields "123".
    const std::string clipped =
        r.err.substr(r.err.rfind(' ', count - 1) + 1, count - r.err.rfind(' ', count - 1) - 1);
    EXPECT_NE(r.err.find("clipped: " + clipped + " samples"), std::string::npos) << r.err;

    // A test signal can be measured the same way.
    const result gen = run_tool({"--null", "--test-signal", "noise", "--seconds", "0.5"});
    // The default stderr stays empty here, so with no clipping and no -v a run with --null has
    // nothing to say.
    EXPECT_EQ(gen.code, 0) << gen.err;
    EXPECT_EQ(gen.out + gen.err, "");
}

TEST(EqCli, BadCommandLinesExitWithOne) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 100));
    write_audio(dir / "low.wav", test_audio(8000, 1, 100));
    const std::string in = dir / "in.wav";
    const std::string out = dir / "out.wav";
    // Several rows sit right on a boundary: 22.05k is exactly half of 44100 and is refused, and
    // equal crossovers (2k and 2000) are refused as well as reversed ones. In the row with
    // "--order" directly before the input, the path is taken as the option's value. A gain of 87
    // dB exceeds the range of a 32-bit record value, while 80 dB is accepted elsewhere.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{"--bogus", in, out}, "unknown option '--bogus'"},
        {{"-x", in, out}, "unknown option '-x'"},
        {{in}, "missing OUTPUT"},
        {{}, "missing INPUT"},
        {{in, out, "extra"}, "too many arguments"},
        {{"--order", "0", in, out}, "order must be 1, 2, 3 or 4"},
        {{"--order", "5", in, out}, "order must be 1, 2, 3 or 4"},
        {{"--order", "2.5", in, out}, "order"},
        {{"--order", in, out}, "bad value"},
        {{"--low-freq"}, "needs a value"},
        {{"--low-freq", "abc", in, out}, "bad value 'abc' for --low-freq"},
        {{"--low-freq", "0x10", in, out}, "bad value"},
        {{"--low-freq", "0", in, out}, "low frequency"},
        {{"--low-freq", "-100", in, out}, "low frequency"},
        {{"--high-freq", "22.05k", in, out}, "high frequency"},
        {{"--high-freq", "30k", in, out}, "high frequency"},
        {{"--high-freq", "5k", dir / "low.wav", out},
         dir / "low.wav: high frequency must be between 0 and half the sample rate (4000 Hz at 8000 Hz); "
               "5000 Hz "
               "given"},
        {{"--low-freq", "4k", dir / "low.wav", out},
         "low frequency must be between 0 and half the sample rate"},
        {{"--low-freq", "5k", "--high-freq", "880", in, out}, "low frequency must be below high frequency"},
        {{"--low-freq", "2k", "--high-freq", "2000", in, out}, "below"},
        {{"--low-gain", "87", in, out}, "32 bits"},
        {{"--mid-gain", "inf", in, out}, "bad value"},
        {{"--high-gain", "nan", in, out}, "bad value"},
        {{"--quiet=yes", in, out}, "takes no value"},
        {{"--print-params"}, "needs INPUT or --rate"},
        {{"--response"}, "needs INPUT or --rate"},
        {{"--print-params", "--response", "--rate", "44100"}, "cannot be used together"},
        {{"--plot", dir / "c.svg", in, out}, "--plot needs --response"},
        {{"--response", "--rate", "44100", "--plot", dir / "c.png"}, "SVG"},
        {{"--seconds", "3", in, out}, "--seconds needs --test-signal"},
        {{"--test-signal", "pink", out}, "expected noise or sweep"},
        {{"--test-signal", "noise", "--seconds", "0", out}, "bad value '0' for --seconds"},
        {{"--test-signal", "noise", in, out}, "takes one argument"},
        {{in, "-"}, "needs -t TYPE"},
        {{"--raw", "-", "-"}, "--raw needs --rate and --channels"},
        {{"--raw", "--rate", "44100", "-", "-"}, "--raw needs --rate and --channels"},
        {{"--raw", "--rate", "44100.5", "--channels", "2", "-", "-"}, "bad value"},
        {{"--raw", "--rate", "44100", "--channels", "0", "-", "-"}, "channel count"},
        {{"--rate", "48000", in, out}, "--rate and --channels apply only"},
        {{in, dir / "out.xyz"}, "unknown output format '.xyz'"},
        {{in, dir / "noextension"}, "unknown output format"},
        {{"--low-gian", "3", in, out}, "unknown option '--low-gian' (did you mean --low-gain? see --help)"},
        {{"--respon", "--rate", "44100"}, "did you mean --response?"},
        {{"--High-Freq", "5k", in, out}, "did you mean --high-freq?"},
        {{"-verbose", in, out}, "did you mean --verbose?"},
        {{"--frobnicate", in, out}, "unknown option '--frobnicate' (see --help)"},
        {{"--low-freq", "300 Hz", in, out}, "bad value"},
        {{"--low-freq", "kHz", in, out}, "bad value"},
        {{"--low-freq", "5Hzk", in, out}, "bad value"},
        {{"--low-gain", "3dBdB", in, out}, "bad value"},
        {{"--low-gain", "dB", in, out}, "bad value"},
        {{"-n", in, out}, "with --null there is no OUTPUT"},
        {{"-n"}, "missing INPUT"},
        {{"-n", "--print-params", "--rate", "44100"}, "--null cannot be used with"},
        {{"--bits", "24", "--print-params", in}, "--bits applies only when equalizing to OUTPUT"},
        {{"--response", "--rate", "8000", "--gain", "-3"}, "--gain applies only when equalizing to OUTPUT"},
    };
    for (const auto &t : table) {
        const result r = run_tool(t.args);
        // The joined command line is only for the failure message, since many rows share the same
        // expected text and could not be told apart by it.
        std::string shown;
        for (const auto &a : t.args) shown += a + " ";
        EXPECT_EQ(r.code, 1) << shown << "\n" << r.err;
        // Checks that stderr is one line holding the expected fragment. Together with the empty
        // stdout below, a script that captures the output cannot mistake a complaint for data.
        expect_one_line_error(r, t.message);
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_FALSE(exists(out)) << shown;
    }
    // Neither output, chart nor temporary file may come from a rejected command line, whichever
    // row it was.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "low.wav"}));
}

// Names are used as names: shell and format characters do nothing, and a
// leading '-' works after "--".
TEST(EqCli, PathsAreOnlyPaths) {
    scratch_dir dir;
    // The name combines a space, both kinds of quote, two forms of command substitution and printf
    // conversions. Anything that passed it through a shell would create one of the two marker
    // files; anything that used it as a format string would print garbage or crash.
    const std::string odd = dir / "we ird;$(touch pwned)`touch pwned2`'\"%s%n.wav";
    write_audio(odd, test_audio(44100, 1, 500));
    // A stray "touch" creates its file in the current folder. Moving there first puts the marker
    // files where the checks below look for them, and it allows an output name that begins with a
    // hyphen, which a path with a folder in front would hide.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    const result r = run_tool({"--", odd, "-out put %n.flac"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_audio(dir / "-out put %n.flac").frames(), 500);
    EXPECT_FALSE(exists(dir / "pwned"));
    EXPECT_FALSE(exists(dir / "pwned2"));
    const result missing = run_tool({dir / "%s%s%s%n.wav", dir / "x.wav"});
    EXPECT_EQ(missing.code, 2);
    // The same test for an error message: the percent signs have to come out unchanged in the text
    // that reports the missing file.
    expect_one_line_error(missing, dir / "%s%s%s%n.wav: cannot open");
    // The working directory belongs to the whole process, so it is moved out of the scratch folder
    // again before other tests run and before the folder goes out of use.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(EqCli, HelpAndVersion) {
    const result help = run_tool({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: tolvane-eq"), std::string::npos);
    EXPECT_EQ(run_tool({"-h"}).out, help.out);
    const result version = run_tool({"--version"});
    EXPECT_EQ(version.code, 0);
    // Compares only the beginning: 11 characters of "tolvane-eq " and the length of the library's
    // version string. More text may follow on the same or later lines.
    EXPECT_EQ(version.out.compare(0, 11 + std::strlen(TOLVANE_VERSION_STRING),
                                  std::string("tolvane-eq ") + TOLVANE_VERSION_STRING),
              0)
        << version.out;
}

TEST(EqCli, BadInputsExitWithTwo) {
    scratch_dir dir;
    const audio good = test_audio(44100, 2, 20000);
    write_audio(dir / "good.wav", good);
    write_audio(dir / "good.flac", good, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string wav = read_file(dir / "good.wav");
    const std::string flac = read_file(dir / "good.flac");
    write_file(dir / "text.wav", "this is not audio\n");
    write_file(dir / "empty.wav", "");
    write_file(dir / "cut.wav", wav.substr(0, wav.size() / 2));
    // The header of a plain PCM WAV takes 44 bytes, so 30 bytes end in the middle of the format
    // chunk. That differs from cut.wav, which has a full header and too little audio and is
    // reported as truncated.
    write_file(dir / "header-only.wav", wav.substr(0, 30));
    write_file(dir / "cut.flac", flac.substr(0, flac.size() / 2));
    mkdir((dir / "folder.wav").c_str(), 0755);
    // Missing files and folders are reported with the system's own wording, while unreadable
    // content gets the tool's. For cut.flac only the file name is demanded, not a particular
    // reason.
    const struct {
        const char *name;
        const char *message;
    } table[] = {
        {"missing.wav", "No such file or directory"},
        {"folder.wav", "Is a directory"},
        {"text.wav", "not an audio file"},
        {"empty.wav", "not an audio file"},
        {"header-only.wav", "not an audio file"},
        {"cut.wav", "truncated"},
        {"cut.flac", "cut.flac: "},
    };
    for (const auto &t : table) {
        const result r = run_tool({dir / t.name, dir / "out.wav"});
        EXPECT_EQ(r.code, 2) << t.name;
        expect_one_line_error(r, dir / t.name);
        expect_one_line_error(r, t.message);
        EXPECT_FALSE(exists(dir / "out.wav")) << t.name;
    }
    // Counts the seven files and the folder set up above. missing.wav was not created by the
    // failed attempt to read it, and no partial output remains.
    EXPECT_EQ(dir.entries().size(), 8U);  // nothing left behind

    // Unreadable: permission bits stop only an unprivileged user.
    write_audio(dir / "secret.wav", good);
    chmod((dir / "secret.wav").c_str(), 0);
    how h;
    h.unprivileged = true;
    // The other user must be able to create files in the folder. Otherwise the run could fail on
    // the output, and the test would no longer show that it is the input which is refused.
    chmod(dir.path.c_str(), 0777);
    const result r = run_tool({dir / "secret.wav", dir / "out.wav"}, h);
    // 126 and 127 are the customary codes for a program that could not be run or found. They are
    // taken to mean that the tool did not start as that user, in which case there is nothing to
    // check.
    if (r.code != 126 && r.code != 127) {
        EXPECT_EQ(r.code, 2);
        expect_one_line_error(r, dir / "secret.wav: cannot open: Permission denied");
        EXPECT_FALSE(exists(dir / "out.wav"));
    }
}

// ------------------------------------------------------------ atomic write

// Checks the tool failed cleanly: exit 2, one line naming OUTPUT, OUTPUT
// as it was before, INPUT intact, and no temporary file left in `folder`.
void expect_clean_failure(const result &r, const std::string &input, const std::string &input_bytes,
                          const std::string &output, bool output_existed, const std::string &output_bytes,
                          const std::string &folder, const std::vector<std::string> &folder_before,
                          const char *reason) {
    EXPECT_EQ(r.code, 2) << r.err;
    expect_one_line_error(r, output + ": ");
    expect_one_line_error(r, reason);
    // Reading the input back matters most for in-place runs, where input and output are the same
    // path and a failed write could have destroyed the only copy.
    EXPECT_EQ(read_file(input), input_bytes);
    EXPECT_EQ(exists(output), output_existed);
    if (output_existed) EXPECT_EQ(read_file(output), output_bytes);
    std::vector<std::string> now;
    // Lists the folder directly because it may be a mount or a subfolder of the scratch folder.
    // The order of readdir is not defined, so the names are sorted, and `folder_before` has to be
    // sorted in the same way.
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") now.push_back(n);
        }
        closedir(d);
    }
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, folder_before);
}

// A write that fails part way (a file-size limit) leaves OUTPUT as it was,
// whether it is new, an existing file or INPUT itself, and leaves nothing
// else behind.
TEST(EqCliAtomic, FailedWriteLeavesOutputAsItWas) {
    const struct {
        const char *name;
        const char *output;    // relative to the scratch folder
        const char *existing;  // OUTPUT's bytes before, or null when absent
    } table[] = {
        {"new output", "out.wav", nullptr},
        {"existing output", "out.wav", "precious"},
        {"in place", "in.wav", nullptr},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        scratch_dir dir;
        // 50000 stereo frames take about 200 kB, three times the 64 KiB limit set below. The write
        // therefore fails well into the audio and not on the header.
        write_audio(dir / "in.wav", test_audio(44100, 2, 50000));
        const std::string before = read_file(dir / "in.wav");
        // In place, the output exists from the start with the input's bytes, although the table
        // gives no `existing` text for it. Both arguments of the check below are derived from this
        // flag.
        const bool in_place = std::string(t.output) == "in.wav";
        if (t.existing) write_file(dir / t.output, t.existing);
        // Listed after the old output has been created, so the expected listing contains it in the
        // one case and lacks it in the other.
        const auto entries = dir.entries();
        how h;
        h.file_size_limit = 64L * 1024;
        const result r = run_tool({dir / "in.wav", dir / t.output}, h);
        // The expected content is chosen in three steps: the input's bytes for an in-place run,
        // the old text where there was one, and otherwise an empty string, which is not looked at
        // because the output must not exist.
        expect_clean_failure(r, dir / "in.wav", before, dir / t.output, in_place || t.existing,
                             in_place     ? before
                             : t.existing ? t.existing
                                          : "",
                             dir.path, entries, "File too large");
    }
}

TEST(EqCliAtomic, InPlaceRewriteReplacesInput) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 50000);
    write_audio(dir / "in.wav", in);
    // An unusual mode is set on purpose. Replacing the file through a new temporary one would
    // normally give it the default mode for new files, so the tool has to carry the permissions
    // over itself.
    chmod((dir / "in.wav").c_str(), 0640);
    const result r = run_tool({"--low-gain", "-4", dir / "in.wav", dir / "in.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(read_audio(dir / "in.wav").samples ==
                library_output(in, printed_params({"--low-gain", "-4"}, 44100), 2));
    struct stat st {};
    stat((dir / "in.wav").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640U);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav"}));
}

TEST(EqCliAtomic, FullDisk) {
    scratch_dir dir;
    // A small file system of its own makes "disk full" repeatable without touching the real disk.
    // Mounting needs privileges or user namespaces, so the test is skipped where that is refused.
    if (!private_tmpfs(dir / "small", "size=64k", 0)) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string in = dir / "small/in.wav";
    write_audio(in, test_audio(44100, 2, 10000));  // 40 kB: no room for a second copy
    const std::string before = read_file(in);
    // Runs in place first and then with a new FLAC output. Even the compressed version needs more
    // than the roughly 24 kB that are left beside the input, so both runs hit the same error.
    for (const std::string &out : {in, dir / "small/out.flac"}) {
        SCOPED_TRACE(out);
        const bool same = out == in;
        const result r = run_tool({in, out});
        expect_clean_failure(r, in, before, out, same, before, dir / "small", {"in.wav"},
                             "No space left on device");
    }
}

TEST(EqCliAtomic, UnwritableFolder) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 1000));
    const std::string before = read_file(dir / "in.wav");
    // Counts the ways of making a folder unwritable that could really be tried. Each depends on
    // the privileges of the test run, and the last check refuses a pass in which none was
    // available.
    int tried = 0;

    // Permission bits do not stop root, so as root the tool runs as nobody.
    mkdir((dir / "locked").c_str(), 0755);
    // The mode given to mkdir is reduced by the umask, so it is set again explicitly. The input is
    // made readable for everybody for the same reason: only the folder may stand in the way.
    chmod((dir / "locked").c_str(), 0555);
    chmod((dir / "in.wav").c_str(), 0644);
    how h;
    h.unprivileged = true;
    result r = run_tool({dir / "in.wav", dir / "locked/out.wav"}, h);
    if (r.code != 126 && r.code != 127) {
        ++tried;
        expect_clean_failure(r, dir / "in.wav", before, dir / "locked/out.wav", false, "", dir / "locked", {},
                             "Permission denied");
    }

    // A read-only mount stops root as well, so this case covers the test runs in which permission
    // bits mean nothing.
    if (private_tmpfs(dir / "readonly", "size=64k", MS_RDONLY)) {
        ++tried;
        r = run_tool({dir / "in.wav", dir / "readonly/out.wav"});
        expect_clean_failure(r, dir / "in.wav", before, dir / "readonly/out.wav", false, "", dir / "readonly",
                             {}, "Read-only file system");
    }

    // Taken only now, because the folders for the two cases above have become part of the listing
    // by this point.
    const auto entries = dir.entries();
    r = run_tool({dir / "in.wav", dir / "missing/out.wav"});
    expect_clean_failure(r, dir / "in.wav", before, dir / "missing/out.wav", false, "", dir.path, entries,
                         "No such file or directory");
    EXPECT_GT(tried, 0) << "no way to make a folder unwritable for the tool";
}

TEST(EqCliAtomic, OutputThatIsNotAFile) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 1000));
    mkdir((dir / "out.wav").c_str(), 0755);
    result r = run_tool({dir / "in.wav", dir / "out.wav"});
    EXPECT_EQ(r.code, 2);
    expect_one_line_error(r, "Is a directory");
    // Opening a named pipe for writing waits until somebody reads it, and nobody does here. The
    // tool must recognise the pipe and refuse it; if it simply opened it, the test would hang.
    mkfifo((dir / "fifo.wav").c_str(), 0644);
    r = run_tool({dir / "in.wav", dir / "fifo.wav"});
    EXPECT_EQ(r.code, 2);
    expect_one_line_error(r, "not a regular file");
}

// ------------------------------------------------------------ FLAC input

// Runs a peer decoder through the shell; stderr is dropped.
result run_peer(const std::string &command) {
    result r;
    FILE *p = popen((command + " 2>/dev/null").c_str(), "r");  // NOLINT(cert-env33-c): a fixed command line
    if (!p) return r;
    char buf[65536];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // pclose waits for the shell and returns its status in the form of waitpid, so it is taken
    // apart in the same way as in run_pipeline, with 128 standing for death by a signal.
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return r;
}

bool have_program(const char *name) { return run_peer(std::string("command -v ") + name).code == 0; }

struct flac_format {
    int rate = 44100, channels = 1, bits = 16;
};

// Full-range samples for `bits`, extremes and silence mixed in.
std::vector<int32_t> flac_samples(const flac_format &f, long frames, unsigned seed = 3) {
    std::mt19937 rng(seed);
    // Computed in 64 bits, because for 32-bit samples the intermediate 2 * top + 2 is 4294967296
    // and would overflow an int. For 16 bits `top` is 32767, for 4 bits it is 7.
    const int64_t top = (int64_t{1} << (f.bits - 1)) - 1;
    std::vector<int32_t> s(static_cast<size_t>(frames) * f.channels);
    for (auto &v : s) {
        // One sample in sixteen becomes the minimum, one the maximum and one zero; the rest are
        // spread over the whole range. The extremes are where a wrong shift or sign extension
        // shows. The generator is seeded, so a call with the same arguments gives the same
        // samples.
        switch (rng() % 16) {
            case 0: v = static_cast<int32_t>(-top - 1); break;
            case 1: v = static_cast<int32_t>(top); break;
            case 2: v = 0; break;
            // The remainder lies between 0 and 2 * top + 1, and taking off top + 1 moves it to the
            // range from -top - 1 to top. It is made signed before the subtraction, since an
            // unsigned value would wrap instead of going negative.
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
    // Short blocks give even small inputs several FLAC frames: 5000 samples per channel make five.
    // The tests that damage or join streams rely on there being frames before and after the spot
    // in question.
    FLAC__stream_encoder_set_blocksize(e, 1152);
    FLAC__stream_encoder_set_streamable_subset(e, false);  // 15 bits and the like
    EXPECT_EQ(FLAC__stream_encoder_init_file(e, path.c_str(), nullptr, nullptr),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    const auto frames = static_cast<unsigned>(samples.size() / static_cast<size_t>(f.channels));
    // An empty input skips the encoding call and goes straight to finish, which leaves a file with
    // a header and no frames. One of the tests needs precisely that.
    EXPECT_TRUE(frames == 0 || FLAC__stream_encoder_process_interleaved(e, samples.data(), frames));
    // Finishing writes the last partial block and then goes back to fill in the length and the MD5
    // signature in the header. The file may be read only after this, which is why the bytes are
    // fetched last.
    EXPECT_TRUE(FLAC__stream_encoder_finish(e));
    FLAC__stream_encoder_delete(e);
    return read_file(path);
}

// Offset of the first audio frame: past "fLaC" and the metadata blocks.
size_t first_frame_offset(const std::string &flac) {
    // Each metadata block starts with a byte whose top bit marks the last block, then a 24-bit
    // big-endian length that does not include these four bytes. A stream holding just STREAMINFO
    // of 34 bytes gives 4 + 4 + 34 = 42. The input must begin with the marker and have a block
    // flagged as last, or the walk runs off the end.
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
    // The 8 covers the marker and the block header. Byte 13 of STREAMINFO shares its upper four
    // bits with the sample size, so only the lower half is replaced; the remaining 32 bits follow
    // in big-endian order. For 3000, which is 0xBB8, the last two bytes become 0x0B and 0xB8.
    const size_t at = 8 + 13;
    flac[at] = static_cast<char>((static_cast<unsigned char>(flac[at]) & 0xF0) | ((n >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) flac[at + 1 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
}

// The 16-bit sample the tool must make of a `bits`-bit one: the rule for
// every high-precision input (scale to 16 bits, round to nearest even).
int16_t expected_16(int64_t v, int bits) {
    // Narrow samples are scaled up without loss: a 4-bit 7 becomes 7 * 4096 = 28672. Multiplying
    // avoids shifting a negative number to the left.
    if (bits <= 16) return static_cast<int16_t>(v * (int64_t{1} << (16 - bits)));
    // Relies on the default rounding mode, in which ties go to the even neighbour. A 24-bit 384 is
    // 1.5 steps and becomes 2, while 640 is 2.5 steps and becomes 2 as well.
    const double r = std::nearbyint(std::ldexp(static_cast<double>(v), 16 - bits));
    // Only the top can overflow: the largest 24-bit value, 8388607, is 32767.996 steps and rounds
    // to 32768. The most negative value lands exactly on -32768, so it needs no lower bound.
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
std::vector<int32_t> flac_d_samples(const std::string &path, int bits, int *code = nullptr) {
    const result r =
        run_peer("flac -d -s -c --force-raw-format --endian=little --sign=signed '" + path + "'");
    if (code) *code = r.code;
    // Bytes per sample, rounded up. The values come back correctly only for depths of whole bytes,
    // so callers compare the samples just for 8, 16, 24 and 32 bits.
    const int width = (bits + 7) / 8;
    std::vector<int32_t> s;
    for (size_t i = 0; i + width <= r.out.size(); i += width) {
        uint32_t u = 0;
        for (int b = 0; b < width; ++b)
            u |= static_cast<uint32_t>(static_cast<unsigned char>(r.out[i + b])) << (8 * b);
        // Moves the sample's sign bit up to bit 31 and lets the signed shift back copy it
        // downwards. With three bytes the shift is 8, so 0xFFFFFF turns into 0xFFFFFF00 and then
        // into -1. With four bytes it is 0.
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
        // memcpy avoids reading an int through a pointer that may not be aligned. The bytes are
        // taken in the machine's own order, so the little-endian format asked for above matches
        // little-endian hosts.
        std::memcpy(&v, r.out.data() + i, 4);
        s.push_back(v >> (32 - bits));
    }
    return s;
}

// Shared by the run and its reference. The order of 3 is repeated as a plain number where
// expect_equalized calls the library, so the two have to be changed together.
std::vector<std::string> flac_settings() { return {"--order", "3", "--low-gain", "4", "--high-gain", "-5"}; }

// The stderr lines that are not about the level or the precision (those
// are checked elsewhere).
std::vector<std::string> input_notes(const std::string &err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the two kinds of message that depend on the samples or the bit depth. What remains
        // can be compared with a fixed list, whatever the level of the random test data.
        if (line.find(" clipped ") == std::string::npos &&
            line.find("at 16-bit precision") == std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// Runs the tool with flac_settings() and checks the output is the library's
// output for `want`, and that stderr holds the notes given, one line each.
void expect_equalized(const std::string &in, const std::string &out, const audio &want,
                      const std::vector<std::string> &notes) {
    std::vector<std::string> args = flac_settings();
    args.insert(args.end(), {in, out});
    const result r = run_tool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = input_notes(r.err);
    // Asserted so that lines[i] exists for every expected note. On failure it leaves only this
    // helper, and the calling test goes on with its next statement.
    ASSERT_EQ(lines.size(), notes.size()) << r.err;
    for (size_t i = 0; i < notes.size(); ++i) {
        // Compares a prefix of 14 fixed characters, twelve of "tolvane-eq: " and two of ": ", plus
        // the path and the note. A line may go on after the note, for instance with a byte count.
        EXPECT_EQ(
            lines[i].compare(0, 14 + in.size() + notes[i].size(), "tolvane-eq: " + in + ": " + notes[i]), 0)
            << lines[i];
    }
    const audio got = read_audio(out);
    EXPECT_EQ(got.rate, want.rate);
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.frames(), want.frames());
    // `want` is the decoded input at 16 bits, before equalizing. A mistake in decoding, in the
    // conversion to 16 bits or in the choice of rate would each change this result.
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
        // The raw output of the flac program has whole-byte samples only, so depths such as 12 and
        // 20 are left to the other decoder. These checks are about the test file itself: they
        // prove that the encoder stored the intended samples before the tool is judged by them.
        if (flac_d && f.bits % 8 == 0) EXPECT_TRUE(flac_d_samples(dir / "in.flac", f.bits) == samples);
        if (ffmpeg && f.bits <= 24) EXPECT_TRUE(ffmpeg_samples(dir / "in.flac", f.bits) == samples);
        // No notes are expected, because a complete stream needs no comment apart from its
        // precision and level, and lines about those have been filtered out.
        expect_equalized(dir / "in.flac", dir / "out.wav", expected_audio(f, samples), {});
    }
}

// Rounding at and around half a step, at 20, 24 and 32 bits, with the
// clip at the top.
TEST(EqCliFlac, HighBitDepthsRoundToNearest) {
    for (int bits : {20, 24, 32}) {
        // One 16-bit step in units of the source: 16 at 20 bits, 256 at 24 bits and 65536 at 32
        // bits. All other values are built from it, so the same cases are tested at each depth.
        const int64_t step = int64_t{1} << (bits - 16);
        const int64_t top = (int64_t{1} << (bits - 1)) - 1;
        std::vector<int32_t> samples;
        // Even and odd multiples are both present, so ties are seen going down and up: half a step
        // above 0 goes to 0, but half a step above 3 goes to 4. The negative bases would expose
        // code that rounds by adding a half and truncating.
        for (int64_t base : {int64_t{0}, step, 3 * step, -step, -4 * step}) {
            for (int64_t d : {-step / 2 - 1, -step / 2, -step / 2 + 1, step / 2 - 1, step / 2, step / 2 + 1})
                samples.push_back(static_cast<int32_t>(base + d));
        }
        samples.push_back(static_cast<int32_t>(top));
        // Half a step below the top is 32767.496 steps at 24 bits and still rounds to 32767 by
        // itself, whereas the top value before it only gets there by clipping.
        samples.push_back(static_cast<int32_t>(top - step / 2));
        samples.push_back(static_cast<int32_t>(-top - 1));
        const flac_format f{44100, 1, bits};
        scratch_dir dir;
        encode_flac(dir / "in.flac", f, samples);
        // --order 1 with flat gains still equalizes, so compare through the
        // library rather than with the samples themselves.
        expect_equalized(dir / "in.flac", dir / "out.wav", expected_audio(f, samples), {});
        // The helper that supplies the reference is checked against fixed numbers. Otherwise an
        // error in the rule made by both the helper and the tool would go unnoticed.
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
    // A total of 0 is FLAC's way of saying that the length is unknown, so it must not cause a
    // note. Too small a total is only remarked on, as all the audio is there; too large a total
    // means that audio is missing, and the run is refused.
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
        // The peer decodes all 10000 frames whatever the header claims, which confirms that the
        // patch touched the header alone and left the frames intact.
        if (peer) EXPECT_EQ(flac_d_samples(dir / "in.flac", 16).size(), samples.size());
        if (t.code == 0) {
            std::vector<std::string> notes;
            if (t.message) notes.emplace_back(t.message);
            expect_equalized(dir / "in.flac", dir / "out.wav", expected_audio(f, samples), notes);
        } else {
            // Run without the shared settings and without --allow-truncated, so the missing frames
            // have to end the run. Like every refusal, it must not leave an output behind.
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
    // The letter x cannot be taken for the start of a frame, as a frame's sync code begins with a
    // byte of all ones. The decoder has to skip all thousand bytes.
    const std::string junk(1000, 'x');
    // Two kinds of damage are combined: leading bytes that do not belong, and metadata that is
    // missing in part or whole. With no header left, the rate, channel count and sample size must
    // come from the frame headers. The tag in front is built with an explicit length because it
    // contains zero bytes, which would end an ordinary string literal early.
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
        // Every variant contains the same complete set of frames, so all of them share one
        // expected result and differ only in the note.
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
    // STREAMINFO's MD5 starts at its byte 18, after the block and frame sizes (10 bytes) and the
    // packed rate, format and length (8 bytes). XOR with a value other than zero is sure to change
    // the byte, whatever it was.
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
        // The first section has 5000 frames, which is the position named in the messages. Frames
        // are counted from zero, so number 5000 is the first one of the second section.
        const std::string a = encode_flac(dir / "a.flac", t.first, flac_samples(t.first, 5000));
        const std::string b = encode_flac(dir / "b.flac", t.second, flac_samples(t.second, 3000, 9));
        // The second stream is appended without its marker and metadata. The result is a single
        // stream whose frame headers change part way, so the change can be found only by looking
        // at the frames.
        write_file(dir / "in.flac", a + b.substr(first_frame_offset(b)));
        // Quiet: the error must be the only line, with no note on precision.
        const result r = run_tool({"-q", dir / "in.flac", dir / "out.wav"});
        EXPECT_EQ(r.code, 2);
        expect_one_line_error(r, dir / "in.flac: " + t.message);
        EXPECT_FALSE(exists(dir / "out.wav"));
        if (t.first.rate != t.second.rate && have_program("flac")) {
            int code = 0;
            // Called for the exit code alone; the samples are discarded, so it does not matter
            // that the depth given may not fit the file.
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
    // The rate takes bytes 10 and 11 of STREAMINFO and the upper half of byte 12. 48000 is
    // 0x0BB80, giving 0x0B, 0xB8 and an upper half of 0. The lower half of byte 12 belongs to the
    // channel count and sample size and has to be kept, or the header would contradict the frames
    // in more than the rate.
    bytes[8 + 10] = static_cast<char>(rate >> 12);
    bytes[8 + 11] = static_cast<char>((rate >> 4) & 0xFF);
    bytes[8 + 12] =
        static_cast<char>(((rate & 0x0F) << 4) | (static_cast<unsigned char>(bytes[8 + 12]) & 0x0F));
    write_file(dir / "in.flac", bytes);
    const result r = run_tool({dir / "in.flac", dir / "out.wav"});
    EXPECT_EQ(r.code, 2);
    expect_one_line_error(
        r, dir / "in.flac: the header gives a sample rate of 48000 Hz but the first frame 44100 Hz");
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
    // Flips one bit half way through the audio. Frames carry checksums, so the change is noticed,
    // and being in the middle it leaves good frames in front for the recovery below.
    damaged[first_frame_offset(good) + (good.size() - first_frame_offset(good)) / 2] ^= 0x10;
    write_file(dir / "damaged.flac", damaged);
    result r = run_tool({dir / "damaged.flac", dir / "out.wav"});
    EXPECT_EQ(r.code, 2);
    expect_one_line_error(r, dir / "damaged.flac: cannot decode: ");
    expect_one_line_error(r, "--allow-truncated");
    EXPECT_FALSE(exists(dir / "out.wav"));
    // Recovered, the output ends where the damage starts.
    r = run_tool({"--allow-truncated", dir / "damaged.flac", dir / "out.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + dir / "damaged.flac: cannot decode: "), std::string::npos) << r.err;
    const audio recovered = read_audio(dir / "out.wav");
    // How many frames survive depends on where the block boundaries fall, so only the bounds are
    // checked: something was saved, but not everything.
    EXPECT_GT(recovered.frames(), 0);
    EXPECT_LT(recovered.frames(), 8000);
    audio head = expected_audio(f, samples);
    // The reference is the input cut to the recovered length and then equalized, not the full
    // output cut afterwards. The tail of the filters is flushed at the cut, which is what the tool
    // does when its input stops there.
    head.samples.resize(recovered.samples.size());
    EXPECT_TRUE(recovered.samples == library_output(head, printed_params({}, f.rate), 2));
    unlink((dir / "out.wav").c_str());

    // An ID3v1 tag is a fixed 128 bytes: the three letters and 125 more. Nothing in it is audio,
    // so it earns a note and not an error.
    write_file(dir / "tagged.flac", good + "TAG" + std::string(125, ' '));
    expect_equalized(dir / "tagged.flac", dir / "out.wav", expected_audio(f, samples),
                     {"ignored what follows the last frame"});

    encode_flac(dir / "empty.flac", f, {});
    // A stream without frames is valid, and the output must still be a proper file that reports
    // zero frames.
    r = run_tool({dir / "empty.flac", dir / "out.wav"});
    EXPECT_EQ(r.code, 0) << r.err;
    expect_one_line_error(r, dir / "empty.flac: the input holds no audio");
    EXPECT_EQ(read_audio(dir / "out.wav").frames(), 0);
}

// A WAV or AIFF header whose data size cannot be right is refused, not read
// as an empty or shorter file; a file that really holds no audio gives exit 0
// and a note.
TEST(EqCliLength, DataSizeInTheHeader) {
    scratch_dir dir;
    write_audio(dir / "good.wav", test_audio(8000, 1, 800));
    write_audio(dir / "good.aiff", test_audio(8000, 1, 800), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const std::string wav = read_file(dir / "good.wav");
    const std::string aiff = read_file(dir / "good.aiff");
    // The chunk names serve as anchors for patching. In both formats a chunk begins with a
    // four-letter name and a four-byte size, hence the offset of 4 below; WAV stores the size
    // little-endian and AIFF big-endian.
    const size_t data = wav.find("data");
    const size_t ssnd = aiff.find("SSND");
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(ssnd, std::string::npos);
    const auto wav_size = [&](uint32_t n) {
        std::string b = wav;
        for (int i = 0; i < 4; ++i) b[data + 4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return b;
    };
    // The SSND size counts 8 bytes of offset and block size before the audio.
    const auto aiff_size = [&](uint32_t n) {
        std::string b = aiff;
        for (int i = 0; i < 4; ++i) b[ssnd + 4 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
        return b;
    };
    const auto aiff_frames = [&](uint32_t n) {  // COMM's frame count
        std::string b = aiff;
        const size_t comm = aiff.find("COMM");
        // The frame count follows the chunk's name, its size and a two-byte channel count, which
        // places it 10 bytes after the name.
        for (int i = 0; i < 4; ++i) b[comm + 10 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
        return b;
    };
    // The good files hold 800 mono frames, or 1600 bytes. Halving the WAV size to 800 bytes leaves
    // 400 frames and unread data behind them. For AIFF the same half is 808, as 8 bytes of offset
    // and block size are counted in, and the file is cut to match. A size of 1 is less than the 2
    // bytes of one frame.
    const struct {
        const char *name;
        std::string bytes;
        int code;
        const char *message;  // the error, or on success the one note
        long frames;          // in OUTPUT, on success
        bool peer_refuses;
    } table[] = {
        {"size-cut.wav", wav.substr(0, data + 6), 2, "the header is cut short before the audio data", 0,
         true},
        {"size-zero.wav", wav_size(0), 2, "the header's data size is 0 but data follows it", 0, false},
        {"size-one.wav", wav_size(1), 2, "the header's data size (1 byte) holds no whole frame", 0, false},
        {"empty.wav", wav_size(0).substr(0, data + 8), 0, "the input holds no audio", 0, false},
        {"size-half.wav", wav_size(800), 0,
         "bytes after the audio data are not part of the format; they were not read", 400, false},
        {"ssnd-half.aiff", aiff_size(808).substr(0, ssnd + 816), 2,
         "the file is truncated: its header promises 800 frames but only 400 are there", 0, false},
        {"ssnd-empty.aiff", aiff_size(8).substr(0, ssnd + 16), 2,
         "the file is truncated: its header promises 800 frames but only 0 are there", 0, false},
        {"ssnd-placeholder.aiff", aiff_size(0), 0, nullptr, 800, false},  // a writer that could not seek back
        {"comm-short.aiff", aiff_frames(400), 0,
         "the sound data holds 800 frames, more than the 400 its header gives; all of them were read", 800,
         false},
    };
    const bool peer = have_program("ffmpeg");
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        write_file(dir / t.name, t.bytes);
        if (peer && t.peer_refuses) {
            EXPECT_NE(run_peer("ffmpeg -v quiet -i '" + dir / t.name + "' -f s16le -").code, 0);
        }
        // The files are at 8000 Hz, where the default high crossover of 5000 Hz would lie above
        // half the rate and produce a note of its own. Setting it to 3k keeps stderr down to the
        // line under test.
        const result r = run_tool({"--high-freq", "3k", dir / t.name, dir / "out.wav"});
        EXPECT_EQ(r.code, t.code) << r.err;
        if (t.code != 0) {
            expect_one_line_error(r, dir / t.name + ": " + t.message);
        } else if (t.message) {
            EXPECT_EQ(input_notes(r.err),
                      std::vector<std::string>{"tolvane-eq: " + dir / t.name + ": " + t.message});
        } else {
            EXPECT_TRUE(input_notes(r.err).empty()) << r.err;
        }
        EXPECT_EQ(exists(dir / "out.wav"), t.code == 0);
        if (t.code == 0) EXPECT_EQ(read_audio(dir / "out.wav").frames(), t.frames);
        // The output is removed after every row, or the check for its existence would see the file
        // of an earlier successful row.
        unlink((dir / "out.wav").c_str());
    }
}

}  // namespace

// ------------------------------------------------------------ precision and level

// 24-bit values as a 32-bit int, a float and a double see them.
void write_24_bit_values(const std::string &path, const std::vector<int32_t> &v, int format) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> d;
    // Division by 2^23 maps the 24-bit range onto -1 to just under 1. It is exact in a double and
    // still exact when stored as a 32-bit float, whose significand has 24 bits.
    for (int32_t x : v) d.push_back(x / 8388608.0);
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24) {
        std::vector<int> shifted;
        // libsndfile's integer interface expects samples aligned to the top of an int and keeps
        // the upper 24 bits. The shift is done unsigned because the values may be negative.
        for (int32_t x : v) shifted.push_back(static_cast<int>(static_cast<uint32_t>(x) << 8));
        sf_writef_int(f, shifted.data(), static_cast<sf_count_t>(v.size()));
    } else {
        sf_writef_double(f, d.data(), static_cast<sf_count_t>(d.size()));
    }
    sf_close(f);
}

// Every input with more than 16 bits is rounded to nearest, ties to even:
// no type is truncated, so there is no DC offset of half a step.
TEST(EqCliPrecision, MoreThan16BitsAreRoundedToNearest) {
    // One 16-bit step is 256 here. 128 is exactly half and goes to 0, 384 is 1.5 and goes to 2,
    // 640 is 2.5 and also goes to 2, and 100000 is 390.625 and goes to 391. The negative values
    // mirror them, which plain truncation or rounding upwards would not do.
    const struct {
        int32_t in;
        int16_t out;
    } values[] = {
        {64, 0},   {128, 0},      {192, 1},        {255, 1},         {-64, 0},
        {-128, 0}, {-192, -1},    {384, 2},        {640, 2},         {-384, -2},
        {256, 1},  {100000, 391}, {-100000, -391}, {8388607, 32767}, {-8388608, -32768},
    };
    std::vector<int32_t> in;
    // The reference starts from samples rounded by hand in the table, so the library never sees
    // the wide values and all three input formats share one expected output.
    audio want_in{44100, 1, 0, {}};
    for (const auto &v : values) {
        in.push_back(v.in);
        want_in.samples.push_back(v.out);
    }
    const std::vector<std::string> settings = {"--order", "1", "--low-gain", "3"};
    const auto want = library_output(want_in, printed_params(settings, 44100), 1);
    const struct {
        int subtype;
        const char *kind;
    } formats[] = {
        {SF_FORMAT_PCM_24, "24-bit"}, {SF_FORMAT_FLOAT, "32-bit float"}, {SF_FORMAT_DOUBLE, "64-bit float"}};
    for (const auto &f : formats) {
        SCOPED_TRACE(f.kind);
        scratch_dir dir;
        write_24_bit_values(dir / "in.wav", in, SF_FORMAT_WAV | f.subtype);
        std::vector<std::string> args = settings;
        args.insert(args.end(), {dir / "in.wav", dir / "out.wav"});
        const result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_audio(dir / "out.wav").samples, want);
        // Said once. The top value clips when rounded, and both ends reach
        // the equalizer's limit.
        EXPECT_EQ(
            r.err,
            "tolvane-eq: " + dir / "in.wav" + ": " + f.kind +
                " samples equalized at 16-bit precision (rounded to nearest)\n"
                "tolvane-eq: warning: " +
                dir / "in.wav" +
                ": 3 samples clipped (1 converting to 16 bits, 2 at the equalizer's +-32700 limit); make "
                "headroom with --gain, e.g. --gain -6\n");
    }
}

// A file built to clip a known number of samples: the count is exact, on
// one line after the run, and --gain makes the headroom it suggests.
TEST(EqCliPrecision, ClippedSamplesAreCounted) {
    scratch_dir dir;
    audio quiet = test_audio(44100, 1, 1000, 3);
    // Halving keeps every ordinary sample far from the limit even after filtering. Only the values
    // placed on purpose can clip, which makes an exact count possible.
    for (auto &s : quiet.samples) s = static_cast<int16_t>(s / 2);  // within +-16384
    audio loud = quiet;
    // All ten values lie beyond 32700, and the last two by just one, so a limit that was off by
    // one would change the count. They are set 100 samples apart, and the last lands at index 907
    // of 1000.
    const int16_t extremes[] = {32767, 32767, 32767, 32767, 32767, -32768, -32768, -32768, 32701, -32701};
    for (size_t i = 0; i < 10; ++i) loud.samples[100 * i + 7] = extremes[i];
    write_audio(dir / "loud.wav", loud);
    // Floats beyond full scale clip when converted, then at the limit too.
    std::vector<double> floats;
    for (int16_t s : quiet.samples) floats.push_back(s / 32768.0);
    // Four values become 49152 and two become -65536 after scaling, so six clip on conversion to
    // 16 bits. At 32767 and -32768 they are still beyond 32700 and clip again at the equalizer,
    // which makes the 12 events reported.
    for (size_t i = 0; i < 6; ++i) floats[150 * i + 3] = i < 4 ? 1.5 : -2.0;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open((dir / "over.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_double(f, floats.data(), static_cast<sf_count_t>(floats.size()));
    sf_close(f);

    const std::string advice = "; make headroom with --gain, e.g. --gain -6\n";
    const std::string float_note =
        "tolvane-eq: " + dir / "over.wav" +
        ": 32-bit float samples equalized at 16-bit precision (rounded to nearest)\n";
    // One decibel less turns 32767 into about 29200, which clears the limit. The float file needs
    // more: -7 dB multiplies by 0.447, so its largest value of 2.0 becomes 0.89. The gain has to
    // be applied before the conversion for this to work. With -q the warning is dropped although
    // samples do clip.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } table[] = {
        {{dir / "loud.wav"},
         "tolvane-eq: warning: " + dir / "loud.wav" +
             ": 10 samples clipped at the equalizer's +-32700 limit" + advice},
        {{"--gain", "-1", dir / "loud.wav"}, ""},
        {{"-q", dir / "loud.wav"}, ""},
        {{dir / "over.wav"},
         float_note + "tolvane-eq: warning: " + dir / "over.wav" +
             ": 12 samples clipped (6 converting to 16 bits, 6 at the equalizer's +-32700 "
             "limit)" +
             advice},
        {{"--gain", "-7", dir / "over.wav"}, float_note},
    };
    for (const auto &t : table) {
        std::vector<std::string> args = {"--order", "1"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        args.push_back(dir / "out.wav");
        const result r = run_tool(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, t.err) << t.args[0];
    }
}

// At low rates the default crossovers move below half the rate as the
// plugins move theirs, with a note; values the user typed are kept.
TEST(EqCliRates, DefaultCrossoversFollowLowRates) {
    // The expected values follow one pattern: the high crossover moves to 0.49 times the rate,
    // 3920 Hz at 8000 and 490 Hz at 1000, and the low one to 0.99 times the new high one, 485.1
    // Hz. At 11025 Hz half the rate is 5512.5, so the default of 5000 still fits and nothing
    // moves.
    const struct {
        int rate;
        std::vector<std::string> settings;
        double low, high;  // what the tool uses
        std::string note;  // after "tolvane-eq: IN: ", or "" for none
    } table[] = {
        {8000,
         {},
         880,
         3920,
         "default crossovers are at or above half the sample rate (4000 Hz at 8000 Hz): high crossover 5000 "
         "Hz "
         "-> 3920 Hz"},
        {1000,
         {},
         485.1,
         490,
         "default crossovers are at or above half the sample rate (500 Hz at 1000 Hz): high crossover 5000 "
         "Hz -> "
         "490 Hz, low crossover 880 Hz -> 485.1 Hz"},
        {8000,
         {"--low-freq", "3k"},
         3000,
         3920,
         "default crossovers are at or above half the sample rate (4000 Hz at 8000 Hz): high crossover 5000 "
         "Hz "
         "-> 3920 Hz"},
        {8000, {"--high-freq", "3k"}, 880, 3000, ""},
        {11025, {}, 880, 5000, ""},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.rate);
        scratch_dir dir;
        const audio in = test_audio(t.rate, 1, 2000);
        write_audio(dir / "in.wav", in);
        std::vector<std::string> args = t.settings;
        args.insert(args.end(), {"-q", dir / "in.wav", dir / "out.wav"});
        result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");  // -q
        // The last three arguments are "-q" and the two paths, so this removes the -q and leaves
        // the rest for the second run.
        args.erase(args.end() - 3);
        r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string note = t.note.empty() ? "" : "tolvane-eq: " + dir / "in.wav" + ": " + t.note + "\n";
        // Only the beginning of stderr is compared, since a clip warning may follow. With no note
        // expected the prefix is empty and this check says nothing, so the next line looks for the
        // word itself.
        EXPECT_EQ(r.err.substr(0, note.size()), note);
        if (t.note.empty()) EXPECT_EQ(r.err.find("crossover"), std::string::npos) << r.err;

        // The output is the library's with the crossovers moved.
        char low[32];
        char high[32];
        (void)std::snprintf(low, sizeof low, "%.10g", t.low);
        (void)std::snprintf(high, sizeof high, "%.10g", t.high);
        const auto want =
            library_output(in, printed_params({"--low-freq", low, "--high-freq", high}, t.rate), 2);
        EXPECT_EQ(read_audio(dir / "out.wav").samples, want);
    }
}

// ------------------------------------------------------------ output encoding

TEST(EqCliEncoding, BitsChooseTheOutputSampleFormat) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 3000);
    write_audio(dir / "in.wav", in);
    const auto want = library_output(in, printed_params({}, 44100), 2);
    // The same word is tried in different containers, because 24-bit samples are laid out
    // differently in WAV, FLAC and AIFF. The reference does not change with the width: equalizing
    // is done at 16 bits and the wider formats just hold those values.
    const struct {
        const char *bits, *name;
        int format;
    } table[] = {
        {"16", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"24", "b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"32", "c.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"float", "d.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"24", "e.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"24", "f.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        const result r = run_tool({"-q", "--bits", t.bits, dir / "in.wav", dir / t.name});
        ASSERT_EQ(r.code, 0) << r.err;
        const audio out = read_audio(dir / t.name);
        // The byte-order bits are masked out. Only the container and the sample format are what
        // --bits and the extension decide.
        EXPECT_EQ(out.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), t.format);
        EXPECT_EQ(out.samples, want);  // the same 16-bit values, widened exactly
    }
}

TEST(EqCliEncoding, CompressionLevelReachesTheEncoder) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 20000);
    write_audio(dir / "in.wav", in);
    for (const char *ext : {"flac", "ogg"}) {
        SCOPED_TRACE(ext);
        const std::string least = dir / (std::string("least.") + ext);
        const std::string most = dir / (std::string("most.") + ext);
        ASSERT_EQ(run_tool({"-q", "--compression", "0", dir / "in.wav", least}).code, 0);
        // The scale runs from 0 to 1, and a value of 2 is rejected in the usage test below.
        // Comparing sizes at the two ends shows that the setting arrives at the encoder without
        // depending on any particular size.
        ASSERT_EQ(run_tool({"-q", "--compression", "1", dir / "in.wav", most}).code, 0);
        EXPECT_LT(read_file(most).size(), read_file(least).size());
    }
    // FLAC is lossless at any level.
    EXPECT_EQ(read_audio(dir / "most.flac").samples, library_output(in, printed_params({}, 44100), 2));
}

TEST(EqCliEncoding, EncodingsAFormatCannotHoldAreUsageErrors) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 100));
    // The refusals depend on the output's format, which is known from its name alone. They count
    // as usage errors with exit code 1, so nothing is encoded or created before the mistake is
    // found.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{"--bits", "32", dir / "in.wav", dir / "out.flac"},
         "out.flac: this format cannot hold 32-bit samples"},
        {{"--bits", "float", dir / "in.wav", dir / "out.flac"}, "cannot hold float samples"},
        {{"--bits", "24", dir / "in.wav", dir / "out.ogg"}, "--bits applies only to formats that store PCM"},
        {{"--bits", "20", dir / "in.wav", dir / "out.wav"},
         "bad value '20' for --bits: expected 16, 24, 32 or float"},
        {{"--compression", "0.5", dir / "in.wav", dir / "out.wav"}, "--compression applies only to FLAC"},
        {{"--compression", "2", dir / "in.wav", dir / "out.flac"}, "bad value '2' for --compression"},
        {{"--seed", "3", dir / "in.wav", dir / "out.wav"}, "--seed needs --dither"},
        {{"--gain", "x", dir / "in.wav", dir / "out.wav"}, "bad value 'x' for --gain"},
    };
    for (const auto &t : table) {
        const result r = run_tool(t.args);
        EXPECT_EQ(r.code, 1) << t.message;
        expect_one_line_error(r, t.message);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
}

// Replacing INPUT with fewer bits than it has needs --force; keeping its
// sample format with --bits does not.
TEST(EqCliEncoding, InPlaceWithLessPrecisionNeedsForce) {
    // The samples have 16 bits even where the file stores 24 bits or floats. The expected output
    // is therefore the same for every row that succeeds, and a change in it would point to the
    // conversion.
    const audio in = test_audio(44100, 2, 3000);
    const auto want = library_output(in, printed_params({}, 44100), 2);
    // The rows without options fail because the default output would be 16-bit and lose precision
    // the input has. The last row has a 16-bit input, where nothing can be lost and no option is
    // needed.
    const struct {
        const char *name;
        int format;
        std::vector<std::string> options;
        int code;
        int written;  // the subtype after the run
    } table[] = {
        {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {}, 1, SF_FORMAT_PCM_24},
        {"b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {"--bits", "24"}, 0, SF_FORMAT_PCM_24},
        {"c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {"--force"}, 0, SF_FORMAT_PCM_16},
        {"d.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, 1, SF_FORMAT_FLOAT},
        {"e.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {"--bits", "float"}, 0, SF_FORMAT_FLOAT},
        {"f.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}, 0, SF_FORMAT_PCM_16},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        scratch_dir dir;
        write_audio(dir / t.name, in, t.format);
        const std::string before = read_file(dir / t.name);
        std::vector<std::string> args = t.options;
        args.insert(args.end(), {"-q", dir / t.name, dir / t.name});
        const result r = run_tool(args);
        EXPECT_EQ(r.code, t.code) << r.err;
        if (t.code == 1) {
            expect_one_line_error(r, dir / t.name + ": OUTPUT is INPUT itself");
            expect_one_line_error(r, "use --bits to keep the precision, or --force to replace it anyway");
            // A refused run must leave the file byte for byte as it was, not merely with the same
            // samples.
            EXPECT_EQ(read_file(dir / t.name), before);
        } else {
            const audio out = read_audio(dir / t.name);
            EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, t.written);
            EXPECT_EQ(out.samples, want);
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{t.name});
    }
}

// ------------------------------------------------------------ damaged input

// A cut file is refused, with the option that recovers it named; with the
// option the frames that are there are equalized, with a warning.
TEST(EqCliDamaged, TruncatedInputRecoveredOnlyWithTheOption) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 20000);
    write_audio(dir / "good.wav", in);
    write_audio(dir / "good.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string wav = read_file(dir / "good.wav");
    const std::string flac = read_file(dir / "good.flac");
    // 44 bytes of header, 12345 whole stereo frames of 4 bytes, and 3 bytes of the next one. The
    // stray bytes must neither be counted nor turned into a frame.
    write_file(dir / "cut.wav", wav.substr(0, 44 + 4 * 12345 + 3));  // ends inside a frame
    write_file(dir / "cut.flac", flac.substr(0, flac.size() / 2));
    const struct {
        const char *name;
        long frames;  // frames recovered, or 0 where the decoder decides
        const char *why;
    } table[] = {
        {"cut.wav", 12345, "the file is truncated: its audio data ends before its header says"},
        {"cut.flac", 0, "the file is truncated: its header promises 20000 frames but only "},
    };
    const params p = printed_params({}, 44100);
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        const std::string input = dir / t.name;
        const std::string output = dir / (std::string("out-") + t.name + ".wav");
        result r = run_tool({input, output});
        EXPECT_EQ(r.code, 2);
        expect_one_line_error(r, input + ": " + t.why);
        expect_one_line_error(r, "(--allow-truncated equalizes the frames that are there)");
        EXPECT_FALSE(exists(output));

        r = run_tool({"--allow-truncated", input, output});
        ASSERT_EQ(r.code, 0) << r.err;
        const audio out = read_audio(output);
        // For the WAV the number of whole frames follows from the cut. For the FLAC it depends on
        // which block the cut falls into, so there the count printed by the tool is only checked
        // against the file it wrote.
        if (t.frames) EXPECT_EQ(out.frames(), t.frames);
        EXPECT_GT(out.frames(), 0);
        EXPECT_LT(out.frames(), in.frames());
        audio head = in;
        // The input is cut to the recovered length before it goes through the library, so the
        // reference ends with the same flushing of the filters as the tool's output.
        head.samples.resize(static_cast<size_t>(out.frames()) * 2);
        const auto want = library_output(head, p, 2);
        EXPECT_EQ(out.samples, want);
        // One line for the truncation, then the clip count.
        const std::string first = r.err.substr(0, r.err.find('\n') + 1);
        const std::string start = "tolvane-eq: warning: " + input + ": " + t.why;
        const std::string end = "; the " + std::to_string(out.frames()) + " frames there were equalized\n";
        EXPECT_EQ(first.compare(0, start.size(), start), 0) << first;
        // Keeps the subtraction in the next line from wrapping round if the first line should be
        // shorter than the expected ending.
        ASSERT_GT(first.size(), end.size());
        EXPECT_EQ(first.substr(first.size() - end.size()), end);
        // Whatever follows the first line must be the clip warning and nothing else, so the
        // truncation is reported once.
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), clip_warning(input, want));
        EXPECT_EQ(run_tool({"-q", "--allow-truncated", input, output}).err, "");
    }
}

// ------------------------------------------------------------ links and kills

// OUTPUT as a symbolic link: the file it names is replaced, the link stays,
// and the temporary file lives beside the target, not the link.
TEST(EqCliAtomic, SymlinkOutputReplacesItsTarget) {
    const audio in = test_audio(44100, 2, 2000);
    const auto want = library_output(in, printed_params({}, 44100), 2);
    // Link texts are relative to the folder of the link, as symlink stores them, so
    // "../b/target.wav" leads from a/ to b/. "ABS" stands for the scratch folder, whose path is
    // known only once it exists. In the chain the second hop is resolved from b/, not from the
    // folder of the first link.
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it holds
        std::string target;                                      // relative to the scratch folder
    } table[] = {
        {"beside", {{"a/out.wav", "target.wav"}}, "a/target.wav"},
        {"other folder", {{"a/out.wav", "../b/target.wav"}}, "b/target.wav"},
        {"dangling", {{"a/out.wav", "../b/new.wav"}}, "b/new.wav"},
        {"chain", {{"a/out.wav", "../b/hop.wav"}, {"b/hop.wav", "target.wav"}}, "b/target.wav"},
        {"absolute", {{"a/out.wav", "ABS/b/target.wav"}}, "b/target.wav"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        scratch_dir dir;
        mkdir((dir / "a").c_str(), 0755);
        mkdir((dir / "b").c_str(), 0755);
        write_audio(dir / "in.wav", in);
        // In the dangling case the target stays absent. The tool has to create it through the link
        // instead of failing or replacing the link.
        if (std::string(t.name) != "dangling") write_file(dir / t.target, "old");
        for (const auto &l : t.links) {
            std::string to = l.second;
            if (to.compare(0, 3, "ABS") == 0) to = dir.path + to.substr(3);
            ASSERT_EQ(symlink(to.c_str(), (dir / l.first).c_str()), 0);
        }
        // Both folders are recorded before the run, so a temporary file forgotten next to the link
        // or next to the target is noticed in either place.
        const auto a_before = dir.entries("a");
        const auto b_before = dir.entries("b");
        const result r = run_tool({"-q", dir / "in.wav", dir / "a/out.wav"});
        ASSERT_EQ(r.code, 0) << r.err;
        struct stat st {};
        // lstat looks at the link itself. With stat the check would see the regular file behind
        // it, or one that had replaced it.
        ASSERT_EQ(lstat((dir / "a/out.wav").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(read_audio(dir / t.target).samples, want);
        EXPECT_EQ(dir.entries("a"), a_before);
        auto b_after = b_before;
        if (std::string(t.name) == "dangling") b_after = {"new.wav"};
        EXPECT_EQ(dir.entries("b"), b_after);
    }
}

// Killed outright, the tool has no chance to clean up: the output file has
// no name until it is complete, so the folder is left as it was.
TEST(EqCliAtomic, KilledRunLeavesTheFolderAsItWas) {
#ifndef __linux__
    GTEST_SKIP() << "unnamed temporary files need Linux";
#endif
    // Both starting points matter: with no output before, no partial file may appear, and with an
    // old one its content must survive.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "existing output" : "new output");
        scratch_dir dir;
        if (existing) write_file(dir / "out.wav", "precious");
        const auto before = dir.entries();
        // A whole day of noise cannot be finished before the signal arrives, so the kill is
        // certain to fall into the writing.
        const pid_t pid = start_tool({"--test-signal", "noise", "--seconds", "86400", dir / "out.wav"});
        ASSERT_GT(pid, 0);
        // Wait until the output is open and being written.
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        bool writing = false;
        for (int i = 0; i < 1000 && !writing; ++i) {
            // Each entry of this folder is a link to one open file. For a file without a name the
            // link text still starts with the folder it was created in, so comparing the beginning
            // finds it. A process that has just started or has gone may have no such folder, and
            // then the loop tries again.
            if (DIR *d = opendir(fds.c_str())) {
                while (dirent *e = readdir(d)) {
                    char target[4096];
                    // readlink does not add a terminating zero, so the string is built from the
                    // returned length.
                    const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
                    if (n <= 0) continue;
                    const std::string where(target, static_cast<size_t>(n));
                    struct stat st {};
                    // stat follows the entry to the open file and reports its size even though it
                    // has no name in any folder. More than 64 KiB shows that audio is being
                    // written and that the kill does not come before the first write.
                    if (where.compare(0, dir.path.size(), dir.path) == 0 &&
                        stat((fds + "/" + e->d_name).c_str(), &st) == 0 && st.st_size > 65536) {
                        writing = true;
                    }
                }
                closedir(d);
            }
            // A thousand tries 10 ms apart allow about ten seconds before the test gives up. The
            // process is killed and reaped in either case, so a failure does not leave it running.
            if (!writing) usleep(10000);
        }
        EXPECT_TRUE(writing) << "the tool never wrote its output";
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Confirms that the signal ended the tool. If it had exited earlier by itself, the
        // unchanged folder would prove nothing.
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(dir.entries(), before);
        if (existing) EXPECT_EQ(read_file(dir / "out.wav"), "precious");
    }
}

// ------------------------------------------------------------ metadata

using tag_list = std::vector<std::pair<int, std::string>>;

// Asks for every string number the library knows, in ascending order, so the result is sorted by
// number. The text is copied into the list before the file is closed. A file that cannot be opened
// gives an empty list, which fails the comparison with the expected tags.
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

// The parts of a broadcast chunk that the tests compare, with `present` telling an empty chunk
// from none at all. The comparison is one-sided: the history of this object may be longer than the
// other's but has to begin with it.
struct bext_fields {
    std::string description, originator, history;
    uint64_t time_reference = 0;
    bool present = false;
    // libsndfile adds a line of its own to the coding history it writes.
    [[nodiscard]] bool carries(const bext_fields &o) const {
        return description == o.description && originator == o.originator &&
               history.compare(0, o.history.size(), o.history) == 0 && time_reference == o.time_reference &&
               present == o.present;
    }
};

bext_fields bext_of(const std::string &path) {
    bext_fields b;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return b;
    SF_BROADCAST_INFO_VAR(1024) bi{};
    if (sf_command(f, SFC_GET_BROADCAST_INFO, &bi, sizeof bi) == SF_TRUE) {
        b.present = true;
        // The text fields have a fixed size and need not end in a zero when full, so the length is
        // limited to the field. The history is limited by its own size field.
        b.description.assign(bi.description, strnlen(bi.description, sizeof bi.description));
        b.originator.assign(bi.originator, strnlen(bi.originator, sizeof bi.originator));
        b.history.assign(bi.coding_history, strnlen(bi.coding_history, bi.coding_history_size));
        // The time is stored as two 32-bit halves. The upper one is widened before the shift,
        // which would otherwise push all its bits out.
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
    // The strings are set before any audio is written, so they can go into the header. A string
    // the format does not take fails the assertion, which keeps a test file from being incomplete
    // without notice.
    for (const auto &t : tags) ASSERT_EQ(sf_set_string(f, t.first, t.second.c_str()), 0);
    if (bext) {
        SF_BROADCAST_INFO_VAR(1024) bi{};
        std::strcpy(bi.description, "Take 3, room mic");
        std::strcpy(bi.originator, "tolvane tests");
        // Fixed-size fields with no terminating zero.
        std::memcpy(bi.origination_date, "2024-05-01", sizeof bi.origination_date);
        std::memcpy(bi.origination_time, "12:34:56", sizeof bi.origination_time);
        // With the upper half at 1 the reference is 4294967296 + 123456789. Code that copied only
        // the lower half would lose the larger part and be found out.
        bi.time_reference_low = 123456789;
        bi.time_reference_high = 1;
        const char history[] = "A=PCM,F=44100,W=16,M=stereo\r\n";
        std::memcpy(bi.coding_history, history, sizeof history);
        // The array includes the terminating zero of the literal, which is not part of the history
        // and is left out of the size.
        bi.coding_history_size = sizeof history - 1;
        ASSERT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &bi, sizeof bi), SF_TRUE);
    }
    sf_writef_short(f, a.samples.data(), a.frames());
    sf_close(f);
}

// Tags and the bext chunk travel WAV <-> FLAC <-> Ogg where both formats
// carry them; what the output cannot hold is named on one line.
TEST(EqCliMetadata, TagsAndBextRoundTrip) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 4000);
    // WAV holds every string but the licence; FLAC and Ogg hold them all.
    const tag_list wav_tags = {{SF_STR_TITLE, "Song"},    {SF_STR_COPYRIGHT, "(c) 2024 Ann"},
                               {SF_STR_ARTIST, "Ann"},    {SF_STR_COMMENT, "take three"},
                               {SF_STR_DATE, "2024"},     {SF_STR_ALBUM, "Sessions"},
                               {SF_STR_TRACKNUMBER, "3"}, {SF_STR_GENRE, "Jazz"}};
    tag_list all_tags = wav_tags;
    all_tags.emplace_back(SF_STR_LICENSE, "CC-BY-4.0");
    std::sort(all_tags.begin(), all_tags.end());
    write_tagged(dir / "tagged.wav", in, SF_FORMAT_WAV | SF_FORMAT_PCM_16, wav_tags, true);
    write_tagged(dir / "tagged.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, all_tags, false);
    const bext_fields bext = bext_of(dir / "tagged.wav");
    ASSERT_TRUE(bext.present);

    // Later rows read what earlier rows wrote, such as b.flac, c.ogg and e.ogg, so the order must
    // be kept and one failure can lead to others. The chains show that tags survive several
    // conversions, and the last two rows show that whatever is dropped is listed by name.
    const struct {
        const char *from, *to;
        tag_list tags;  // what the output holds
        bool bext;
        std::string lost;  // named in the warning, or "" for none
    } table[] = {
        {"tagged.wav", "a.wav", wav_tags, true, ""},
        {"tagged.wav", "b.flac", wav_tags, false, "bext chunk"},
        {"b.flac", "c.ogg", wav_tags, false, ""},
        {"c.ogg", "d.wav", wav_tags, false, ""},
        {"tagged.flac", "e.ogg", all_tags, false, ""},
        {"e.ogg", "f.flac", all_tags, false, ""},
        {"f.flac", "g.wav", wav_tags, false, "license"},
        {"tagged.wav",
         "h.aiff",
         {{SF_STR_TITLE, "Song"},
          {SF_STR_COPYRIGHT, "(c) 2024 Ann"},
          {SF_STR_ARTIST, "Ann"},
          {SF_STR_COMMENT, "take three"}},
         false,
         "date, album, track number, genre, bext chunk"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(std::string(t.from) + " -> " + t.to);
        // The 3 dB of headroom keep the clip warning out of stderr, which is compared in full
        // below.
        const result r = run_tool({"--gain", "-3", dir / t.from, dir / t.to});
        ASSERT_EQ(r.code, 0) << r.err;
        // Samples decoded from Ogg are not 16-bit integers, so such inputs bring the precision
        // note. It comes from the input file and therefore precedes the warning about the output.
        const bool lossy = std::string(t.from).find(".ogg") != std::string::npos;
        std::string err = lossy ? "tolvane-eq: " + dir / t.from +
                                      ": lossy samples equalized at 16-bit precision (rounded to nearest)\n"
                                : "";
        if (!t.lost.empty()) {
            err += "tolvane-eq: warning: " + dir / t.to + ": this format cannot hold the input's " + t.lost +
                   "; not copied\n";
        }
        EXPECT_EQ(r.err, err);
        auto got = tags_of(dir / t.to);
        // libsndfile puts its name in the software string; nothing set it here.
        got.erase(
            std::remove_if(got.begin(), got.end(), [](const auto &x) { return x.first == SF_STR_SOFTWARE; }),
            got.end());
        auto want = t.tags;
        // Both lists are brought into the order of the string numbers, so the comparison does not
        // depend on the order in which the table names them.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        const bext_fields b = bext_of(dir / t.to);
        EXPECT_EQ(b.present, t.bext);
        // Compared by the rule of bext_fields, because the output's history gains a line and would
        // not be equal as a whole.
        if (t.bext) EXPECT_TRUE(b.carries(bext)) << b.description << "\n" << b.history;
    }
}

// The channel mask of the fmt chunk, or 0 for a plain (not extensible) WAV.
uint32_t wav_channel_mask(const std::string &path) {
    const std::string b = read_file(path);
    // Reads fixed offsets, so it requires the format chunk to be the first one in the file. The
    // mask ends at byte 43, hence the minimum of 44 bytes.
    if (b.size() < 44 || b.compare(12, 4, "fmt ") != 0) return 0;
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[i])); };
    // The format tag 0xFFFE marks the extensible form. In a plain WAV the bytes from 40 on belong
    // to something else, so they must not be read as a mask.
    if ((byte(20) | byte(21) << 8) != 0xFFFE) return 0;
    return byte(40) | byte(41) << 8 | byte(42) << 16 | byte(43) << 24;
}

// WAVE_FORMAT_EXTENSIBLE input keeps its channel mask in WAV output; a
// format without channel maps says it drops one that means more than
// left and right.
TEST(EqCliMetadata, ExtensibleWavKeepsItsChannelMask) {
    // Each speaker has one bit: left 1, right 2, centre 4, low-frequency 8, rear pair 0x10 and
    // 0x20, side pair 0x200 and 0x400. Six channels with side speakers give 0x60F, with rear ones
    // 0x3F. The two rows have the same channel count, so a mask guessed from the count alone would
    // get one of them wrong.
    const struct {
        int channels;
        std::vector<int> map;
        uint32_t mask;
    } table[] = {
        {6,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
         0x60F},
        {6,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
         0x3F},
        {4,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
         0x33},
        {2, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}, 0x3},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.mask);
        scratch_dir dir;
        const audio in = test_audio(48000, t.channels, 3000);
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = t.channels;
        info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open((dir / "in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // The command takes a pointer to writable memory, so the row's const map is copied first.
        std::vector<int> map = t.map;
        ASSERT_EQ(
            sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))),
            SF_TRUE);
        sf_writef_short(f, in.samples.data(), in.frames());
        sf_close(f);
        // Checks the test file before the tool runs. If libsndfile had not stored the mask, the
        // comparison after the run would blame the tool.
        ASSERT_EQ(wav_channel_mask(dir / "in.wav"), t.mask);

        result r = run_tool({"-q", dir / "in.wav", dir / "out.wav"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(wav_channel_mask(dir / "out.wav"), t.mask);
        EXPECT_EQ(read_audio(dir / "out.wav").samples, library_output(in, printed_params({}, 48000), 2));

        // Run without -q so that the warning is visible, and with 6 dB of headroom so that it
        // stands alone. A stereo mask says no more than the channel count does, and its loss is
        // not reported.
        r = run_tool({"--gain", "-6", dir / "in.wav", dir / "out.flac"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, t.channels > 2
                             ? "tolvane-eq: warning: " + dir / "out.flac" +
                                   ": this format cannot hold the input's channel map; not copied\n"
                             : "");
    }
}

// Every option --help names is one the tool takes.
TEST(EqCli, HelpNamesOnlyRealOptions) {
    const std::string help = run_tool({"--help"}).out;
    std::vector<std::string> names;
    // Accepts digits and capitals in a name as well and collects every name once, as the help text
    // mentions some of them in several places.
    for (size_t p = help.find("--"); p != std::string::npos; p = help.find("--", p + 2)) {
        size_t e = p + 2;
        while (e < help.size() && (std::isalnum(static_cast<unsigned char>(help[e])) || help[e] == '-')) ++e;
        const std::string name = help.substr(p, e - p);
        if (name.size() > 2 && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    EXPECT_GT(names.size(), 20U);  // the scan found the option lists
    for (const auto &n : names) {
        // The option may well be wrong in this combination, for example by taking "--help" as its
        // value. Any other complaint is acceptable; only the claim that the option is unknown
        // would mean that the help text and the parser disagree.
        const result r = run_tool({n, "--help"});
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << n;
    }
}

// The master-replacing case: a tagged 24-bit FLAC rewritten in place with
// --bits 24 keeps its sample format and its tags.
TEST(EqCliMetadata, InPlaceKeepsFormatAndTags) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 3000);
    // Listed in the order of the string numbers, which is how tags_of returns them, so the
    // comparison below needs no sorting.
    const tag_list tags = {{SF_STR_TITLE, "Master"}, {SF_STR_ARTIST, "Ann"}};
    write_tagged(dir / "master.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, tags, false);
    const result r =
        run_tool({"-q", "--bits", "24", "--low-gain", "1", dir / "master.flac", dir / "master.flac"});
    ASSERT_EQ(r.code, 0) << r.err;
    const audio out = read_audio(dir / "master.flac");
    EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    EXPECT_EQ(out.samples, library_output(in, printed_params({"--low-gain", "1"}, 44100), 2));
    auto got = tags_of(dir / "master.flac");
    got.erase(
        std::remove_if(got.begin(), got.end(), [](const auto &x) { return x.first == SF_STR_SOFTWARE; }),
        got.end());
    EXPECT_EQ(got, tags);
    // The old file has been replaced under its own name and nothing remains beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"master.flac"});
}

// --gain scales before the rounding to 16 bits (ties to even), and a
// seeded dither repeats exactly.
TEST(EqCliPrecision, GainAndDitherReachTheSamples) {
    scratch_dir dir;
    audio in = test_audio(44100, 1, 5000, 9);
    // Halving first leaves enough room for the equalizer, so the difference between the outputs
    // comes from the gain and the dither and not from clipping.
    for (auto &s : in.samples) s = static_cast<int16_t>(s / 2);
    write_audio(dir / "in.wav", in);
    audio halved = in;
    // Every odd sample ends on a tie when halved: 3 gives 1.5 and becomes 2, and 5 gives 2.5 and
    // becomes 2 as well. About half of the samples thus test the rounding rule.
    for (auto &s : halved.samples) s = static_cast<int16_t>(std::nearbyint(s * 0.5));
    const params p = printed_params({"--order", "1"}, 44100);
    const std::string half_db = "-6.020599913279624";  // 20 log10(0.5)
    ASSERT_EQ(run_tool({"-q", "--order", "1", "--gain", half_db, dir / "in.wav", dir / "half.wav"}).code, 0);
    EXPECT_EQ(read_audio(dir / "half.wav").samples, library_output(halved, p, 1));

    // The same seed is used twice under two names. Without a fixed seed a difference between runs
    // would be expected and could not be told from a fault.
    for (const char *name : {"d1.wav", "d1-again.wav"}) {
        ASSERT_EQ(run_tool({"-q", "--order", "1", "--gain", half_db, "--dither", "--seed", "1",
                            dir / "in.wav", dir / name})
                      .code,
                  0);
    }
    ASSERT_EQ(run_tool({"-q", "--order", "1", "--gain", half_db, "--dither", "--seed", "2", dir / "in.wav",
                        dir / "d2.wav"})
                  .code,
              0);
    const auto d1 = read_audio(dir / "d1.wav").samples;
    EXPECT_EQ(d1, read_audio(dir / "d1-again.wav").samples);
    EXPECT_NE(d1, read_audio(dir / "d2.wav").samples);
    // The dithered output must also differ from the undithered one; otherwise an option that was
    // accepted and ignored would pass the check for repeatability.
    EXPECT_NE(d1, read_audio(dir / "half.wav").samples);
    // Dither moves a sample by at most one step either way.
    const auto plain = read_audio(dir / "half.wav").samples;
    ASSERT_EQ(d1.size(), plain.size());
    for (size_t i = 0; i < d1.size(); ++i) ASSERT_LE(std::abs(d1[i] - plain[i]), 2) << i;
}

// Without unnamed temporary files (here: no /proc to name them through) the
// tool falls back to a hidden named file beside OUTPUT, which a finished
// run renames and SIGINT, SIGTERM or SIGHUP remove.
TEST(EqCliAtomic, NamedTemporaryFileFallback) {
    scratch_dir dir;
    // The object hides /proc for as long as it lives, so it has to stay in scope until the last
    // run of the tool. Its flag tells whether the hiding worked.
    const hidden_proc no_proc;
    if (!no_proc.hidden) GTEST_SKIP() << "cannot hide /proc here (or a sanitized tool needs it)";
    write_audio(dir / "in.wav", test_audio(44100, 2, 3000));
    // An ordinary run comes first: the hidden file must have been renamed to the output's name,
    // leaving two files and no third.
    ASSERT_EQ(run_tool({"-q", dir / "in.wav", dir / "out.wav"}).code, 0);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));

    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        const auto before = dir.entries();
        const pid_t pid = start_tool({"--test-signal", "noise", "--seconds", "86400", dir / "long.wav"});
        ASSERT_GT(pid, 0);
        bool named = false;
        for (int i = 0; i < 1000 && !named; ++i) {
            for (const auto &e : dir.entries()) {
                struct stat st {};
                // The temporary name starts with a dot and the output's name, ten characters with
                // the second dot. Its size is checked as well, so the signal is sent only when
                // audio is already on disk. Since /proc is hidden, the folder is watched instead
                // of the tool's open files.
                named = named || (e.compare(0, 10, ".long.wav.") == 0 && stat((dir / e).c_str(), &st) == 0 &&
                                  st.st_size > 65536);
            }
            if (!named) usleep(10000);
        }
        EXPECT_TRUE(named) << "no named temporary file appeared";
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // The tool must die from the very signal it was sent, after cleaning up, rather than exit
        // with a code. A shell or script that started it can then see that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig);
        EXPECT_EQ(dir.entries(), before);
    }
}

// Opens the named pipe `path` for writing once the tool `pid` reads it and
// gives it `data`, or -1 when the tool exits or five seconds pass first;
// never blocks.
int feed_fifo(const std::string &path, const std::string &data, pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto alive = [&] {
        // A result of 0 means that the child exists and has not ended. If it has ended, this call
        // reaps it, so the caller's later waitpid finds no child and leaves its status untouched.
        return waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline;
    };
    int fd = -1;
    // Opened without blocking, a pipe that nobody reads fails at once with ENXIO instead of
    // waiting. That allows retries every two milliseconds with a check on the tool in between.
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || !alive()) return -1;  // ENXIO: no reader yet
        usleep(2000);
    }
    for (size_t done = 0; done < data.size();) {
        // A pipe takes only part of a large buffer at a time. When it is full the write fails with
        // EAGAIN, and the loop waits for the tool to read on. Other errors, such as a closed
        // reading end, give up.
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN && alive()) {
            usleep(2000);
        } else {
            close(fd);
            return -1;
        }
    }
    // The descriptor stays open and passes to the caller, who must close it. While it is open the
    // tool sees no end of file and goes on waiting for more input.
    return fd;
}

// Several files at once without unnamed temporary files: a signal removes
// the hidden temporary file of every output being written, not only the
// last one opened. The inputs are named pipes, fed in the reverse order of
// the command line: a file waiting for its input holds up no other.
TEST(EqCliAtomic, SignalDuringBatchRemovesEveryTemporaryFile) {
    scratch_dir dir;
    const hidden_proc no_proc;
    if (!no_proc.hidden) GTEST_SKIP() << "cannot hide /proc here (or a sanitized tool needs it)";
    // Restores the previous handler when the test ends, also when an assertion leaves it early.
    // The disposition belongs to the whole process and would otherwise affect later tests.
    struct ignore_sigpipe {  // a write to a pipe the tool closed must fail, not kill
        void (*old)(int) = std::signal(SIGPIPE, SIG_IGN);
        ~ignore_sigpipe() { (void)std::signal(SIGPIPE, old); }
    } no_sigpipe;
    // Inputs that never end: a WAV header and some audio, the pipe kept open.
    write_audio(dir / "long.wav", test_audio(44100, 2, 441000));
    // The header promises ten seconds of audio, some 1.7 MB, but only the first 200000 bytes are
    // sent. A pipe usually holds 64 KiB, so once all of it has been accepted the tool has read a
    // good part and still expects more.
    const std::string start = read_file(dir / "long.wav").substr(0, 200000);
    const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
    for (const auto &n : names) ASSERT_EQ(mkfifo((dir / n).c_str(), 0600), 0);
    // Three jobs for three files, so that all of them can be open at the same time. With fewer, an
    // input would wait for its turn and its pipe would have no reader yet.
    std::vector<std::string> args = {"-q", "-j", "3", "-o", dir / "out"};
    for (const auto &n : names) args.push_back(dir / n);
    const pid_t pid = start_tool(args);
    ASSERT_GT(pid, 0);
    std::vector<int> fds;
    // Feeding starts with the last file. If the tool opened its inputs one after another and
    // waited on the first, the last pipe would have no reader, and feed_fifo would give up after
    // five seconds.
    for (auto n = names.rbegin(); n != names.rend(); ++n) {
        fds.push_back(feed_fifo(dir / *n, start, pid));
        EXPECT_GE(fds.back(), 0) << *n << " was not read";
    }
    size_t temporaries = 0;
    for (int i = 0; i < 500 && temporaries < names.size(); ++i) {
        temporaries = 0;
        // Adds one for each name that starts with a dot, which is how the temporary files are told
        // from finished outputs. The count starts again at zero in every round, as it describes
        // the folder at that moment.
        for (const auto &e : dir.entries("out")) temporaries += e[0] == '.';
        if (temporaries < names.size()) usleep(10000);
    }
    EXPECT_EQ(temporaries, names.size()) << "not every output was open";
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // The pipes are closed only after the tool has ended. Closed earlier, they would signal the
    // end of the input, and the tool could finish its files before the signal was handled.
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // The folder itself remains, but it must be empty: no hidden file from any of the three jobs
    // and no output that looks complete.
    EXPECT_EQ(dir.entries("out"), std::vector<std::string>{});
}
