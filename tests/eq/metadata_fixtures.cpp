/*
 * Builds and reads back the metadata of audio files for tests, at two levels. The WAV builder and
 * the chunk, FLAC block and Vorbis entry readers work on whole byte strings, sharing small integer
 * helpers, so they check a file without a tag library in between. The tagging functions and their
 * readers open the file at a path through libFLAC or TagLib, and the setters save before
 * returning. Readers hand back copies, so nothing they return depends on an open file.
 */
#include "metadata_fixtures.h"

#include <FLAC/metadata.h>
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/podcastframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <cstring>
#include <memory>

namespace tolvane::cli_test {

namespace {

// Appends the lowest byte first unless `big` is set: 0x01020304 becomes 04 03 02 01.
void put32(std::string &b, uint32_t v, bool big = false) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * (big ? 3 - i : i))) & 0xFF);
}

// The size field leaves out the pad byte that keeps the next chunk on an even offset: a 3-byte
// body states 3 but takes 4 + 4 + 3 + 1 = 12 bytes.
std::string chunk(const std::string &id, const std::string &body) {
    std::string c = id;
    put32(c, static_cast<uint32_t>(body.size()));
    c += body;
    if (body.size() & 1) c += '\0';
    return c;
}

// Takes the most significant byte first, so little-endian input is walked backwards: 2C 01 gives
// 0x01, then 0x012C = 300. The cast to unsigned char stops bytes above 0x7F from sign-extending
// into the higher bits. The caller must keep `at + bytes` within the string.
uint64_t number(const std::string &b, size_t at, int bytes, bool big) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        const int k = big ? i : bytes - 1 - i;
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(k)]);
    }
    return v;
}

TagLib::ByteVector bytes(const std::string &s) { return {s.data(), static_cast<unsigned>(s.size())}; }

}  // namespace

std::string riff_wav(const audio &a, const chunk_list &before, const chunk_list &after) {
    std::string fmt;
    const auto put16 = [&fmt](uint16_t v) {
        fmt += static_cast<char>(v & 0xFF);
        fmt += static_cast<char>(v >> 8);
    };
    put16(1);
    put16(static_cast<uint16_t>(a.channels));
    put32(fmt, static_cast<uint32_t>(a.rate));
    // Bytes per second, at 2 bytes a sample: 44100 Hz stereo gives 176400.
    put32(fmt, static_cast<uint32_t>(a.rate * a.channels * 2));
    put16(static_cast<uint16_t>(a.channels * 2));
    put16(16);
    std::string body = "WAVE" + chunk("fmt ", fmt);
    for (const auto &[id, b] : before) body += chunk(id, b);
    body += chunk("data", le_bytes(a.samples));
    for (const auto &[id, b] : after) body += chunk(id, b);
    std::string file = "RIFF";
    // The body is complete by now, so its size is known. It counts "WAVE" but not the 8 bytes of
    // the RIFF id and size.
    put32(file, static_cast<uint32_t>(body.size()));
    return file + body;
}

chunk_list chunks_of(const std::string &file) {
    chunk_list out;
    const bool big = file.compare(0, 4, "FORM") == 0;
    uint64_t rf64_data = 0;
    // The first chunk follows the 12 bytes of container id, size and form type. The loop stops
    // when no full 8-byte chunk header is left.
    for (size_t at = 12; at + 8 <= file.size();) {
        const std::string id = file.substr(at, 4);
        uint64_t size = number(file, at + 4, 4, big);
        if (id == "ds64") rf64_data = number(file, at + 16, 8, false);
        // RF64 puts 0xFFFFFFFF in the 32-bit field and the real size in ds64, which has to come
        // before the data chunk. Without the swap the walk would jump past any chunk after the
        // audio.
        if (id == "data" && size == 0xFFFFFFFF) size = rf64_data;
        static const char *const kSkip[] = {"fmt ", "data", "fact", "ds64", "JUNK",
                                            "COMM", "SSND", "FVER", "PEAK"};
        bool skip = false;
        for (const char *k : kSkip) skip = skip || id == k;
        if (!skip) out.emplace_back(id, file.substr(at + 8, size));
        // Steps over the pad byte of an odd-sized chunk, which the returned body leaves out.
        at += 8 + size + (size & 1);
    }
    return out;
}

block_list flac_blocks_of(const std::string &file) {
    block_list out;
    // Starts after the 4-byte stream marker. Each block header is one byte of flag and type, then
    // a 24-bit big-endian length: 0x84 means type 4 and, by its top bit, the last block.
    for (size_t at = 4; at + 4 <= file.size();) {
        const auto head = static_cast<unsigned char>(file[at]);
        const auto length = static_cast<size_t>(number(file, at + 1, 3, true));
        const int type = head & 0x7F;
        if (type != 0 && type != 1) out.emplace_back(type, file.substr(at + 4, length));
        at += 4 + length;
        if (head & 0x80) break;
    }
    return out;
}

// Lengths here are little-endian, unlike those of the FLAC block headers around them. With a
// 5-byte vendor string the entry count is at offset 9 and the first entry's length at 13.
std::vector<std::string> vorbis_entries(const std::string &body) {
    std::vector<std::string> out;
    size_t at = 4 + number(body, 0, 4, false);
    const uint64_t count = number(body, at, 4, false);
    at += 4;
    for (uint64_t i = 0; i < count; ++i) {
        const auto length = static_cast<size_t>(number(body, at, 4, false));
        out.push_back(body.substr(at + 4, length));
        at += 4 + length;
    }
    return out;
}

void add_application_block(const std::string &path, const std::string &id, const std::string &data) {
    FLAC__Metadata_Chain *chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, path.c_str()));
    FLAC__Metadata_Iterator *it = FLAC__metadata_iterator_new();
    // The iterator starts on the first block, and next fails once it stands on the last, so the
    // empty loop leaves it there and the new block goes at the end.
    FLAC__metadata_iterator_init(it, chain);
    while (FLAC__metadata_iterator_next(it)) {
    }
    FLAC__StreamMetadata *app = FLAC__metadata_object_new(FLAC__METADATA_TYPE_APPLICATION);
    std::memcpy(app->data.application.id, id.data(), 4);
    // libFLAC takes a non-const pointer, hence the local string. The final `true` makes it store
    // its own copy of the bytes.
    std::string copy = data;
    ASSERT_TRUE(FLAC__metadata_object_application_set_data(app, reinterpret_cast<FLAC__byte *>(copy.data()),
                                                           static_cast<unsigned>(copy.size()), true));
    // Once inserted, the block belongs to the chain and is freed with it, so there is no separate
    // delete.
    ASSERT_TRUE(FLAC__metadata_iterator_insert_block_after(it, app));
    ASSERT_TRUE(FLAC__metadata_chain_write(chain, false, false));
    FLAC__metadata_iterator_delete(it);
    FLAC__metadata_chain_delete(chain);
}

std::string tiny_png() {
    // A 1x1 PNG, made once with zlib and kept as bytes.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xC9, 0xFE, 0x92,
        0xEF, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // The length is passed explicitly because the image contains zero bytes, which would end a
    // plain C string.
    return {reinterpret_cast<const char *>(png), sizeof png};
}

std::vector<id3_frame> id3v2_frames(const std::string &path) {
    std::vector<id3_frame> out;
    TagLib::MPEG::File f(path.c_str());
    if (!f.ID3v2Tag()) return out;
    for (TagLib::ID3v2::Frame *frame : f.ID3v2Tag()->frameList()) {
        const TagLib::ByteVector r = frame->render();
        out.push_back(
            {std::string(frame->frameID().data(), frame->frameID().size()), std::string(r.data(), r.size())});
    }
    return out;
}

void tag_podcast_mp3(const std::string &path) {
    TagLib::MPEG::File f(path.c_str());
    // `true` creates the tag when the file has none. Frames passed to addFrame belong to the tag
    // from then on, so none is deleted here.
    TagLib::ID3v2::Tag *tag = f.ID3v2Tag(true);
    tag->setTitle("Episode 12");
    auto *artists = new TagLib::ID3v2::TextIdentificationFrame("TPE1", TagLib::String::UTF8);
    // Both artists go into a single TPE1 frame as two values, not into two frames.
    artists->setText(TagLib::StringList(TagLib::String("Ann")).append(TagLib::String("Bob")));
    tag->addFrame(artists);
    tag->setComment("recorded live");
    auto *description = new TagLib::ID3v2::TextIdentificationFrame("TDES", TagLib::String::UTF8);
    description->setText("What we talk about");
    tag->addFrame(description);
    tag->addFrame(new TagLib::ID3v2::PodcastFrame());
    // iTunes writes the feed as a text frame.
    auto *feed = new TagLib::ID3v2::TextIdentificationFrame("WFED", TagLib::String::Latin1);
    feed->setText("https://example.org/feed.xml");
    tag->addFrame(feed);
    auto *id = new TagLib::ID3v2::TextIdentificationFrame("TGID", TagLib::String::UTF8);
    id->setText("urn:example:episode-12");
    tag->addFrame(id);
    tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame("REPLAYGAIN_TRACK_GAIN", {"-4.50 dB"}));
    auto *cover = new TagLib::ID3v2::AttachedPictureFrame();
    cover->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    cover->setMimeType("image/png");
    cover->setDescription("cover");
    cover->setPicture(bytes(tiny_png()));
    tag->addFrame(cover);
    // Saves as ID3v2.4 and strips the other kinds of tag, leaving ID3v2 as the one place a reader
    // can find these values.
    ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
}

namespace {

// Both file classes give a XiphComment but are separate types, so `use` receives the file as
// whichever it is and the lambdas take the common TagLib::File base. The file closes on return:
// `use` must copy whatever it wants to keep.
template <class F>
void with_xiph(const std::string &path, bool opus, F use) {
    if (opus) {
        TagLib::Ogg::Opus::File f(path.c_str());
        use(f, f.tag());
    } else {
        TagLib::Ogg::Vorbis::File f(path.c_str());
        use(f, f.tag());
    }
}

}  // namespace

void tag_xiph(const std::string &path, bool opus) {
    with_xiph(path, opus, [](TagLib::File &f, TagLib::Ogg::XiphComment *c) {
        c->addField("TITLE", "Episode 12");
        // addField replaces existing values by default. Passing false appends, without which "Bob"
        // would overwrite "Ann".
        c->addField("ARTIST", "Ann", false);
        c->addField("ARTIST", "Bob", false);
        c->addField("DESCRIPTION", "What we talk about");
        c->addField("COMMENT", "recorded live");
        c->addField("REPLAYGAIN_TRACK_GAIN", "-4.50 dB");
        auto *p = new TagLib::FLAC::Picture();
        p->setType(TagLib::FLAC::Picture::FrontCover);
        p->setMimeType("image/png");
        p->setData(bytes(tiny_png()));
        // The comment takes ownership of the picture.
        c->addPicture(p);
        ASSERT_TRUE(f.save());
    });
}

std::vector<std::pair<std::string, std::string>> xiph_fields(const std::string &path, bool opus) {
    std::vector<std::pair<std::string, std::string>> out;
    with_xiph(path, opus, [&out](TagLib::File &, TagLib::Ogg::XiphComment *c) {
        // The map is ordered by key, so fields come out sorted by name and not in file order. A
        // repeated field yields one pair per value, such as ARTIST twice.
        for (const auto &[key, values] : c->fieldListMap()) {
            for (const auto &v : values) out.emplace_back(key.to8Bit(true), v.to8Bit(true));
        }
    });
    return out;
}

std::vector<std::string> xiph_pictures(const std::string &path, bool opus) {
    std::vector<std::string> out;
    with_xiph(path, opus, [&out](TagLib::File &, TagLib::Ogg::XiphComment *c) {
        // Each picture's image bytes are copied by length, without its type, MIME type or
        // description.
        for (TagLib::FLAC::Picture *p : c->pictureList())
            out.emplace_back(p->data().data(), p->data().size());
    });
    return out;
}

}  // namespace tolvane::cli_test
