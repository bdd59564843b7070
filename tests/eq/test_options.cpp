// The command line: the option table's names and values, types, help and
// the messages for what is refused.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"
#include "tolvane.h"

namespace {

using namespace tolvane::cli_test;

// -t names the type of the file after it.
TEST(EqCli, TypeOption) {
    scratch_dir dir;
    const audio in = test_audio(22050, 2, 3000, 9);
    // The one input for the file cases below. Its header says AU, so a type given for it can be
    // checked against what it really is.
    write_audio(dir / "in.au", in, SF_FORMAT_AU | SF_FORMAT_PCM_16);

    // OUTPUT's format, whatever its name says.
    result r = run_tool({"-q", dir / "in.au", "-t", "FLAC", dir / "out.audio"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_audio(dir / "out.audio").format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    // The first type belongs to INPUT and contradicts the AU header, so the run fails with exit
    // code 2, as for a file that cannot be opened. Mistakes in the command line itself exit with
    // 1.
    r = run_tool({"-q", "--type=aiff", dir / "in.au", "--type", "wav", dir / "x.flac"});
    expect_refused(r, 2, "not aiff but AU");
    // With two types each -t applies to the next file only: au matches the input, and wav beats
    // the .flac ending of OUTPUT, which comes out as WAV.
    r = run_tool({"-q", "-t", "au", dir / "in.au", "-t", "wav", dir / "x.flac"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_audio(dir / "x.flac").format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV);

    // Raw input named by -t.
    how h;
    // Raw input has no header, so the bytes are the bare samples and the command has to state the
    // rate and channel count as well.
    h.stdin_data = le_bytes(in.samples);
    r = run_tool({"-q", "-t", "raw", "--rate", "22050", "--channels", "2", "-", dir / "raw.wav"}, h);
    ASSERT_EQ(r.code, 0) << r.err;
    const params p = printed_params({}, 22050);
    EXPECT_TRUE(read_audio(dir / "raw.wav").samples == library_output(in, p, 2));

    // Test signals to stdout.
    r = run_tool({"--test-signal", "sweep", "--seconds", "0.25", "--rate", "8000", "-t", "au", "-"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The captured stdout is a whole AU file. Saving it lets the same reader open both the piped
    // and the named output.
    write_file(dir / "sweep.au", r.out);
    ASSERT_EQ(
        run_tool({"--test-signal", "sweep", "--seconds", "0.25", "--rate", "8000", dir / "sweep.wav"}).code,
        0);
    const audio piped = read_audio(dir / "sweep.au");
    const audio filed = read_audio(dir / "sweep.wav");
    // 0.25 s at 8000 Hz is 2000 frames. The piped AU and the named WAV must also agree sample for
    // sample, so neither the container nor the route changes the signal.
    EXPECT_EQ(piped.frames(), 2000);
    EXPECT_TRUE(piped.samples == filed.samples);

    // Each row breaks -t in its own way: stdout has no file ending to take a format from, xyz is
    // well formed but unknown, ../wav is rejected as a value before any lookup by name, a -t after
    // the last file has nothing to apply to, and a final -t lacks its value.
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
        expect_refused(r, 1, b.message, b.message);
    }
}

// Units where people write them give the same record values as the plain
// numbers.
// A rule between options holds whatever the mode, many inputs included;
// an option of another mode is named; short flags may be given together.
TEST(EqCli, OptionRulesHoldInEveryMode) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 1, 100));
    const std::string in = dir / "in.wav";
    const std::string out = dir / "out.wav";
    // Rows with -o or --output-pattern select the mode for many inputs, the others a single output
    // or a test signal. The last row gives -j alone, and the message still calls it by its long
    // name, --jobs.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{"-o", dir / "o", "--seed", "3", in}, "--seed needs --dither"},
        {{"-o", dir / "o", "--plot", dir / "c.svg", in}, "--plot needs --response"},
        {{"-o", dir / "o", "--seconds", "3", in}, "--seconds needs --test-signal"},
        {{"--output-pattern", "{name}-x.wav", "--rate", "8000", in}, "--rate and --channels apply only"},
        {{"--channels", "2", in, out}, "--channels applies only to --raw and --test-signal"},
        {{"--test-signal", "noise", "--jobs", "2", out}, "--jobs needs several inputs"},
        {{"--low-fr", "300", in, out}, "unknown option '--low-fr' (did you mean --low-freq? see --help)"},
        {{"-qx", in, out}, "unknown option '-qx'"},
        {{"-j"}, "option --jobs needs a value"},
    };
    for (const auto &t : table) {
        const result r = run_tool(t.args);
        expect_refused(r, 1, t.message, t.message);
        EXPECT_FALSE(exists(out)) << t.message;
    }
    // This listing catches what the check on out.wav cannot: a refused command must not have
    // created the directory o, the plot c.svg or a file named from the pattern.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.wav"});
    // -qn has to mean -q and -n together. With -n there is no OUTPUT, so a single input is a
    // complete command, and -q keeps both streams empty.
    const result together = run_tool({"-qn", in});
    EXPECT_EQ(together.code, 0) << together.err;
    EXPECT_EQ(together.out + together.err, "");
}

// Runs each row twice, with and without units, and compares the resulting parameter records.
TEST(EqCli, UnitSuffixes) {
    // The rows cover suffixes in any letter case, k without Hz, a fraction (2.5khz is 2500), and a
    // signed value joined to its option by an equals sign.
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
        // The comparison is exact, with no tolerance, so a suffix must scale to the very number
        // that the plain text parses to.
        EXPECT_EQ(std::tie(a.lowcoef, a.highcoef, a.lowgain, a.midgain, a.highgain),
                  std::tie(b.lowcoef, b.highcoef, b.lowgain, b.midgain, b.highgain));
    }
    // The rate takes them too.
    const result r = run_tool({"--print-params", "--rate", "44.1kHz"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Comparing the whole printed text means that 44.1kHz must become exactly 44100, with no
    // rounding residue showing in any value.
    EXPECT_EQ(r.out, run_tool({"--print-params", "--rate", "44100"}).out);
}

// Every option --help names is suggested for a near miss of it.
TEST(EqCli, EveryOptionHasSuggestions) {
    const std::string help = run_tool({"--help"}).out;
    size_t checked = 0;
    // Walks the help text from one double hyphen to the next. Names are not deduplicated, so an
    // option mentioned twice is tried twice.
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        size_t end = at + 2;
        // A name ends at the first character that is neither a lower-case letter nor a hyphen,
        // such as a space, comma or equals sign. The cast is needed because islower is undefined
        // for negative char values.
        while (end < help.size() && (std::islower(static_cast<unsigned char>(help[end])) || help[end] == '-'))
            ++end;
        const std::string name = help.substr(at, end - at);
        // The loop step adds 2, so this makes the next search start exactly at end. A name found
        // at 10 with end at 20 sets at to 18, and the search resumes at 20.
        at = end - 2;
        // Skips a bare double hyphen and names of one or two letters after it.
        if (name.size() <= 4) continue;
        // For example, --low-gain becomes --low-gainn, one edit away from the real name.
        const std::string typo = name + name.back();  // the last letter typed twice
        // The operands x and y need not exist: exit code 1 shows that the option was refused
        // before a missing input could end the run with 2.
        const result r = run_tool({typo, "x", "y"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("did you mean " + name + "?"), std::string::npos) << typo << ": " << r.err;
        ++checked;
    }
    // Without this floor, an empty or reworded help text would leave the loop with nothing to
    // check and the test would still pass.
    EXPECT_GT(checked, 20U);
}

TEST(EqCli, BadCommandLinesExitWithOne) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 100));
    // Half of this file's rate is 4000 Hz, so 5 kHz, which is fine for in.wav, is refused here.
    // The limit therefore comes from the input's own header.
    write_audio(dir / "low.wav", test_audio(8000, 1, 100));
    const std::string in = dir / "in.wav";
    const std::string out = dir / "out.wav";
    // Limits are tested at the edge: 22.05k is exactly half of 44100 and is refused, as are equal
    // low and high frequencies. An option that takes a value consumes the next argument, so
    // --order directly before the input reports the path as a bad value. A near miss gets a
    // suggestion, while --frobnicate resembles nothing and is only pointed to --help.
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
        std::string shown;
        // Joins the arguments into a label, so that a failure tells which row it came from. The
        // row with no arguments has an empty label.
        for (const auto &a : t.args) shown += a + " ";
        expect_refused(r, 1, t.message, shown);
        // Errors belong on stderr alone; text on stdout would mix with audio when OUTPUT is a
        // pipe.
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_FALSE(exists(out)) << shown;
    }
    // Rows that name other outputs, such as out.xyz, noextension or c.svg, are covered here, since
    // the check in the loop looks only for out.wav.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.wav", "low.wav"}));
}

// Names are used as names: shell and format characters do nothing, and a
// leading '-' works after "--".
TEST(EqCli, PathsAreOnlyPaths) {
    scratch_dir dir;
    // One name holds a space, command substitution in both forms, both kinds of quote and printf
    // conversions, so passing it through a shell or using it as a format string would show.
    const std::string odd = dir / "we ird;$(touch pwned)`touch pwned2`'\"%s%n.wav";
    write_audio(odd, test_audio(44100, 1, 500));
    // The output name below must start with a hyphen, so it has to be relative. Working inside the
    // scratch directory puts it there, along with any file that a stray touch would create.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    const result r = run_tool({"--", odd, "-out put %n.flac"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_audio(dir / "-out put %n.flac").frames(), 500);
    EXPECT_FALSE(exists(dir / "pwned"));
    EXPECT_FALSE(exists(dir / "pwned2"));
    // The conversions in the missing file's name must come back unchanged in the error message,
    // which is the other place where a name could be taken as a format.
    const result missing = run_tool({dir / "%s%s%s%n.wav", dir / "x.wav"});
    expect_refused(missing, 2, dir / "%s%s%s%n.wav: cannot open");
    // The working directory belongs to the whole test process, so it is moved away before the
    // scratch directory goes out of scope and later tests start.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(EqCli, HelpAndVersion) {
    const result help = run_tool({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: tolvane-eq"), std::string::npos);
    EXPECT_EQ(run_tool({"-h"}).out, help.out);
    const result version = run_tool({"--version"});
    EXPECT_EQ(version.code, 0);
    // The program name and its space take 11 characters, so only that prefix and the version are
    // compared; whatever follows them is left open.
    EXPECT_EQ(version.out.compare(0, 11 + std::strlen(TOLVANE_VERSION_STRING),
                                  std::string("tolvane-eq ") + TOLVANE_VERSION_STRING),
              0)
        << version.out;
}

// Every option --help names is one the tool takes.
TEST(EqCli, HelpNamesOnlyRealOptions) {
    const std::string help = run_tool({"--help"}).out;
    std::vector<std::string> names;
    // Unlike the scan for suggestions, this one also accepts capitals and digits in a name. It
    // resumes two characters on, inside the name just read, where single hyphens cannot match.
    for (size_t p = help.find("--"); p != std::string::npos; p = help.find("--", p + 2)) {
        size_t e = p + 2;
        while (e < help.size() && (std::isalnum(static_cast<unsigned char>(help[e])) || help[e] == '-')) ++e;
        const std::string name = help.substr(p, e - p);
        // Drops the bare double hyphen, which only ends the options, and names already collected.
        if (name.size() > 2 && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    EXPECT_GT(names.size(), 20U);  // the scan found the option lists
    for (const auto &n : names) {
        // An option that needs a value may take --help as that value and fail, so the exit code is
        // not checked, only that the name itself is known.
        const result r = run_tool({n, "--help"});
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << n;
    }
}

}  // namespace
