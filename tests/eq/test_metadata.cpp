// Tags, the bext chunk and the channel layout carried from INPUT to OUTPUT.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"

namespace {

using namespace tolvane::cli_test;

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
        const result r = run_tool({"--gain", "-3", dir / t.from, dir / t.to});
        ASSERT_EQ(r.code, 0) << r.err;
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
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        const bext_fields b = bext_of(dir / t.to);
        EXPECT_EQ(b.present, t.bext);
        if (t.bext) EXPECT_TRUE(b.carries(bext)) << b.description << "\n" << b.history;
    }
}

// WAVE_FORMAT_EXTENSIBLE input keeps its channel mask in WAV output; a
// format without channel maps says it drops one that means more than
// left and right.
TEST(EqCliMetadata, ExtensibleWavKeepsItsChannelMask) {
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
        std::vector<int> map = t.map;
        ASSERT_EQ(
            sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))),
            SF_TRUE);
        sf_writef_short(f, in.samples.data(), in.frames());
        sf_close(f);
        ASSERT_EQ(wav_channel_mask(dir / "in.wav"), t.mask);

        result r = run_tool({"-q", dir / "in.wav", dir / "out.wav"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(wav_channel_mask(dir / "out.wav"), t.mask);
        EXPECT_EQ(read_audio(dir / "out.wav").samples, library_output(in, printed_params({}, 48000), 2));

        // FLAC holds the speakers too (its own order, or a mask tag), and
        // gives them back.
        r = run_tool({"--gain", "-6", dir / "in.wav", dir / "out.flac"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        r = run_tool({"-q", dir / "out.flac", dir / "back.wav"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(wav_channel_mask(dir / "back.wav"), t.channels > 2 ? t.mask : 0);
    }
}

// The master-replacing case: a tagged 24-bit FLAC rewritten in place with
// --bits 24 keeps its sample format and its tags.
TEST(EqCliMetadata, InPlaceKeepsFormatAndTags) {
    scratch_dir dir;
    const audio in = test_audio(44100, 2, 3000);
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
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"master.flac"});
}

}  // namespace
