// What the tool does when its surroundings are short of something: closed
// standard descriptors, an address-space limit that leaves no room for
// threads.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "harness.h"
#include "sanitizers.h"

namespace {

using namespace tolvane::cli_test;

// Started with stdin and stderr closed, the tool must not let a file it
// opens take descriptor 2: a note written "to stderr" would land in the
// audio. Alone (the precision note of an in-place edit) and in a batch
// (another file's error).
TEST(EqCliResources, ClosedStandardDescriptorsStayClosedToFiles) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 20000, 4);
    const params p = printed_params({"--low-gain", "3"}, 44100);
    const std::vector<int16_t> want = library_output(in, p, 2);
    const struct {
        const char *name;
        std::vector<int> closed;
        bool batch;
    } table[] = {
        {"stdin and stderr, in place", {0, 2}, false},
        {"stderr, in place", {2}, false},
        {"all three, a batch with a bad file", {0, 1, 2}, true},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        write_audio(dir / "m.wav", in, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        write_file(dir / "bad.wav", "RIFF, but not audio");
        how h;
        h.closed = t.closed;
        const std::vector<std::string> args =
            t.batch
                ? std::vector<std::string>{"--bits", "24",        "--low-gain",    "3",          "-j", "2",
                                           "-o",     dir / "out", dir / "bad.wav", dir / "m.wav"}
                : std::vector<std::string>{"--bits", "24", "--low-gain", "3", dir / "m.wav", dir / "m.wav"};
        const result r = run_tool(args, h);
        EXPECT_EQ(r.code, t.batch ? 2 : 0);
        const std::string out = t.batch ? dir / "out/m.wav" : dir / "m.wav";
        const audio got = read_audio(out);
        EXPECT_EQ(got.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        EXPECT_EQ(got.samples, want);
        // Nothing but the header and the samples.
        EXPECT_EQ(read_file(out).size(), 44 + want.size() * 3);
    }
}

// Under an address-space limit (ulimit -v) the system cannot start the
// threads the tool would use: it reads, equalizes and writes on fewer,
// with the same result, instead of aborting.
TEST(EqCliResources, FewerThreadsUnderAMemoryLimit) {
#if defined(TOLVANE_SANITIZED)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#elif !defined(__OPTIMIZE__)
    // Where the limit leaves room to start the threads but not for their
    // allocators' arenas, the tool says it is out of memory (exit 2); how
    // much room is left depends on the size of the code it maps.
    GTEST_SKIP() << "an unoptimized build maps other amounts than the limits are set for";
#else
    scratch_dir dir;
    const audio in = test_audio(48000, 2, 480000, 5);
    write_audio(dir / "big.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(dir / "b.wav", test_audio(44100, 1, 100000, 6));
    write_audio(dir / "c.aiff", test_audio(22050, 2, 100000, 7), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    ASSERT_EQ(run_tool({"-q", "-o", dir / "free", dir / "big.flac", dir / "b.wav", dir / "c.aiff"}).code, 0);
    const struct {
        const char *name;
        long limit;
        std::vector<std::string> args;
        std::vector<std::string> outputs;
    } table[] = {
        {"one FLAC file in 32 MiB", 32L << 20, {dir / "big.flac", dir / "one.flac"}, {"one.flac"}},
        {"-j 4 in 64 MiB",
         64L << 20,
         {"-j", "4", "-o", dir / "limited", dir / "big.flac", dir / "b.wav", dir / "c.aiff"},
         {"limited/big.flac", "limited/b.wav", "limited/c.aiff"}},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        how h;
        h.memory_limit = t.limit;
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        const result r = run_tool(args, h);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        for (const std::string &o : t.outputs) {
            const std::string base = o.substr(o.rfind('/') + 1);
            const std::string reference =
                dir / ("free/" + (base == "one.flac" ? std::string("big.flac") : base));
            EXPECT_EQ(read_audio(dir / o).samples, read_audio(reference).samples) << o;
        }
    }
#endif
}

}  // namespace
