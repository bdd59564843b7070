// What a file carries that is easy to lose on the way: ID3 tags of every
// version and kind, chunk walks of any length, read errors in metadata,
// many Vorbis comments, FLAC padding, and the replaced file's own
// attributes (its mode, ACL and extended attributes).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "metadata_fixtures.h"
#include "sanitizers.h"

namespace {

using namespace tolvane::cli_test;

TagLib::ByteVector bytes_of(const std::string &s) { return {s.data(), static_cast<unsigned>(s.size())}; }

std::string picture_bytes(size_t n) {
    std::string p = tiny_png();
    while (p.size() < n) p += static_cast<char>(p.size() & 0x7F);
    return p.substr(0, n);
}

// A short MP3 made by the tool from a WAV.
void make_mp3(const scratch_dir &dir, const std::string &name) {
    write_audio(dir / "src.wav", test_audio(44100, 2, 11025));
    ASSERT_EQ(run_tool({"-q", dir / "src.wav", dir / name}).code, 0);
}

// Title and front covers of an MP3's ID3v2 tag.
struct id3_seen {
    std::string title;
    std::vector<std::string> pictures;
};

id3_seen id3_of(const std::string &path) {
    TagLib::MPEG::File f(path.c_str());
    id3_seen s;
    TagLib::ID3v2::Tag *tag = f.ID3v2Tag();
    if (!tag) return s;
    s.title = tag->title().to8Bit(true);
    for (TagLib::ID3v2::Frame *fr : tag->frameList("APIC")) {
        const TagLib::ByteVector d = static_cast<TagLib::ID3v2::AttachedPictureFrame *>(fr)->picture();
        s.pictures.emplace_back(d.data(), d.size());
    }
    return s;
}

// An ID3v2.3 tag whose cover frame is over 128 bytes, with size bytes that
// read as a (smaller) v2.4 size too: every byte of it comes through.
TEST(EqCliTagsKept, Id3v23FramesKeepEveryByte) {
    scratch_dir dir;
    make_mp3(dir, "in.mp3");
    const std::string cover = picture_bytes(287);  // a 300-byte frame body: 00 00 01 2C
    {
        TagLib::MPEG::File f((dir / "in.mp3").c_str());
        TagLib::ID3v2::Tag *tag = f.ID3v2Tag(true);
        tag->setTitle("Old Song");
        auto *pic = new TagLib::ID3v2::AttachedPictureFrame();
        pic->setMimeType("image/png");
        pic->setPicture(bytes_of(cover));
        tag->addFrame(pic);
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v3));
    }
    ASSERT_EQ(read_file_head(dir / "in.mp3", 4), std::string("ID3\x03", 4));
    const result r = run_tool({dir / "in.mp3", dir / "out.mp3"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(input_notes(r.err), std::vector<std::string>{});
    const id3_seen out = id3_of(dir / "out.mp3");
    EXPECT_EQ(out.title, "Old Song");
    EXPECT_EQ(out.pictures, std::vector<std::string>{cover});
}

}  // namespace
