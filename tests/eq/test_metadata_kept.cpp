// Everything a file carries besides its samples: FLAC's blocks, RIFF's
// chunks, the tags and pictures of MP3, Ogg and Opus, byte for byte in an
// output of the same kind, mapped across kinds, and what cannot be carried
// named. ReplayGain values, which equalizing makes wrong, are dropped with
// a note.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "metadata_fixtures.h"

namespace {

using namespace tolvane::cli_test;

std::string warning_lost(const std::string &out, const std::string &names) {
    return "tolvane-eq: warning: " + out + ": this format cannot hold the input's " + names + "; not copied";
}

std::string replaygain_note(const std::string &in) {
    return "tolvane-eq: " + in +
           ": its ReplayGain values were not copied: equalizing changes the loudness they measure";
}

// FLAC to FLAC, alone and in place: every block but the stream's own
// description, its seek table and padding, byte for byte (the Vorbis
// comments with their repeats and case, less ReplayGain), and a new seek
// table that decoders accept.
TEST(EqCliMetadataKept, FlacKeepsEveryBlock) {
    if (!have_program("metaflac")) GTEST_SKIP() << "no metaflac";
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 44100L * 25);
    write_audio(dir / "in.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_file(dir / "cover.png", tiny_png());
    write_file(dir / "disc.cue",
               "FILE \"in.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX "
               "01 00:10:00\n");
    const std::string in_flac = dir / "in.flac";
    ASSERT_EQ(
        run_peer("metaflac --remove-all-tags --set-tag=TITLE=Song --set-tag=ARTIST=Ann --set-tag=Artist=Bob "
                 "--set-tag=ALBUMARTIST=Various --set-tag=DISCNUMBER=2 --set-tag=ISRC=USX9P1234567 "
                 "--set-tag=COMPOSER=Cole '--set-tag=DESCRIPTION=a long note' "
                 "--set-tag=REPLAYGAIN_TRACK_GAIN=-3.20 --import-picture-from='3||front|1x1x24/0|" +
                 dir / "cover.png' --import-cuesheet-from='" + dir / "disc.cue' '" + in_flac + "'")
            .code,
        0);
    add_application_block(in_flac, "tolv", std::string("\x00\x01\x02 binary \xff", 12));
    const block_list before = flac_blocks_of(read_file(in_flac));
    std::vector<std::string> entries;
    for (const auto &b : before) {
        if (b.first == 4) entries = vorbis_entries(b.second);
    }
    entries.erase(std::remove(entries.begin(), entries.end(), "REPLAYGAIN_TRACK_GAIN=-3.20"), entries.end());
    ASSERT_EQ(entries.size(), 8U);
    const params p = printed_params({"--low-gain", "2"}, 44100);
    for (const std::string &out : {dir / "out.flac", in_flac}) {
        SCOPED_TRACE(out);
        const result r = run_tool({"--low-gain", "2", in_flac, out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(input_notes(r.err), std::vector<std::string>{replaygain_note(in_flac)});
        const block_list after = flac_blocks_of(read_file(out));
        block_list kept;
        int seek_tables = 0;
        for (const auto &b : after) {
            if (b.first == 3) {
                ++seek_tables;
                EXPECT_EQ(b.second.size(), 3U * 18);  // a point every 10 s of 25 s
            } else if (b.first == 4) {
                EXPECT_EQ(vorbis_entries(b.second), entries);
            } else {
                kept.push_back(b);
            }
        }
        EXPECT_EQ(seek_tables, 1);
        block_list want;
        for (const auto &b : before) {
            if (b.first != 3 && b.first != 4) want.push_back(b);
        }
        EXPECT_EQ(kept, want);  // the picture, the cue sheet, the application block
        EXPECT_EQ(run_peer("flac -t -s '" + out + "'").code, 0);
        EXPECT_EQ(read_audio(out).samples, library_output(in, p, 2));
    }
}

// Across kinds, what the output cannot hold is named, each on the one line.
TEST(EqCliMetadataKept, FlacToWavNamesWhatItCannotHold) {
    if (!have_program("metaflac")) GTEST_SKIP() << "no metaflac";
    scratch_dir dir;
    write_audio(dir / "in.flac", test_audio(44100, 2, 4000), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_file(dir / "cover.png", tiny_png());
    ASSERT_EQ(
        run_peer("metaflac --remove-all-tags --set-tag=TITLE=Song --set-tag=ARTIST=Ann --set-tag=ARTIST=Bob "
                 "--set-tag=ALBUMARTIST=Various --set-tag=ISRC=USX9P1234567 --import-picture-from='" +
                 dir / "cover.png' '" + dir / "in.flac'")
            .code,
        0);
    const result r = run_tool({"--gain", "-6", dir / "in.flac", dir / "out.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(input_notes(r.err), std::vector<std::string>{warning_lost(
                                      dir / "out.wav", "artist #2, albumartist, isrc, picture")});
    EXPECT_EQ(tags_of(dir / "out.wav"), (tag_list{{SF_STR_TITLE, "Song"}, {SF_STR_ARTIST, "Ann"}}));
}

// A WAV's chunks (cue points, labels, iXML, sampler, XMP, before or after
// the audio) come out byte for byte in WAV, in place too; FLAC and AIFF
// name them.
TEST(EqCliMetadataKept, WavKeepsItsChunks) {
    scratch_dir dir;
    const audio in = test_audio(48000, 2, 6000);
    std::string cue = std::string("\x01\x00\x00\x00", 4) +
                      std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8) + "data" + std::string(8, '\0') +
                      std::string("\x10\x00\x00\x00", 4);
    const chunk_list before = {{"LIST", std::string("INFO") + "INAM" + std::string("\x05\x00\x00\x00", 4) +
                                            "Song" + std::string(2, '\0')},
                               {"iXML", "<BWFXML><PROJECT>odd</PROJECT></BWFXML>"}};  // an odd length
    const chunk_list after = {
        {"cue ", cue},
        {"LIST", std::string("adtl") + "labl" + std::string("\x0a\x00\x00\x00", 4) +
                     std::string("\x01\x00\x00\x00", 4) + "Verse" + std::string(1, '\0')},
        {"smpl", std::string(36, '\x07')},
        {"_PMX", "<x:xmpmeta/>"}};
    write_file(dir / "in.wav", riff_wav(in, before, after));
    chunk_list all = before;
    all.insert(all.end(), after.begin(), after.end());
    ASSERT_EQ(chunks_of(read_file(dir / "in.wav")), all);
    const std::vector<int16_t> want = library_output(in, printed_params({}, 48000), 2);
    for (const std::string &out : {dir / "out.wav", dir / "in.wav"}) {
        SCOPED_TRACE(out);
        const result r = run_tool({"-q", dir / "in.wav", out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(chunks_of(read_file(out)), all);
        EXPECT_EQ(read_audio(out).samples, want);
    }
    // Through a pipe, read once: the chunks are named instead; the strings
    // are kept when they come before the audio, else named too (as in the
    // tool's own output, which has its chunks after the audio).
    const std::string names = "iXML chunk, cue chunk, LIST adtl chunk, smpl chunk, _PMX chunk";
    const struct {
        std::string input;
        std::string named;
        tag_list tags;
    } streams[] = {
        {riff_wav(in, before, after), names, {{SF_STR_TITLE, "Song"}}},
        {read_file(dir / "out.wav"), names + ", LIST INFO chunk", {}},
    };
    for (const auto &s : streams) {
        how piped;
        piped.stdin_data = s.input;
        const result stream = run_tool({"-", dir / "piped.wav"}, piped);
        ASSERT_EQ(stream.code, 0) << stream.err;
        EXPECT_EQ(input_notes(stream.err),
                  std::vector<std::string>{
                      "tolvane-eq: -: a stream is read once, so its chunks were not copied: " + s.named});
        EXPECT_EQ(tags_of(dir / "piped.wav"), s.tags);
        EXPECT_EQ(read_audio(dir / "piped.wav").samples, want);
    }
    for (const char *other : {"out.flac", "out.aiff"}) {
        const result r = run_tool({dir / "in.wav", dir / other});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(input_notes(r.err),
                  std::vector<std::string>{warning_lost(
                      dir / other, "iXML chunk, cue chunk, LIST adtl chunk, smpl chunk, _PMX chunk")});
        EXPECT_EQ(tags_of(dir / other), (tag_list{{SF_STR_TITLE, "Song"}}));
    }
}

// An MP3 podcast episode (two artists, a description, the podcast frames,
// a front cover) keeps every frame in MP3 but ReplayGain's; in Ogg the
// tags and the cover carry over.
TEST(EqCliMetadataKept, Mp3KeepsItsFrames) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 44100));
    ASSERT_EQ(run_tool({"-q", dir / "in.wav", dir / "in.mp3"}).code, 0);
    tag_podcast_mp3(dir / "in.mp3");
    std::vector<id3_frame> want = id3v2_frames(dir / "in.mp3");
    want.erase(std::remove_if(want.begin(), want.end(),
                              [](const id3_frame &f) {
                                  return f.id == "TXXX" && f.rendered.find("REPLAYGAIN") != std::string::npos;
                              }),
               want.end());
    ASSERT_EQ(want.size(), 8U);  // TIT2, TPE1, COMM, TDES, PCST, WFED, TGID, APIC
    const result r = run_tool({dir / "in.mp3", dir / "out.mp3"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(input_notes(r.err), std::vector<std::string>{replaygain_note(dir / "in.mp3")});
    const std::vector<id3_frame> got = id3v2_frames(dir / "out.mp3");
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, want[i].id);
        EXPECT_EQ(got[i].rendered, want[i].rendered) << got[i].id;
    }

    const result ogg = run_tool({"-q", dir / "in.mp3", dir / "out.ogg"});
    ASSERT_EQ(ogg.code, 0) << ogg.err;
    const auto fields = xiph_fields(dir / "out.ogg", false);
    for (const std::pair<std::string, std::string> &f :
         {std::pair<std::string, std::string>{"TITLE", "Episode 12"}, {"ARTIST", "Ann"}, {"ARTIST", "Bob"}}) {
        EXPECT_NE(std::find(fields.begin(), fields.end(), f), fields.end()) << f.first;
    }
    EXPECT_EQ(xiph_pictures(dir / "out.ogg", false), std::vector<std::string>{tiny_png()});

    // Through a pipe the tags cannot be read: said, not lost in silence.
    how piped;
    piped.stdin_data = read_file(dir / "in.mp3");
    const result stream = run_tool({"-", dir / "piped.mp3"}, piped);
    ASSERT_EQ(stream.code, 0) << stream.err;
    EXPECT_NE(stream.err.find("tolvane-eq: -: a stream is read once, so its ID3v2 tag was not read\n"),
              std::string::npos)
        << stream.err;
}

// Ogg Vorbis and Opus keep every field (repeats too) and the cover.
TEST(EqCliMetadataKept, OggKeepsItsFieldsAndCover) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(48000, 2, 48000));
    for (const bool opus : {false, true}) {
        const std::string in = dir / (opus ? "in.opus" : "in.ogg");
        const std::string out = dir / (opus ? "out.opus" : "out.ogg");
        SCOPED_TRACE(in);
        ASSERT_EQ(run_tool({"-q", dir / "in.wav", in}).code, 0);
        tag_xiph(in, opus);
        const result r = run_tool({in, out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(input_notes(r.err), std::vector<std::string>{replaygain_note(in)});
        auto want = xiph_fields(in, opus);
        want.erase(std::remove_if(want.begin(), want.end(),
                                  [](const auto &f) { return f.first == "REPLAYGAIN_TRACK_GAIN"; }),
                   want.end());
        EXPECT_EQ(xiph_fields(out, opus), want);
        EXPECT_EQ(xiph_pictures(out, opus), std::vector<std::string>{tiny_png()});
    }
}

// 5.1 FLAC to WAV: WAVE_FORMAT_EXTENSIBLE with the speakers of FLAC's
// channel order, or of the stream's own mask tag.
TEST(EqCliMetadataKept, SurroundFlacKeepsItsSpeakers) {
    if (!have_program("metaflac")) GTEST_SKIP() << "no metaflac";
    scratch_dir dir;
    const audio in = test_audio(48000, 6, 3000);
    write_audio(dir / "in.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(dir / "side.flac", in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(
        run_peer("metaflac --set-tag=WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x060F '" + dir / "side.flac'").code,
        0);
    for (const auto &[name, mask] :
         {std::pair<const char *, uint32_t>{"in.flac", 0x3F}, {"side.flac", 0x60F}}) {
        SCOPED_TRACE(name);
        const result r = run_tool({"-q", dir / name, dir / "out.wav"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(wav_channel_mask(dir / "out.wav"), mask);
        EXPECT_EQ(read_audio(dir / "out.wav").samples, library_output(in, printed_params({}, 48000), 2));
    }
}

}  // namespace
