// What a file carries that is easy to lose on the way: ID3 tags of every
// version and kind, chunk walks of any length, read errors in metadata,
// many Vorbis comments, FLAC padding, and the replaced file's own
// attributes (its mode, ACL and extended attributes).
#include <FLAC/metadata.h>
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/privateframe.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cstdlib>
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

// The environment of the tools a test starts, for as long as it lives.
struct env_var {
    std::string name;
    env_var(std::string n, const std::string &value) : name(std::move(n)) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~env_var() { unsetenv(name.c_str()); }
    env_var(const env_var &) = delete;
    env_var &operator=(const env_var &) = delete;
};

chunk_list info_list(const std::string &title) {
    std::string inam = "INAM";
    const std::string text = title + std::string(1, '\0');
    for (int i = 0; i < 4; ++i) inam += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
    inam += text;
    if (text.size() & 1) inam += '\0';
    return {{"LIST", "INFO" + inam}};
}

// A read that fails while the metadata is read (the chunk walk, the FLAC
// marker) is an error: nothing is written, and in place the input stays.
// The failure is injected with LD_PRELOAD, which AddressSanitizer's
// runtime does not allow in front of itself.
TEST(EqCliMetadataErrors, ReadErrorInMetadataFailsTheRun) {
#if defined(TOLVANE_ADDRESS_SANITIZED)
    GTEST_SKIP() << "LD_PRELOAD cannot come before the AddressSanitizer runtime";
#else
    scratch_dir dir;
    const audio a = test_audio(8000, 1, 800);
    const std::string wav = riff_wav(a, {}, info_list("Song"));
    write_file(dir / "in.wav", wav);
    write_audio(dir / "in.flac", a, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const struct {
        const char *input;
        size_t fail_at;  // the first byte whose read fails
    } cases[] = {
        {"in.wav", wav.size() - 4},  // in the LIST chunk after the audio
        {"in.flac", 0},              // the marker
    };
    env_var preload("LD_PRELOAD", TOLVANE_EQ_EIO_SHIM);
    for (const auto &c : cases) {
        const std::string in = dir / c.input;
        const std::string before = read_file(in);
        env_var file("TOLVANE_TEST_EIO_FILE", in);
        env_var at("TOLVANE_TEST_EIO_AT", std::to_string(c.fail_at));
        for (const std::string &out : {dir / "out.wav", in}) {
            const result r = run_tool({"--low-gain", "2", in, out});
            expect_refused(r, 2, in + ": cannot read: Input/output error", in + " -> " + out);
            EXPECT_EQ(read_file(in), before);
        }
        EXPECT_FALSE(exists(dir / "out.wav"));
    }
#endif
}

// The chunk walk has no count to stop at: a chunk past the 5,000th is
// copied, and a cut file with that many chunks before its audio is found
// short.
TEST(EqCliMetadataErrors, EveryChunkIsWalked) {
    scratch_dir dir;
    const audio a = test_audio(8000, 1, 800);
    chunk_list many(5000, {"note", "ab"});
    chunk_list after = many;
    after.push_back(info_list("Song")[0]);
    write_file(dir / "many.wav", riff_wav(a, {}, after));
    const result r = run_tool({"-q", dir / "many.wav", dir / "out.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(chunks_of(read_file(dir / "out.wav")), chunks_of(read_file(dir / "many.wav")));

    const std::string cut = riff_wav(a, many, {});
    write_file(dir / "cut.wav", cut.substr(0, cut.size() - 100));
    const result short_one = run_tool({"-q", dir / "cut.wav", dir / "cut-out.wav"});
    expect_refused(short_one, 2,
                   "the file is truncated: its header promises 800 frames but only 750 are there");
}

// A chunk whose stated size runs past the end of the file cannot be
// copied: said, not dropped in silence.
TEST(EqCliMetadataErrors, ChunkPastTheEndIsNamed) {
    scratch_dir dir;
    const audio a = test_audio(8000, 1, 800);
    std::string wav = riff_wav(a, {}, {{"cue ", std::string(24, '\1')}});
    wav.resize(wav.size() - 10);
    write_file(dir / "in.wav", wav);
    const result r = run_tool({dir / "in.wav", dir / "out.wav"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find(dir / "in.wav" + ": the cue chunk runs past the end of the file; not copied\n"),
              std::string::npos)
        << r.err;
}

// An existing OUTPUT no one may write is kept unless --force; in place
// too.
TEST(EqCliFileAttributes, ReadOnlyOutputIsRefused) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 1, 4000));
    write_audio(dir / "old.wav", test_audio(44100, 1, 100, 7));
    ASSERT_EQ(chmod((dir / "old.wav").c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir / "in.wav").c_str(), 0444), 0);
    for (const std::string &out : {dir / "old.wav", dir / "in.wav"}) {
        const std::string before = read_file(out);
        const result r = run_tool({"--low-gain", "2", dir / "in.wav", out});
        expect_refused(r, 1, out + ": the file is read-only: use --force to replace it anyway", out);
        EXPECT_EQ(read_file(out), before);
        const result forced = run_tool({"-q", "--force", "--low-gain", "2", dir / "in.wav", out});
        ASSERT_EQ(forced.code, 0) << forced.err;
        EXPECT_NE(read_file(out), before);
        struct stat st {};
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444U);
    }
}

std::string acl_text(const std::string &path) {
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!acl) return "";
    char *text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    std::string out = text ? text : "";
    acl_free(text);
    acl_free(acl);
    return out;
}

// In place, the file keeps its ACL (its group no more than it had, the
// named group its rights) and its user.* extended attributes.
TEST(EqCliFileAttributes, InPlaceKeepsAclAndXattrs) {
    scratch_dir dir;
    const std::string in = dir / "in.wav";
    write_audio(in, test_audio(44100, 1, 4000));
    acl_t acl = acl_from_text("u::rw-,g::r--,g:65534:rw-,m::rw-,o::---");
    ASSERT_NE(acl, nullptr);
    const int set = acl_set_file(in.c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    if (set != 0) GTEST_SKIP() << "no ACLs on " << dir.path;
    const std::string value("a\0b", 3);
    if (setxattr(in.c_str(), "user.origin", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "no user extended attributes on " << dir.path;
    const std::string want = acl_text(in);
    ASSERT_EQ(want, "u::rw-,g::r--,g:65534:rw-,m::rw-,o::---");
    const result r = run_tool({"--low-gain", "2", in, in});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(input_notes(r.err), std::vector<std::string>{});
    EXPECT_EQ(acl_text(in), want);
    char got[16] = {};
    EXPECT_EQ(getxattr(in.c_str(), "user.origin", got, sizeof got), 3);
    EXPECT_EQ(std::string(got, 3), value);

    // A file without an ACL in a folder whose default ACL gives another
    // user rights: the new file does not inherit them.
    const std::string sub = dir / "shared";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    acl_t folder = acl_from_text("u::rwx,g::r-x,u:65534:rw-,m::rwx,o::r-x");
    ASSERT_EQ(acl_set_file(sub.c_str(), ACL_TYPE_DEFAULT, folder), 0);
    acl_free(folder);
    const std::string plain = sub + "/plain.wav";
    write_audio(plain, test_audio(44100, 1, 4000));
    acl_t none = acl_from_text("u::rw-,g::r--,o::r--");
    ASSERT_EQ(acl_set_file(plain.c_str(), ACL_TYPE_ACCESS, none), 0);
    acl_free(none);
    ASSERT_EQ(run_tool({"-q", "--low-gain", "2", plain, plain}).code, 0);
    EXPECT_EQ(acl_text(plain), "u::rw-,g::r--,o::r--");
}

// The lengths of a FLAC file's PADDING blocks.
std::vector<size_t> flac_padding(const std::string &file) {
    std::vector<size_t> out;
    for (size_t at = 4; at + 4 <= file.size();) {
        const auto head = static_cast<unsigned char>(file[at]);
        const size_t length = (size_t{static_cast<unsigned char>(file[at + 1])} << 16) |
                              (size_t{static_cast<unsigned char>(file[at + 2])} << 8) |
                              static_cast<unsigned char>(file[at + 3]);
        if ((head & 0x7F) == 1) out.push_back(length);
        at += 4 + length;
        if (head & 0x80) break;
    }
    return out;
}

// FLAC to FLAC keeps the padding, as flac and metaflac do, so a later tag
// edit need not rewrite the file; other outputs do not name it.
TEST(EqCliTagsKept, FlacKeepsItsPadding) {
    if (!have_program("metaflac")) GTEST_SKIP() << "no metaflac";
    scratch_dir dir;
    write_audio(dir / "in.flac", test_audio(44100, 2, 4410), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(run_peer("metaflac --remove --block-type=PADDING --dont-use-padding '" + dir / "in.flac" +
                       "' && metaflac --set-tag=TITLE=Song '" + dir / "in.flac" +
                       "' && metaflac --add-padding=4096 '" + dir / "in.flac" + "'")
                  .code,
              0);
    ASSERT_EQ(flac_padding(read_file(dir / "in.flac")), std::vector<size_t>{4096});
    for (const std::string &out : {dir / "out.flac", dir / "in.flac"}) {
        const result r = run_tool({"--low-gain", "2", dir / "in.flac", out});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(flac_padding(read_file(out)), std::vector<size_t>{4096}) << out;
    }
    const result wav = run_tool({"--low-gain", "2", dir / "in.flac", dir / "out.wav"});
    ASSERT_EQ(wav.code, 0) << wav.err;
    EXPECT_EQ(input_notes(wav.err), std::vector<std::string>{});
}

void put_be(std::string &b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string be_chunk(const std::string &id, const std::string &body) {
    std::string c = id;
    put_be(c, body.size(), 4);
    return c + body + (body.size() & 1 ? std::string(1, '\0') : "");
}

// A mono 16-bit AIFF of 800 frames: COMM with `rate` (its 80-bit float's
// exponent and mantissa), the chunks, then SSND.
std::string aiff_file(uint16_t exponent, uint64_t mantissa, const chunk_list &chunks) {
    std::string comm;
    put_be(comm, 1, 2);
    put_be(comm, 800, 4);
    put_be(comm, 16, 2);
    put_be(comm, exponent, 2);
    put_be(comm, mantissa, 8);
    std::string body = "AIFF" + be_chunk("COMM", comm);
    for (const auto &[id, b] : chunks) body += be_chunk(id, b);
    std::string ssnd(8, '\0');
    for (int i = 0; i < 800; ++i) put_be(ssnd, static_cast<uint16_t>(i * 37), 2);
    body += be_chunk("SSND", ssnd);
    std::string file = "FORM";
    put_be(file, body.size(), 4);
    return file + body;
}

std::string comt(const std::string &text) {
    std::string b;
    put_be(b, 1, 2);
    put_be(b, 0, 4);  // time stamp
    put_be(b, 0, 2);  // marker
    put_be(b, text.size(), 2);
    return b + text + (text.size() & 1 ? std::string(1, '\0') : "");
}

constexpr uint16_t k44100Exponent = 0x400E;
constexpr uint64_t k44100Mantissa = 0xAC44000000000000ULL;

std::string riff_info(const std::string &wav, const std::string &id) {
    for (const auto &[cid, body] : chunks_of(wav)) {
        if (cid != "LIST") continue;
        for (size_t at = 4; at + 8 <= body.size();) {
            const size_t n = static_cast<unsigned char>(body[at + 4]) |
                             (size_t{static_cast<unsigned char>(body[at + 5])} << 8);
            if (body.compare(at, 4, id) == 0) return std::string(body.c_str() + at + 8);
            at += 8 + n + (n & 1);
        }
    }
    return "";
}

// AIFF to WAV: NAME, AUTH and a COMT comment become INAM, IART and ICMT;
// the warning names only what WAV cannot hold.
TEST(EqCliAiff, TextChunksMapToWav) {
    scratch_dir dir;
    const struct {
        chunk_list chunks;
        std::string comment;
        std::vector<std::string> notes;
    } table[] = {
        {{{"NAME", "Song"}, {"AUTH", "Ann"}, {"COMT", comt("take two")}}, "take two", {}},
        {{{"NAME", "Song"}, {"ANNO", "a note"}, {"COMT", comt("take two")}},
         "a note",
         {"tolvane-eq: warning: " + dir / "out.wav" +
          ": this format cannot hold the input's comment #2; not copied"}},
    };
    for (const auto &t : table) {
        write_file(dir / "in.aiff", aiff_file(k44100Exponent, k44100Mantissa, t.chunks));
        const result r = run_tool({dir / "in.aiff", dir / "out.wav"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(input_notes(r.err), t.notes);
        const std::string wav = read_file(dir / "out.wav");
        EXPECT_EQ(riff_info(wav, "INAM"), "Song");
        EXPECT_EQ(riff_info(wav, "ICMT"), t.comment);
    }
}

// A COMM rate of infinity or NaN is refused, not read as 67,108,864 Hz.
TEST(EqCliAiff, RateThatIsNoNumberIsRefused) {
    scratch_dir dir;
    for (const uint64_t mantissa : {uint64_t{0}, uint64_t{0xC000000000000000ULL}}) {
        write_file(dir / "in.aiff", aiff_file(0x7FFF, mantissa, {}));
        expect_refused(run_tool({dir / "in.aiff", dir / "out.wav"}), 2,
                       dir / "in.aiff" + ": the header's sample rate is infinite or not a number");
        how piped;
        piped.stdin_data = read_file(dir / "in.aiff");
        expect_refused(run_tool({"-", dir / "out.wav"}, piped), 2,
                       "-: the header's sample rate is infinite or not a number");
        EXPECT_FALSE(exists(dir / "out.wav"));
    }
}

// A .aifc OUTPUT is AIFC: 16-bit samples as 'sowt', floats as 'fl32'.
TEST(EqCliAiff, AifcOutputIsAifc) {
    scratch_dir dir;
    write_audio(dir / "in.wav", test_audio(44100, 2, 4410));
    for (const char *bits : {"16", "float"}) {
        const result r = run_tool({"-q", "--bits", bits, dir / "in.wav", dir / "out.aifc"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_file_head(dir / "out.aifc", 12).substr(8), "AIFC") << bits;
        const audio back = read_audio(dir / "out.aifc");
        EXPECT_EQ(back.frames(), 4410);
    }
}

// stdout redirected to a file is a file: the input's chunks are copied as
// for OUTPUT named, byte for byte the same file.
TEST(EqCliTagsKept, WavToRedirectedStdoutKeepsItsChunks) {
    scratch_dir dir;
    const chunk_list after = {{"cue ", std::string(28, '\2')}, {"iXML", "<x/>"}, info_list("Song")[0]};
    write_file(dir / "in.wav", riff_wav(test_audio(44100, 2, 4410), {}, after));
    ASSERT_EQ(run_tool({"-q", dir / "in.wav", dir / "named.wav"}).code, 0);
    const std::string tool = TOLVANE_EQ_PATH;
    ASSERT_EQ(
        run_pipeline("'" + tool + "' -q '" + dir / "in.wav" + "' -t wav - > '" + dir / "stdout.wav" + "'"),
        0);
    EXPECT_EQ(read_file(dir / "stdout.wav"), read_file(dir / "named.wav"));
    EXPECT_EQ(chunks_of(read_file(dir / "stdout.wav")), after);
}

// Adds a CD cue sheet whose first track starts 100 samples in, which is
// no CD frame: libFLAC's encoder refuses it.
void add_illegal_cuesheet(const std::string &path, uint64_t samples) {
    FLAC__Metadata_Chain *chain = FLAC__metadata_chain_new();
    ASSERT_TRUE(FLAC__metadata_chain_read(chain, path.c_str()));
    FLAC__StreamMetadata *cue = FLAC__metadata_object_new(FLAC__METADATA_TYPE_CUESHEET);
    cue->data.cue_sheet.is_cd = true;
    cue->data.cue_sheet.lead_in = 88200;
    ASSERT_TRUE(FLAC__metadata_object_cuesheet_resize_tracks(cue, 2));
    FLAC__StreamMetadata_CueSheet_Track &first = cue->data.cue_sheet.tracks[0];
    first.number = 1;
    first.offset = 100;
    ASSERT_TRUE(FLAC__metadata_object_cuesheet_track_resize_indices(cue, 0, 1));
    first.indices[0].number = 1;
    cue->data.cue_sheet.tracks[1].number = 170;  // the lead-out
    cue->data.cue_sheet.tracks[1].offset = samples;
    FLAC__Metadata_Iterator *it = FLAC__metadata_iterator_new();
    FLAC__metadata_iterator_init(it, chain);
    ASSERT_TRUE(FLAC__metadata_iterator_insert_block_after(it, cue));
    FLAC__metadata_iterator_delete(it);
    ASSERT_TRUE(FLAC__metadata_chain_write(chain, true, false));
    FLAC__metadata_chain_delete(chain);
}

// A cue sheet FLAC's encoder refuses is named, with what to do; --force
// leaves it out with a note.
TEST(EqCliTagsKept, IllegalCuesheetIsNamed) {
    scratch_dir dir;
    write_audio(dir / "in.flac", test_audio(44100, 2, 44100), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    add_illegal_cuesheet(dir / "in.flac", 44100);
    const std::string in = dir / "in.flac";
    const std::string violation =
        "(libFLAC: CD-DA cue sheet track offset must be evenly divisible by 588 samples)";
    expect_refused(run_tool({in, dir / "out.flac"}), 2,
                   in + ": its cue sheet cannot be written to FLAC " + violation +
                       ": fix it, or use --force to leave it out");
    EXPECT_FALSE(exists(dir / "out.flac"));
    const result forced = run_tool({"--force", in, dir / "out.flac"});
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(input_notes(forced.err),
              std::vector<std::string>{"tolvane-eq: " + in + ": its cue sheet was not copied " + violation});
}

// An MP3 with only an ID3v1 or an APEv2 tag keeps its fields (in ID3v2);
// with an ID3v2 tag too, the fields only the APE tag has are added.
TEST(EqCliTagsKept, Id3v1AndApeTagsAreCarried) {
    scratch_dir dir;
    make_mp3(dir, "in.mp3");
    const std::string plain = read_file(dir / "in.mp3");
    const struct {
        const char *name;
        int tags;  // TagLib::MPEG::File::TagTypes
        std::string title, album;
    } table[] = {
        {"ID3v1", TagLib::MPEG::File::ID3v1, "One", "Album One"},
        {"APE", TagLib::MPEG::File::APE, "Two", "Album Two"},
        {"ID3v2 and APE", TagLib::MPEG::File::ID3v2 | TagLib::MPEG::File::APE, "Three", "Album Three"},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        write_file(dir / "in.mp3", plain);
        {
            TagLib::MPEG::File f((dir / "in.mp3").c_str());
            if (t.tags & TagLib::MPEG::File::ID3v1) {
                f.ID3v1Tag(true)->setTitle(t.title);
                f.ID3v1Tag(true)->setAlbum(t.album);
            }
            if (t.tags & TagLib::MPEG::File::ID3v2) f.ID3v2Tag(true)->setTitle(t.title);
            if (t.tags & TagLib::MPEG::File::APE) {
                if (!(t.tags & TagLib::MPEG::File::ID3v2)) f.APETag(true)->setTitle(t.title);
                f.APETag(true)->setAlbum(t.album);
            }
            ASSERT_TRUE(f.save(t.tags, TagLib::File::StripOthers));
        }
        const result r = run_tool({"-q", dir / "in.mp3", dir / "out.mp3"});
        ASSERT_EQ(r.code, 0) << r.err;
        TagLib::MPEG::File out((dir / "out.mp3").c_str());
        ASSERT_NE(out.ID3v2Tag(), nullptr);
        EXPECT_EQ(out.ID3v2Tag()->title().to8Bit(true), t.title);
        EXPECT_EQ(out.ID3v2Tag()->album().to8Bit(true), t.album);
    }
}

std::string syncsafe(size_t n) {
    std::string b;
    for (int shift : {21, 14, 7, 0}) b += static_cast<char>((n >> shift) & 0x7F);
    return b;
}

// An ID3v2.4 text frame (UTF-8), or an empty one for "".
std::string text_frame(const std::string &id, const std::string &value) {
    const std::string body = value.empty() ? "" : "\x03" + value;
    return id + syncsafe(body.size()) + std::string(2, '\0') + body;
}

std::string id3v24(const std::string &frames) {
    return std::string("ID3\x04\0\0", 6) + syncsafe(frames.size()) + frames;
}

// The audio of an MP3 without its ID3v2 tag.
std::string mp3_audio(const std::string &file) {
    if (file.compare(0, 3, "ID3") != 0) return file;
    size_t n = 0;
    for (size_t i = 6; i < 10; ++i) n = (n << 7) | (static_cast<unsigned char>(file[i]) & 0x7F);
    return file.substr(10 + n);
}

// The frames after an empty one, and a second tag's, are kept; the empty
// frame is named.
TEST(EqCliTagsKept, FramesPastAnEmptyFrameAndASecondTag) {
    scratch_dir dir;
    make_mp3(dir, "plain.mp3");
    const std::string audio = mp3_audio(read_file(dir / "plain.mp3"));
    const struct {
        const char *name;
        std::string tags;
        std::vector<std::string> notes;
    } table[] = {
        {"empty frame",
         id3v24(text_frame("TIT2", "Song") + text_frame("TXXX", "") + text_frame("TPE1", "Ann") +
                text_frame("TALB", "Album")),
         {"tolvane-eq: " + dir / "in.mp3" + ": the empty TXXX frame of its ID3v2 tag; not copied"}},
        {"second tag",
         id3v24(text_frame("TIT2", "Song") + text_frame("TPE1", "Ann")) + id3v24(text_frame("TALB", "Album")),
         {}},
    };
    for (const auto &t : table) {
        SCOPED_TRACE(t.name);
        write_file(dir / "in.mp3", t.tags + audio);
        const result r = run_tool({dir / "in.mp3", dir / "out.mp3"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(input_notes(r.err), t.notes);
        TagLib::MPEG::File out((dir / "out.mp3").c_str());
        ASSERT_NE(out.ID3v2Tag(), nullptr);
        EXPECT_EQ(out.ID3v2Tag()->title().to8Bit(true), "Song");
        EXPECT_EQ(out.ID3v2Tag()->artist().to8Bit(true), "Ann");
        EXPECT_EQ(out.ID3v2Tag()->album().to8Bit(true), "Album");
        // Mapped across kinds too.
        const result flac = run_tool({"-q", dir / "in.mp3", dir / "out.flac"});
        ASSERT_EQ(flac.code, 0) << flac.err;
        const block_list blocks = flac_blocks_of(read_file(dir / "out.flac"));
        std::vector<std::string> entries;
        for (const auto &b : blocks) {
            if (b.first == 4) entries = vorbis_entries(b.second);
        }
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"ALBUM=Album", "ARTIST=Ann", "TITLE=Song"}));
    }
}

// An ID3v2 tag: title, artist, a cover and a private frame.
std::string id3_tag_bytes(const std::string &cover) {
    TagLib::ID3v2::Tag tag;
    tag.setTitle("Song");
    tag.setArtist("Ann");
    auto *pic = new TagLib::ID3v2::AttachedPictureFrame();
    pic->setMimeType("image/png");
    pic->setPicture(bytes_of(cover));
    tag.addFrame(pic);
    auto *priv = new TagLib::ID3v2::PrivateFrame();
    priv->setOwner("example.org");
    priv->setData(bytes_of("secret"));
    tag.addFrame(priv);
    const TagLib::ByteVector b = tag.render();
    return {b.data(), b.size()};
}

std::vector<std::string> sorted_entries(const std::string &flac) {
    std::vector<std::string> entries;
    for (const auto &b : flac_blocks_of(flac)) {
        if (b.first == 4) entries = vorbis_entries(b.second);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The image data of a FLAC file's PICTURE blocks.
std::vector<std::string> flac_picture_data(const std::string &path) {
    std::vector<std::string> out;
    const auto be = [](const std::string &b, size_t at) {
        size_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    for (const auto &[type, body] : flac_blocks_of(read_file(path))) {
        if (type != 6) continue;
        size_t at = 4;
        at += 4 + be(body, at);       // MIME type
        at += 4 + be(body, at) + 16;  // description, size and colours
        out.push_back(body.substr(at + 4, be(body, at)));
    }
    return out;
}

// An ID3v2 tag in front of a FLAC stream, and a WAV's id3 chunk: their
// fields and cover go into the output's tags; what no tag holds is named.
TEST(EqCliTagsKept, Id3TagsOfFlacAndWavAreMapped) {
    scratch_dir dir;
    const std::string cover = picture_bytes(300);
    const std::string id3 = id3_tag_bytes(cover);
    write_audio(dir / "plain.flac", test_audio(44100, 2, 4410), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_file(dir / "in.flac", id3 + read_file(dir / "plain.flac"));
    write_file(dir / "in.wav", riff_wav(test_audio(44100, 2, 4410), {}, {{"id3 ", id3}}));
    const struct {
        std::string input, note;
    } table[] = {
        {dir / "in.flac", "tolvane-eq: " + dir / "in.flac" + ": the PRIV frame of its ID3v2 tag; not copied"},
        {dir / "in.wav", "tolvane-eq: warning: " + dir / "out.flac" +
                             ": this format cannot hold the input's PRIV frame; not copied"},
    };
    for (const auto &t : table) {
        const result r = run_tool({t.input, dir / "out.flac"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(input_notes(r.err), std::vector<std::string>{t.note});
        EXPECT_EQ(sorted_entries(read_file(dir / "out.flac")),
                  (std::vector<std::string>{"ARTIST=Ann", "TITLE=Song"}));
        EXPECT_EQ(flac_picture_data(dir / "out.flac"), std::vector<std::string>{cover});
    }
    const result mp3 = run_tool({"-q", dir / "in.wav", dir / "wav.mp3"});
    ASSERT_EQ(mp3.code, 0) << mp3.err;
    const id3_seen seen = id3_of(dir / "wav.mp3");
    EXPECT_EQ(seen.title, "Song");
    EXPECT_EQ(seen.pictures, std::vector<std::string>{cover});
}

}  // namespace
