// What every writable format gets: an input with no audio gives a valid
// empty file or is refused with nothing left; lossy outputs take
// --compression and come out near a lossy input's bitrate; a cut MP3 is
// refused, the decoder's own messages kept off stderr.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/fileref.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace tolvane::cli_test;

int bitrate_of(const std::string &path) {
    TagLib::FileRef f(path.c_str());
    return f.isNull() || !f.audioProperties() ? 0 : f.audioProperties()->bitrate();
}

TEST(EqCliOutputs, EmptyInputGivesAValidEmptyFileOrNone) {
    scratch_dir dir;
    audio empty;
    empty.rate = 16000;
    empty.channels = 1;
    write_audio(dir / "empty.wav", empty);
    const struct {
        const char *ext;
        int code;
        const char *error;  // when refused
    } table[] = {
        {"wav", 0, nullptr},
        {"aiff", 0, nullptr},
        {"au", 0, nullptr},
        {"caf", 0, nullptr},
        {"w64", 0, nullptr},
        {"rf64", 0, nullptr},
        {"flac", 0, nullptr},
        {"ogg", 0, nullptr},
        {"paf", 0, nullptr},
        {"voc", 0, nullptr},
        {"sf", 0, nullptr},
        {"mat", 0, nullptr},
        {"pvf", 0, nullptr},
        {"avr", 0, nullptr},
        {"svx", 0, nullptr},
        {"xi", 0, nullptr},
        {"htk", 0, nullptr},
        {"sds", 0, nullptr},
        {"wve", 0, nullptr},
        {"raw", 0, nullptr},
        {"mp3", 2, ": the input holds no audio, and an MP3 file holds at least one frame"},
        {"opus", 2, ": the input holds no audio, and an Opus file holds at least one packet"},
        {"sd2", 1, ": the tool cannot write SD2 (its header is in a resource fork); use .aiff or .wav"},
    };
    const bool flac_tool = have_program("flac");
    for (const auto &t : table) {
        SCOPED_TRACE(t.ext);
        const std::string out = dir / (std::string("out.") + t.ext);
        const result r = run_tool({dir / "empty.wav", out});
        EXPECT_EQ(r.code, t.code) << r.err;
        if (t.error) {
            expect_one_line_error(r, out + t.error);
            EXPECT_FALSE(exists(out));
            continue;
        }
        EXPECT_EQ(input_notes(r.err), std::vector<std::string>{"tolvane-eq: " + dir / "empty.wav" +
                                                               ": the input holds no audio"});
        if (std::string(t.ext) == "raw") {
            EXPECT_EQ(read_file(out), "");
            continue;
        }
        SF_INFO info{};
        SNDFILE *f = sf_open(out.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        // FLAC's header says 0 for a length it does not know: read to the end.
        short sample = 0;
        EXPECT_EQ(sf_readf_short(f, &sample, 1), 0);
        sf_close(f);
        if (std::string(t.ext) == "flac" && flac_tool)
            EXPECT_EQ(run_peer("flac -t -s '" + out + "'").code, 0);
    }
}

// --compression reaches the MP3 encoder at both ends of its range, and a
// lossy input's bitrate carries over when it is not given.
TEST(EqCliOutputs, LossyLevelsAndBitrates) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 44100L * 4));
    for (const char *level : {"0", "1"}) {
        const result r = run_tool(
            {"-q", "--compression", level, dir / "in.wav", dir / (std::string("c") + level + ".mp3")});
        EXPECT_EQ(r.code, 0) << r.err;
    }
    EXPECT_GT(read_file(dir / "c0.mp3").size(), read_file(dir / "c1.mp3").size() * 2);

    // A 128 kb/s MP3 (average bitrate, as the tool writes one for it).
    ASSERT_EQ(run_tool({"-q", "--compression", "0.6667", dir / "in.wav", dir / "in.mp3"}).code, 0);
    const int in_kbps = bitrate_of(dir / "in.mp3");
    ASSERT_GT(in_kbps, 0);
    for (const char *out : {"out.mp3", "out.ogg"}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(run_tool({"-q", dir / "in.mp3", dir / out}).code, 0);
        const int kbps = bitrate_of(dir / out);
        EXPECT_GT(kbps, in_kbps * 2 / 3);
        EXPECT_LT(kbps, in_kbps * 3 / 2);
    }
}

// An MP3 cut to 40 %: the frame count its Info header states is not there.
TEST(EqCliOutputs, CutMp3IsRefusedQuietly) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 44100L * 5);
    write_audio(dir / "in.wav", in);
    ASSERT_EQ(run_tool({"-q", dir / "in.wav", dir / "whole.mp3"}).code, 0);
    const std::string whole = read_file(dir / "whole.mp3");
    write_file(dir / "cut.mp3", whole.substr(0, whole.size() * 2 / 5));
    const result r = run_tool({"-q", dir / "cut.mp3", dir / "out.wav"});
    EXPECT_EQ(r.code, 2);
    const std::string start =
        "tolvane-eq: " + dir / "cut.mp3" + ": the file is truncated: its header promises ";
    const std::string end = " are there (--allow-truncated equalizes the frames that are there)\n";
    EXPECT_EQ(r.err.compare(0, start.size(), start), 0) << r.err;
    ASSERT_GT(r.err.size(), end.size());
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(exists(dir / "out.wav"));

    const result kept = run_tool({"-q", "--allow-truncated", dir / "cut.mp3", dir / "out.wav"});
    EXPECT_EQ(kept.code, 0);
    EXPECT_EQ(kept.err, "");
    const long frames = read_audio(dir / "out.wav").frames();
    EXPECT_GT(frames, in.frames() / 4);
    EXPECT_LT(frames, in.frames() / 2);
    // The whole file reads whole.
    const result ok = run_tool({"-q", dir / "whole.mp3", dir / "out.wav"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(read_audio(dir / "out.wav").frames(), in.frames());
}

}  // namespace
