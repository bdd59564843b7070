// Output encoding: --bits, --compression, and what a format cannot hold.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace tolvane::cli_test;

// Runs the equalizer tool on generated audio in a scratch directory and checks how the output is
// encoded: sample format, compression, refusals and replacement in place. Where a run succeeds,
// the samples read back are compared with library_output for the same input, so a change of
// container or bit depth must not change the audio. Where a run is refused, the exit code, the
// message and the files left behind are checked instead.
TEST(EqCliEncoding, BitsChooseTheOutputSampleFormat) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 3000);
    write_audio(dir / "in.wav", in);
    // Computed once from the 16-bit input and shared by all rows: the output format may change how
    // these values are stored, never the values.
    const auto want = library_output(in, printed_params({}, 44100), 2);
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
        // A fatal assertion, because without an output file the checks below would only add
        // misleading failures.
        ASSERT_EQ(r.code, 0) << r.err;
        const audio out = read_audio(dir / t.name);
        // The two masks keep the container and the sample format and drop the byte-order bits,
        // which may differ between containers and are not under test.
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
        ASSERT_EQ(run_tool({"-q", "--compression", "1", dir / "in.wav", most}).code, 0);
        // The comparison is strict so that an ignored option shows up: both runs would then use
        // the same level and the files would not differ in size.
        EXPECT_LT(read_file(most).size(), read_file(least).size());
    }
    // FLAC is lossless at any level.
    EXPECT_EQ(read_audio(dir / "most.flac").samples, library_output(in, printed_params({}, 44100), 2));
}

TEST(EqCliEncoding, EncodingsAFormatCannotHoldAreUsageErrors) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 100));
    // Each row has one reason to be refused. For instance, 0.5 goes to a WAV file, so the
    // container is at fault, while 2 goes to a FLAC file, so the value is.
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
        expect_refused(r, 1, t.message, t.message);
    }
    // Checked once after all rows: a single output or temporary file left by any refused run would
    // appear in this list.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
}

// Replacing INPUT with fewer bits than it has needs --force; keeping its
// sample format with --bits does not.
TEST(EqCliEncoding, InPlaceWithLessPrecisionNeedsForce) {
    const audio in = test_audio(44100, 2, 3000);
    // The 24-bit and float inputs below are written from these same 16-bit samples, so one
    // expected result serves every row, even c.flac, which drops from 24 to 16 bits.
    const auto want = library_output(in, printed_params({}, 44100), 2);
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
        // A new directory for each row lets the entries check at the end expect exactly one file.
        scratch_dir dir;
        write_audio(dir / t.name, in, t.format);
        // Taken before the run, since the tool writes to this very path. A refused run must leave
        // these bytes as they are, which is stricter than comparing decoded samples.
        const std::string before = read_file(dir / t.name);
        std::vector<std::string> args = t.options;
        // The same path is given twice, as INPUT and as OUTPUT; this is what makes the run a
        // replacement in place.
        args.insert(args.end(), {"-q", dir / t.name, dir / t.name});
        const result r = run_tool(args);
        EXPECT_EQ(r.code, t.code) << r.err;
        if (t.code == 1) {
            expect_one_line_error(r, dir / t.name + ": OUTPUT is INPUT itself");
            expect_one_line_error(r, "use --bits to keep the precision, or --force to replace it anyway");
            EXPECT_EQ(read_file(dir / t.name), before);
        } else {
            const audio out = read_audio(dir / t.name);
            EXPECT_EQ(out.format & SF_FORMAT_SUBMASK, t.written);
            EXPECT_EQ(out.samples, want);
        }
        EXPECT_EQ(dir.entries(), std::vector<std::string>{t.name});
    }
}

}  // namespace
