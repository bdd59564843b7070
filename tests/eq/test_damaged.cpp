// Damaged and unusual inputs: what is refused, what --allow-truncated
// recovers, lengths the header gets wrong.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace tolvane::cli_test;

// Each damaged file must give exit code 2, a one-line error that names it, and no output file. The
// variants are made by cutting or replacing the bytes of good files.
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
    // Thirty bytes end inside the format chunk of a 44-byte WAV header, before the sample layout
    // is complete. cut.wav, in contrast, keeps its header and loses audio, hence the different
    // message.
    write_file(dir / "header-only.wav", wav.substr(0, 30));
    write_file(dir / "cut.flac", flac.substr(0, flac.size() / 2));
    mkdir((dir / "folder.wav").c_str(), 0755);
    const struct {
        const char *name;
        // Text the error must contain. For cut.flac it is no more than the file name, which leaves
        // the wording of the reason open.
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
        expect_refused(r, 2, dir / t.name, t.name);
        expect_one_line_error(r, t.message);
        EXPECT_FALSE(exists(dir / "out.wav")) << t.name;
    }
    // Seven files and one folder were created above; missing.wav was not, and neither an output
    // nor a temporary file may have been added.
    EXPECT_EQ(dir.entries().size(), 8U);  // nothing left behind

    // Unreadable: permission bits stop only an unprivileged user.
    write_audio(dir / "secret.wav", good);
    chmod((dir / "secret.wav").c_str(), 0);
    how h;
    h.unprivileged = true;
    // The other user must be able to enter the directory and write to it. Otherwise the run could
    // fail because of the directory, and the missing out.wav would say nothing about the
    // unreadable input.
    chmod(dir.path.c_str(), 0777);
    const result r = run_tool({dir / "secret.wav", dir / "out.wav"}, h);
    // By shell convention 126 and 127 mean that a command could not be executed or found. The
    // unprivileged run did not take place then, so there is nothing to check.
    if (r.code != 126 && r.code != 127) {
        expect_refused(r, 2, dir / "secret.wav: cannot open: Permission denied");
        EXPECT_FALSE(exists(dir / "out.wav"));
    }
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
    const size_t data = wav.find("data");
    const size_t ssnd = aiff.find("SSND");
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(ssnd, std::string::npos);
    // Returns a copy of the file with another data size. The size follows the four letters of the
    // chunk name and is little-endian in WAV: 800 is written as 20 03 00 00 in hex.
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
        // The count lies 10 bytes into the chunk: four for the name, four for the size and two for
        // the number of channels.
        for (int i = 0; i < 4; ++i) b[comm + 10 + i] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
        return b;
    };
    // The good files hold 800 mono frames of two bytes, 1600 bytes in all. A WAV size of 800 thus
    // covers 400 frames and leaves 800 bytes unread, while a size of 1 does not reach one frame.
    // In AIFF, COMM still promises 800 frames when SSND is shortened, and that contradiction is
    // what gets refused.
    const struct {
        const char *name;
        std::string bytes;
        int code;
        const char *message;  // the error, or on success the one note
        long frames;          // in OUTPUT, on success
        // Marks the row where ffmpeg is expected to refuse the file too, a cross-check that is
        // skipped where ffmpeg is not installed.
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
        // The files are at 8000 Hz, where the default high frequency of 5000 Hz lies above half
        // the rate and would be refused by itself. 3 kHz lets the header decide the result.
        const result r = run_tool({"--high-freq", "3k", dir / t.name, dir / "out.wav"});
        EXPECT_EQ(r.code, t.code) << r.err;
        if (t.code != 0) {
            expect_one_line_error(r, dir / t.name + ": " + t.message);
        } else if (t.message) {
            // Comparing the whole list requires exactly one note with exactly this text, so an
            // additional note fails as well.
            EXPECT_EQ(input_notes(r.err),
                      std::vector<std::string>{"tolvane-eq: " + dir / t.name + ": " + t.message});
        } else {
            EXPECT_TRUE(input_notes(r.err).empty()) << r.err;
        }
        // Output exists exactly when the run succeeds. That includes empty.wav, which yields a
        // readable file of 0 frames.
        EXPECT_EQ(exists(dir / "out.wav"), t.code == 0);
        if (t.code == 0) EXPECT_EQ(read_audio(dir / "out.wav").frames(), t.frames);
        // The next row uses the same output name, and a file left from this one would make a
        // refused input look as if it had produced output.
        unlink((dir / "out.wav").c_str());
    }
}

// A cut file is refused, with the option that recovers it named; with the
// option the frames that are there are equalized, with a warning.
TEST(EqCliDamaged, TruncatedInputRecoveredOnlyWithTheOption) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 20000);
    write_audio(dir / "good.wav", in);
    write_audio(dir / "good.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string wav = read_file(dir / "good.wav");
    const std::string flac = read_file(dir / "good.flac");
    // The header takes 44 bytes and a stereo 16-bit frame four, so 12345 whole frames remain and
    // the three odd bytes must be dropped.
    write_file(dir / "cut.wav", wav.substr(0, 44 + 4 * 12345 + 3));  // ends inside a frame
    write_file(dir / "cut.flac", flac.substr(0, flac.size() / 2));
    const struct {
        const char *name;
        long frames;  // frames recovered, or 0 where the decoder decides
        const char *why;
    } table[] = {
        {"cut.wav", 12345,
         "the file is truncated: its header promises 20000 frames but only 12345 are there"},
        {"cut.flac", 0, "the file is truncated: its header promises 20000 frames but only "},
    };
    // No options, so these are the default parameters at 44100 Hz. They belong to order 2, the
    // order handed to library_output below.
    const params p = printed_params({}, 44100);
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        const std::string input = dir / t.name;
        const std::string output = dir / (std::string("out-") + t.name + ".wav");
        result r = run_tool({input, output});
        expect_refused(r, 2, input + ": " + t.why);
        expect_one_line_error(r, "(--allow-truncated equalizes the frames that are there)");
        EXPECT_FALSE(exists(output));

        r = run_tool({"--allow-truncated", input, output});
        ASSERT_EQ(r.code, 0) << r.err;
        const audio out = read_audio(output);
        // Where the decoder decides the count, the two checks after this one still require some
        // frames, but fewer than the original had.
        if (t.frames) EXPECT_EQ(out.frames(), t.frames);
        EXPECT_GT(out.frames(), 0);
        EXPECT_LT(out.frames(), in.frames());
        // The reference is the original cut to the number of frames recovered, two samples per
        // frame. It serves the FLAC file too, because FLAC is lossless and the decoded frames
        // equal the original ones.
        audio head = in;
        head.samples.resize(static_cast<size_t>(out.frames()) * 2);
        const auto want = library_output(head, p, 2);
        EXPECT_EQ(out.samples, want);
        // One line for the truncation, then the clip count.
        const std::string first = r.err.substr(0, r.err.find('\n') + 1);
        const std::string start = "tolvane-eq: warning: " + input + ": " + t.why;
        const std::string end = "; the " + std::to_string(out.frames()) + " frames there were equalized\n";
        EXPECT_EQ(first.compare(0, start.size(), start), 0) << first;
        // Keeps the subtraction in the next line from wrapping below zero, which would make substr
        // throw.
        ASSERT_GT(first.size(), end.size());
        EXPECT_EQ(first.substr(first.size() - end.size()), end);
        // What follows the first line must be the clip warning and nothing else, so a second
        // message about the truncation would fail.
        EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), clip_warning(input, want));
        EXPECT_EQ(run_tool({"-q", "--allow-truncated", input, output}).err, "");
    }
}

}  // namespace
