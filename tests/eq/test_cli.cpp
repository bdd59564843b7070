// What tolvane-eq writes is the library applied to the input: the record
// values, the output samples, test signals, the response, --null
// and the summary, the progress line.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support.h"

namespace {

using namespace tolvane::cli_test;

// One row of --response: a frequency and the level of each band and of the
// total there, in dB.
struct response_row {
    double f, low, mid, high, total;
};

// The rows --response printed; the "#" lines are passed over.
std::vector<response_row> response_rows(const std::string &out) {
    std::vector<response_row> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        response_row r{};
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf", &r.f, &r.low, &r.mid, &r.high, &r.total) == 5)
            rows.push_back(r);
    }
    return rows;
}

// The coefficient that puts an order-N cascade at -3 dB, found by bisection
// on the magnitude rather than by the closed form the tool uses.
int32_t expected_coef(double freq, double rate, int order) {
    // Invariant of the search: at lo the cascade is below -3.01 dB (10 * log10(2)), at hi it is at
    // or above it. It holds only because the magnitude rises with c; otherwise halving could close
    // in on the wrong point.
    double lo = 0;
    double hi = 1;  // the magnitude grows with c
    // 200 halvings of [0, 1] go far past what a double can resolve, so lo and hi end up next to
    // each other and it makes no difference which one is rounded below.
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        (support::cascade_db(mid, order, freq, rate) < -10 * std::log10(2.0) ? lo : hi) = mid;
    }
    // Coefficients are compared as integers in units of 1/100000, the scale the tool prints, so
    // the test asks for agreement to the last printed digit and not within a tolerance.
    return static_cast<int32_t>(std::lround(lo * 100000));
}

// Linear gain in units of 1/100000: 0 dB gives 100000, 6 dB gives 199526 and -6 dB gives 50119.
// The 80 dB row below gives 1000000000, which still fits int32_t; from about 86.6 dB on the value
// would not.
int32_t expected_gain(double db) { return static_cast<int32_t>(std::lround(std::pow(10, db / 20) * 100000)); }

// Runs --print-params and compares the five printed integers with values worked out here from
// frequency, rate, order and level. The coefficients come from the bisection above, so an error in
// the tool's formula is not repeated in the expectation.
TEST(EqCli, PrintParamsFollowTheDesignFormula) {
    // The columns after args are what the tool must have understood from them. The first row gives
    // no equalizer options and so pins the defaults: 880 Hz, 5000 Hz, order 2 and 0 dB in the
    // three bands. Other rows cover the "4k" suffix, the --name=value form and a negative level.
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
        args.insert(args.end(), {"--print-params", "--rate", std::to_string(t.rate)});
        const result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        auto m = parse_params(r.out);
        // Five names are looked up below, so a sixth parameter would go unnoticed without this
        // count.
        EXPECT_EQ(m.size(), 5U) << r.out;
        EXPECT_EQ(m["lowcoef"], expected_coef(t.low, t.rate, t.order)) << t.rate;
        EXPECT_EQ(m["highcoef"], expected_coef(t.high, t.rate, t.order)) << t.rate;
        EXPECT_EQ(m["lowgain"], expected_gain(t.low_db));
        EXPECT_EQ(m["midgain"], expected_gain(t.mid_db));
        EXPECT_EQ(m["highgain"], expected_gain(t.high_db));
    }
}

// No --rate is given, so the rate has to come from the WAV header. The file is at 22050 Hz because
// the coefficient depends on the rate: one designed for 44100 Hz would not match.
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
    // Frame counts such as 70001, 40001 and 3 keep the length from being a round number, so
    // samples lost or added at the end of the last block show up. The ext column selects the
    // output container, while the input is written as in.wav in each row.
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
        // A fresh directory for each row lets the listing at the end of the loop show just what
        // this run left behind.
        scratch_dir dir;
        const audio in = test_audio(t.rate, t.channels, t.frames);
        write_audio(dir / "in.wav", in);
        std::vector<std::string> settings = t.settings;
        // The order goes into settings, not straight into args, because the same list is also used
        // to ask for the printed parameters. Both runs must see the same order or the reference
        // would be built from other coefficients.
        settings.insert(settings.end(), {"--order", std::to_string(t.order)});
        std::vector<std::string> args = settings;
        args.insert(args.end(), {dir / "in.wav", dir / (std::string("out.") + t.ext)});
        const result r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        // The reference takes its coefficients and gains from the tool's own --print-params, so
        // this test covers the processing and the file handling. Whether those numbers are right
        // is the business of PrintParamsFollowTheDesignFormula.
        const auto want = library_output(in, printed_params(settings, t.rate), t.order);
        // Quiet on success but for the count of the samples that clipped.
        EXPECT_EQ(r.out + r.err, clip_warning(dir / "in.wav", want));
        const audio out = read_audio(dir / (std::string("out.") + t.ext));
        EXPECT_EQ(out.rate, t.rate);
        EXPECT_EQ(out.channels, t.channels);
        // libsndfile packs the container and the sample encoding into one integer. The masks
        // separate them: the container must follow the file name's extension, and the encoding
        // must be 16-bit PCM in WAV, FLAC and AIFF alike.
        EXPECT_EQ(out.format & SF_FORMAT_TYPEMASK, t.expected_major);
        EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        ASSERT_EQ(out.samples.size(), want.size());
        EXPECT_TRUE(out.samples == want);
        // Input and output must be the sole entries, so a temporary file that outlives the run
        // fails here.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", std::string("out.") + t.ext}));
    }
}

// Floats are scaled by 32768 and keep their level (a quiet file stays quiet).
TEST(EqCli, FloatInputKeepsItsLevel) {
    scratch_dir dir;
    audio ints = test_audio(44100, 2, 3000);
    // A tenth of the level leaves peaks of at most 3276. If the tool scaled float input up to full
    // range, the output would be far louder than the reference.
    for (auto &s : ints.samples) s = static_cast<int16_t>(s / 10);
    std::vector<float> floats(ints.samples.size());
    // Dividing a 16-bit integer by 32768, a power of two, is exact in a float. Scaling back by
    // 32768 therefore returns the very same integer, which is why the integer samples can serve as
    // the reference and the comparison can be exact.
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = static_cast<float>(ints.samples[i] / 32768.0);
    for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | subtype;
        SNDFILE *f = sf_open((dir / "float.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // The count is in frames, not samples: 3000 frames of two channels take the 6000 floats.
        // libsndfile converts them to double when the file's subtype asks for it.
        sf_writef_float(f, floats.data(), 3000);
        // Closing completes the file, so it has to come before the tool reads it.
        sf_close(f);
        const result r = run_tool({"--order", "1", "--low-gain", "2", dir / "float.wav", dir / "out.wav"});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto want = library_output(ints, printed_params({"--order", "1", "--low-gain", "2"}, 44100), 1);
        EXPECT_TRUE(read_audio(dir / "out.wav").samples == want) << subtype;
    }
}

// On a terminal the progress line names the input and its length, starts
// at once, ends at 100 % and is cleared; a pipe shows the time so far; -q
// and a non-terminal show nothing.
TEST(EqCli, ProgressOnATerminal) {
    scratch_dir dir;
    audio quiet;  // nothing to note or warn about
    quiet.rate = 16000;
    quiet.channels = 1;
    // 32000 samples at 16000 Hz make exactly two seconds, the 0:02.0 looked for below. The peak of
    // 1000 is far from clipping, so no warning gets mixed into the captured terminal text.
    for (int i = 0; i < 32000; ++i) quiet.samples.push_back(static_cast<int16_t>(1000 * std::sin(0.05 * i)));
    write_audio(dir / "two-seconds.wav", quiet);
    std::string shown = run_on_terminal({"--low-gain", "-6", dir / "two-seconds.wav", dir / "out.wav"});
    if (shown == "no pty") GTEST_SKIP() << "no pseudo-terminals here";
    // Thirteen characters: the carriage return, the ten of "tolvane-eq", the colon and the blank.
    EXPECT_EQ(shown.compare(0, 13, "\rtolvane-eq: "), 0) << shown;
    EXPECT_NE(shown.find("two-seconds.wav ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("  0%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("] 100% 0:02.0/0:02.0 elapsed "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left "), std::string::npos) << shown;
    // Cleared at the end: nothing after the last erase.
    ASSERT_GE(shown.size(), 4U);
    // The last four characters are a carriage return and the three of ESC [ K, which erases to the
    // end of the line. The length check before it matters: with a shorter string size() - 4 would
    // wrap around and substr would throw.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;

    // Raw samples through a pipe: no header, no length.
    write_file(dir / "samples.raw", le_bytes(quiet.samples));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a fifo for writing blocks until a reader opens it, so the feeding has to run beside
    // the tool. Done first on this thread, it would wait for a reader that is not started yet.
    std::thread feeder([&] { run_pipeline("cat " + dir / "samples.raw" + " > " + dir / "fifo"); });
    shown = run_on_terminal({"--raw", "--rate", "16000", "--channels", "1", "-", dir / "piped.wav"},
                            dir / "fifo");
    // Keep ASSERT macros out of the stretch between the thread's start and this join. They return
    // from the test on failure, and destroying a thread that is still joinable calls
    // std::terminate. The thread also uses dir by reference, so it must end before dir does.
    feeder.join();
    EXPECT_NE(shown.find("tolvane-eq: - 0:00.0 processed"), std::string::npos) << shown;
    EXPECT_NE(shown.find("tolvane-eq: - 0:02.0 processed, elapsed "), std::string::npos) << shown;
    // Without a known length there is nothing to take a percentage of, so no percent sign may
    // appear at any point.
    EXPECT_EQ(shown.find('%'), std::string::npos) << shown;

    // The first run has shown that this command draws on a terminal, so an empty result here is
    // the effect of -q. The plain run after it has no terminal and must keep stderr empty without
    // -q.
    EXPECT_EQ(run_on_terminal({"-q", dir / "two-seconds.wav", dir / "out.wav"}), "");
    const result r = run_tool({dir / "two-seconds.wav", dir / "out.wav"});
    EXPECT_EQ(r.err, "");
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
        // Half a second at 22050 Hz is 11025 frames. No option sets the channels, so the two
        // expected above are the default.
        EXPECT_EQ(a.frames(), 11025);
        int peak = 0;
        for (int16_t s : a.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        // Guards against a file of the right shape that holds silence or next to nothing.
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
            bool found = false;
            const auto rows = response_rows(r.out);
            for (const response_row &row : rows) {
                EXPECT_NEAR(row.total, 0.0, 0.05) << row.f;  // unity gains: flat
                if (row.f == 880.0) {
                    found = true;
                    EXPECT_NEAR(row.low, -3.0, 0.1) << rate << " Hz, order " << order;
                }
            }
            EXPECT_TRUE(found) << r.out;
            EXPECT_GT(rows.size(), 20U);
        }
    }
}

TEST(EqCli, ResponseWithGainsAndChart) {
    scratch_dir dir;
    const result r = run_tool({"--response", "--rate", "48000", "--low-gain", "6", "--mid-gain", "-6",
                               "--high-gain", "3", "--plot", dir / "chart.svg"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = response_rows(r.out);
    ASSERT_FALSE(rows.empty()) << r.out;
    EXPECT_NEAR(rows.front().total, 6.0, 0.3) << rows.front().f;  // 20 Hz: the low shelf
    const std::string svg = read_file(dir / "chart.svg");
    EXPECT_EQ(svg.compare(0, 4, "<svg"), 0);
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n') > 10, true);
    for (const char *label :
         {">low<", ">mid<", ">high<", ">total<", "frequency (Hz)", "level (dB)", ">1k<"}) {
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    }
    size_t lines = 0;
    for (size_t p = svg.find("<polyline"); p != std::string::npos; p = svg.find("<polyline", p + 1)) ++lines;
    EXPECT_EQ(lines, 4U);
}

// Amplitude of the sine at freq_hz in x (least squares on cos and sin).
double sine_amplitude(const std::vector<int16_t> &x, size_t from, double freq_hz, double rate) {
    return support::sine_amplitude(x.data() + from, x.size() - from,
                                   2.0 * 3.14159265358979323846 * freq_hz / rate);
}

// --total-levels: the total response passes through the asked levels at the
// frequencies --print-params names, as --response measures it and as a sine
// file equalized by the tool shows.
TEST(EqCli, TotalLevelsAreReached) {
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
            char band[8];
            double f = 0;
            double asked = 0;
            double reached = 0;
            if (std::sscanf(line.c_str(), "# %7s %lf Hz: asked %lf dB, reached %lf dB", band, &f, &asked,
                            &reached) == 4) {
                EXPECT_NEAR(asked, t.levels[freqs.size()], 1e-9) << line;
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
        size_t found = 0;
        for (const response_row &row : response_rows(response.out)) {
            for (size_t i = 0; i < 3; ++i) {
                if (std::fabs(row.f - freqs[i]) < 0.051) {
                    ++found;
                    EXPECT_NEAR(row.total, t.levels[i], 0.1) << row.f;
                }
            }
        }
        EXPECT_EQ(found, 3U) << response.out;

        for (size_t i = 0; i < 3; ++i) {
            scratch_dir dir;
            audio sine;
            sine.rate = t.rate;
            sine.channels = 1;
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
            const double db = 20.0 * std::log10(sine_amplitude(out.samples, from, freqs[i], t.rate) /
                                                sine_amplitude(sine.samples, from, freqs[i], t.rate));
            EXPECT_NEAR(db, t.levels[i], 0.1) << freqs[i] << " Hz";
        }
    }
}

// Levels no gains can give are reported, and the closest gains still used.
TEST(EqCli, UnreachableTotalLevelsAreReported) {
    const result r = run_tool({"--total-levels", "--low-gain", "6", "--mid-gain", "-6", "--high-gain", "3",
                               "--print-params", "--rate", "44100"});
    ASSERT_EQ(r.code, 0) << r.err;
    expect_one_line_error(
        r, "warning: no band gains put the total at these levels; the closest miss by up to 0.6");
    // The note appears among the printed parameters too, so it is kept when stdout is saved and
    // stderr is not.
    EXPECT_NE(r.out.find("cannot all be reached"), std::string::npos) << r.out;
    const result quiet = run_tool({"-q", "--total-levels", "--low-gain", "6", "--mid-gain", "-6",
                                   "--high-gain", "3", "--print-params", "--rate", "44100"});
    EXPECT_EQ(quiet.err, "");
    // -q silences stderr but must leave stdout as it was, including the note that the levels
    // cannot all be reached.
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
    for (size_t p = svg.find("class=\"target\""); p != std::string::npos;
         p = svg.find("class=\"target\"", p + 1))
        ++targets;
    EXPECT_EQ(targets, 3U);
    // The lowest finite value printed must have a labelled grid line at or
    // below it.
    double lowest = 0;
    for (const response_row &row : response_rows(r.out))
        lowest = std::min({lowest, row.low, row.mid, row.high, row.total});
    ASSERT_LT(lowest, -60.0);  // an order-4 low band far above its corner
    const int floor_label = static_cast<int>(std::floor((lowest - 1.0) / 6.0) * 6.0);
    EXPECT_NE(svg.find("text-anchor=\"end\">" + std::to_string(floor_label) + "<"), std::string::npos)
        << floor_label;
}

// -n equalizes and writes nothing; the clip report and -v still tell what
// happened.
TEST(EqCli, NullOutputAndVerboseSummary) {
    scratch_dir dir;
    audio loud = test_audio(48000, 2, 30000);
    write_audio(dir / "in.wav", loud);
    const result r = run_tool({"-n", "-v", "--low-gain", "12", dir / "in.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav"}));
    EXPECT_NE(r.err.find("clipped"), std::string::npos) << r.err;
    // 12 dB is a factor of 3.98107, so the summary should show lowgain=398107. Asking the tool for
    // it ties -v to the same numbers --print-params gives.
    const params p = printed_params({"--low-gain", "12"}, 48000);
    for (const std::string &want :
         {dir / "in.wav -> nothing written (--null)", std::string("lowgain=") + std::to_string(p.lowgain),
          std::string("frames: 30000"), std::string("precision: 16-bit"), std::string("time: ")}) {
        EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n" << r.err;
    }
    // The clip count in the summary is the one the warning gives.
    const size_t warn = r.err.find("warning: ");
    // If there is no "warning: ", warn is npos, the search from there fails as well, and the one
    // ASSERT on count covers both cases.
    const size_t count = r.err.find(" samples clipped", warn);
    ASSERT_NE(count, std::string::npos) << r.err;
    // Cuts out the word before " samples clipped": from just after the preceding blank up to
    // count. From "... 1234 samples clipped" it takes "1234".
    const std::string clipped =
        r.err.substr(r.err.rfind(' ', count - 1) + 1, count - r.err.rfind(' ', count - 1) - 1);
    EXPECT_NE(r.err.find("clipped: " + clipped + " samples"), std::string::npos) << r.err;
    // "(null)" is what some C libraries print for a null string pointer, as could happen with the
    // output name that --null leaves unset. The "(--null)" in the summary does not match it.
    EXPECT_EQ(r.err.find("(null)"), std::string::npos) << r.err;

    // A test signal can be measured the same way.
    const result gen = run_tool({"--null", "--test-signal", "noise", "--seconds", "0.5"});
    EXPECT_EQ(gen.code, 0) << gen.err;
    EXPECT_EQ(gen.out + gen.err, "");
}

// Every line names its file, and none offers what the user already did or
// a value the user never gave.
TEST(EqCli, MessagesNameTheirFileAndWhatWasGiven) {
    scratch_dir dir;
    audio loud = test_audio(44100, 1, 4000, 3);
    // Twenty samples at full scale, from index 0 to 1900. Even the 0.5 dB of the first row takes
    // 32767 to about 34709, so the clip message is certain to appear.
    for (size_t i = 0; i < 20; ++i) loud.samples[100 * i] = 32767;
    write_audio(dir / "loud.wav", loud);
    // At 8000 Hz the upper limit is 4000 Hz, which the default high frequency of 5000 Hz exceeds.
    // The 3950 Hz given in the last row is itself below the limit, so the message has to mention
    // the default.
    write_audio(dir / "low.wav", test_audio(8000, 1, 1000));
    const struct {
        std::vector<std::string> args;
        int code;
        std::string line;  // one whole line of stderr
    } table[] = {
        {{"--gain", "0.5", dir / "loud.wav", dir / "out.wav"},
         0,
         " limit); make more headroom, e.g. --gain -5.5 instead of 0.5\n"},
        {{"--total-levels", "--low-gain", "6", "--mid-gain", "-6", "--high-gain", "3", dir / "loud.wav",
          dir / "out.wav"},
         0,
         "tolvane-eq: warning: " + dir / "loud.wav" +
             ": no band gains put the total at these levels; the closest miss by up to 0.6"},
        {{"--low-freq", "3950", dir / "low.wav", dir / "out.wav"},
         1,
         "tolvane-eq: " + dir / "low.wav" +
             ": low frequency must be below high frequency; 3950 Hz given, and the default high frequency, "
             "5000 Hz, is not below half the sample rate (4000 Hz at 8000 Hz)"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.line);
        const result r = run_tool(t.args);
        EXPECT_EQ(r.code, t.code) << r.err;
        // A substring search, so a row may hold just the telling part of a message, such as the
        // end of the clip warning.
        EXPECT_NE(r.err.find(t.line), std::string::npos) << r.err;
        for (const std::string &line : input_notes(r.err)) {
            EXPECT_TRUE(line.find(dir.path) != std::string::npos) << line;
        }
    }
}

}  // namespace
