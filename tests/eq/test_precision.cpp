// Precision and level: more than 16 bits rounded to nearest, clips
// counted, gain and dither, crossovers that follow the rate.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace tolvane::cli_test;

// 24-bit values as a 32-bit int, a float and a double see them.
void write_24_bit_values(const std::string &path, const std::vector<int32_t> &v, int format) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<double> d;
    for (int32_t x : v) d.push_back(x / 8388608.0);
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24) {
        std::vector<int> shifted;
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
    const struct {
        int32_t in;
        int16_t out;
    } values[] = {
        {64, 0},   {128, 0},      {192, 1},        {255, 1},         {-64, 0},
        {-128, 0}, {-192, -1},    {384, 2},        {640, 2},         {-384, -2},
        {256, 1},  {100000, 391}, {-100000, -391}, {8388607, 32767}, {-8388608, -32768},
    };
    std::vector<int32_t> in;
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
        // the equalizer's limit: two samples, the top one in both counts.
        EXPECT_EQ(
            r.err,
            "tolvane-eq: " + dir / "in.wav" + ": " + f.kind +
                " samples equalized at 16-bit precision (rounded to nearest)\n"
                "tolvane-eq: warning: " +
                dir / "in.wav" +
                ": 2 samples clipped (1 converting to 16 bits, 2 at the equalizer's +-32700 limit); make "
                "headroom with --gain, e.g. --gain -6\n");
    }
}

// A file built to clip a known number of samples: the count is exact, on
// one line after the run, and --gain makes the headroom it suggests.
TEST(EqCliPrecision, ClippedSamplesAreCounted) {
    scratch_dir dir;
    audio quiet = test_audio(44100, 1, 1000, 3);
    for (auto &s : quiet.samples) s = static_cast<int16_t>(s / 2);  // within +-16384
    audio loud = quiet;
    const int16_t extremes[] = {32767, 32767, 32767, 32767, 32767, -32768, -32768, -32768, 32701, -32701};
    for (size_t i = 0; i < 10; ++i) loud.samples[100 * i + 7] = extremes[i];
    write_audio(dir / "loud.wav", loud);
    // Floats beyond full scale clip when converted, then at the limit too:
    // each counts once, the split still shown.
    std::vector<double> floats;
    for (int16_t s : quiet.samples) floats.push_back(s / 32768.0);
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
             ": 6 samples clipped (6 converting to 16 bits, 6 at the equalizer's +-32700 "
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
        args.erase(args.end() - 3);
        r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string note = t.note.empty() ? "" : "tolvane-eq: " + dir / "in.wav" + ": " + t.note + "\n";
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

// --gain scales before the rounding to 16 bits (ties to even), and a
// seeded dither repeats exactly.
TEST(EqCliPrecision, GainAndDitherReachTheSamples) {
    scratch_dir dir;
    audio in = test_audio(44100, 1, 5000, 9);
    for (auto &s : in.samples) s = static_cast<int16_t>(s / 2);
    write_audio(dir / "in.wav", in);
    audio halved = in;
    for (auto &s : halved.samples) s = static_cast<int16_t>(std::nearbyint(s * 0.5));
    const params p = printed_params({"--order", "1"}, 44100);
    const std::string half_db = "-6.020599913279624";  // 20 log10(0.5)
    ASSERT_EQ(run_tool({"-q", "--order", "1", "--gain", half_db, dir / "in.wav", dir / "half.wav"}).code, 0);
    EXPECT_EQ(read_audio(dir / "half.wav").samples, library_output(halved, p, 1));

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
    EXPECT_NE(d1, read_audio(dir / "half.wav").samples);
    // Dither moves a sample by at most one step either way.
    const auto plain = read_audio(dir / "half.wav").samples;
    ASSERT_EQ(d1.size(), plain.size());
    for (size_t i = 0; i < d1.size(); ++i) ASSERT_LE(std::abs(d1[i] - plain[i]), 2) << i;
}

}  // namespace
