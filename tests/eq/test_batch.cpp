// Many inputs in one run: output names, a failing file, the progress line.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace tolvane::cli_test;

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
    std::vector<audio> inputs;
    std::vector<std::string> args = {"-q",        "--low-gain", "4", "--high-gain", "-3", "-o",
                                     dir / "out", "-j",         "3"};
    for (const auto &f : files) {
        inputs.push_back(test_audio(f.rate, f.channels, 20000 + f.channels, static_cast<unsigned>(f.rate)));
        write_audio(dir / f.name, inputs.back(), f.format);
        args.push_back(dir / f.name);
        if (std::string(f.name) == "c.flac") {
            write_file(dir / "b.wav", "RIFF, but not really");
            args.push_back(dir / "b.wav");
        }
    }
    const result r = run_tool(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(dir / "b.wav: not an audio file"), std::string::npos) << r.err;
    // libsndfile's reason, not one another file's open left behind.
    EXPECT_EQ(r.err.find("No Error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 5 files failed: " + dir / "b.wav"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries("out"), (std::vector<std::string>{"a.wav", "c.flac", "d.au", "e.wav"}));
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        const audio out = read_audio(dir / "out" + "/" + files[i].name);
        EXPECT_EQ(out.format, files[i].format);
        const params p = printed_params({"--low-gain", "4", "--high-gain", "-3"}, files[i].rate);
        EXPECT_TRUE(out.samples == library_output(inputs[i], p, 2));
    }
}

TEST(EqCli, BatchOutputPattern) {
    scratch_dir dir;
    write_audio(dir / "one.wav", test_audio(44100, 2, 5000, 1));
    write_audio(dir / "two.wav", test_audio(44100, 1, 5000, 2));
    result r = run_tool({"-q", "--mid-gain", "-6", "--output-pattern", "{dir}/{name}-eq.flac",
                         dir / "one.wav", dir / "two.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"one-eq.flac", "one.wav", "two-eq.flac", "two.wav"}));
    EXPECT_EQ(read_audio(dir / "two-eq.flac").format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    // One thread or many: the same files.
    r = run_tool({"-q", "--mid-gain", "-6", "-j", "1", "--output-pattern", "{dir}/{name}.serial.{ext}",
                  dir / "one.wav", dir / "two.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(read_audio(dir / "one.serial.wav").samples == read_audio(dir / "one-eq.flac").samples);

    // An output over another input (a run over a folder that holds the
    // outputs of the last one, or through a link): which of the two runs
    // first would decide what the other reads.
    ASSERT_EQ(mkdir((dir / "linked").c_str(), 0777), 0);
    ASSERT_EQ(symlink("../two.wav", (dir / "linked/one.wav").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        const char *message;
    } bad[] = {
        {{"-o", dir / "o", dir / "one.wav", dir.path + "/./one.wav"}, "would both be written to"},
        {{"--output-pattern", "{dir}/{name}-eq.flac", dir / "one.wav", dir / "one-eq.flac"},
         "one.wav would be written over"},
        {{"-o", dir / "linked", dir / "one.wav", dir / "two.wav"}, "one.wav would be written over"},
        {{"--output-pattern", dir / "fixed.wav", dir / "one.wav"}, "needs {name}"},
        {{"--output-pattern", dir / "{name}.xyz", dir / "one.wav"}, "unknown output format"},
        {{"-o", dir / "o", "-", dir / "one.wav"}, "'-' (stdin) cannot be one of several inputs"},
        {{"-o", dir / "o", "--print-params", dir / "one.wav"}, "--print-params cannot be used with"},
        {{"-o", dir / "o"}, "missing INPUT"},
        {{"-j", "2", dir / "one.wav", dir / "x.wav"}, "--jobs needs several inputs"},
        {{"-o", dir / "o", "--output-pattern", "{name}.wav", dir / "one.wav"}, "cannot be used together"},
        {{"--output-pattern", dir / "{name}-{nmae}.wav", dir / "one.wav"},
         "unknown placeholder {nmae} (use {dir}, {name} and {ext})"},
    };
    for (const auto &b : bad) {
        r = run_tool(b.args);
        expect_refused(r, 1, b.message, b.message);
    }
    EXPECT_FALSE(exists(dir / "o"));
}

// An output that would replace an input of the same run is refused before
// any file is read, whatever -j says: the usual re-run of a pattern over
// "*.wav", a folder that is the inputs' own, a link or a second name.
TEST(EqCli, BatchNeverWritesOverItsInputs) {
    scratch_dir dir;
    write_audio(dir / "a.wav", test_audio(8000, 1, 500, 1));
    write_audio(dir / "ax.wav", test_audio(8000, 1, 500, 2));
    ASSERT_EQ(symlink("ax.wav", (dir / "link.wav").c_str()), 0);
    ASSERT_EQ(link((dir / "a.wav").c_str(), (dir / "hard.wav").c_str()), 0);
    const std::string a = read_file(dir / "a.wav");
    const std::string ax = read_file(dir / "ax.wav");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{"--output-pattern", "{dir}/{name}x.wav", dir / "a.wav", dir / "ax.wav"},
         dir / "a.wav would be written over " + dir / "ax.wav, another input"},
        {{"-o", dir.path, dir / "a.wav", dir / "ax.wav"},
         dir / "a.wav would be written over itself, and a run repeated after a failure would equalize it "
               "twice: "
               "write the outputs elsewhere"},
        {{"--output-pattern", "{dir}/li{name}.wav", dir / "nk.wav", dir / "ax.wav"},
         dir / "nk.wav would be written over " + dir / "ax.wav, another input"},
        {{"--output-pattern", "{dir}/{name}.wav", dir / "hard.flac", dir / "a.wav"},
         dir / "hard.flac would be written over " + dir / "a.wav, another input"},
    };
    for (const auto &t : table) {
        for (const char *jobs : {"1", "4"}) {
            std::vector<std::string> args = {"-q", "-j", jobs};
            args.insert(args.end(), t.args.begin(), t.args.end());
            expect_refused(run_tool(args), 1, t.message, t.message);
        }
    }
    EXPECT_EQ(read_file(dir / "a.wav"), a);
    EXPECT_EQ(read_file(dir / "ax.wav"), ax);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.wav", "ax.wav", "hard.wav", "link.wav"}));
}

// --output-pattern makes the folder an output goes to, as -o does.
TEST(EqCli, BatchPatternMakesItsFolders) {
    scratch_dir dir;
    const audio one = test_audio(16000, 2, 3000, 1);
    write_audio(dir / "one.wav", one);
    write_audio(dir / "two.wav", test_audio(16000, 1, 3000, 2));
    const result r =
        run_tool({"-q", "--output-pattern", "{dir}/eq/{name}.flac", dir / "one.wav", dir / "two.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.entries("eq"), (std::vector<std::string>{"one.flac", "two.flac"}));
    EXPECT_EQ(read_audio(dir / "eq/one.flac").samples, library_output(one, printed_params({}, 16000), 2));
}

// Names from a list, as find -print0 and xargs -0 give them: NUL-separated
// names may hold spaces and newlines; the list adds to the inputs given as
// arguments, and a list that cannot be read stops the run.
TEST(EqCli, BatchNamesFromAList) {
    scratch_dir dir;
    const std::vector<std::string> names = {"a b.wav", "two\nlines.wav", "plain.wav"};
    for (size_t i = 0; i < names.size(); ++i)
        write_audio(dir / names[i], test_audio(16000, 1, 1000, static_cast<unsigned>(i + 1)));
    write_audio(dir / "arg.wav", test_audio(16000, 2, 1000, 9));
    std::string nul_list;
    for (const std::string &n : names) nul_list += dir / n + std::string(1, '\0');
    how fed;
    fed.stdin_data = nul_list;
    result r = run_tool(
        {"-q", "--high-gain", "3", "-o", dir / "nul", "--files-from", "-", "-0", dir / "arg.wav"}, fed);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.entries("nul"),
              (std::vector<std::string>{"a b.wav", "arg.wav", "plain.wav", "two\nlines.wav"}));
    const audio expected = read_audio(dir / "nul/a b.wav");
    EXPECT_EQ(expected.samples,
              library_output(read_audio(dir / "a b.wav"), printed_params({"--high-gain", "3"}, 16000), 2));

    // One a line from a file; empty lines are no names.
    write_file(dir / "list.txt", "\n" + dir / "a b.wav" + "\n\n" + dir / "plain.wav");
    r = run_tool({"-q", "--high-gain", "3", "-o", dir / "lines", "--files-from", dir / "list.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dir.entries("lines"), (std::vector<std::string>{"a b.wav", "plain.wav"}));
    EXPECT_EQ(read_file(dir / "lines/a b.wav"), read_file(dir / "nul/a b.wav"));

    const struct {
        std::vector<std::string> args;
        std::string message;
    } bad[] = {
        {{"-o", dir / "o", "--files-from", dir / "missing"},
         dir / "missing: cannot read the names of the inputs"},
        {{"--files-from", dir / "list.txt", dir / "plain.wav", dir / "x.wav"},
         "--files-from needs --output-dir or --output-pattern"},
        {{"-0", "-o", dir / "o", dir / "plain.wav"}, "-0 needs --files-from"},
    };
    for (const auto &b : bad) expect_refused(run_tool(b.args), 1, b.message, b.message);
    EXPECT_FALSE(exists(dir / "o"));
}

// Many files on a terminal: one line counts them, and a failing file's
// message gets a line of its own above it.
TEST(EqCli, BatchProgressOnATerminal) {
    scratch_dir dir;
    write_audio(dir / "a.wav", test_audio(16000, 1, 1000, 1));
    write_audio(dir / "c.wav", test_audio(16000, 1, 1000, 2));
    write_file(dir / "b.wav", "not audio");
    const std::string shown = run_on_terminal(
        {"--mid-gain", "-12", "-j", "1", "-o", dir / "out", dir / "a.wav", dir / "b.wav", dir / "c.wav"});
    if (shown == "no pty") GTEST_SKIP() << "no pseudo-terminals here";
    EXPECT_EQ(shown.compare(0, 31, "\rtolvane-eq: 0 of 3 files [...."), 0) << shown;
    EXPECT_NE(shown.find("tolvane-eq: 3 of 3 files [######"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\033[Ktolvane-eq: " + dir / "b.wav: not an audio file"), std::string::npos)
        << shown;
    // After the last redraw the line is cleared and the summary follows.
    const size_t summary = shown.find("tolvane-eq: 1 of 3 files failed: " + dir / "b.wav");
    ASSERT_NE(summary, std::string::npos) << shown;
    EXPECT_EQ(shown.compare(summary - 4, 4, "\r\033[K"), 0) << shown;
    EXPECT_EQ(shown.find("\033[K", summary), std::string::npos) << shown;
}

}  // namespace
