#include "tags.h"

#include <sndfile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <FLAC/metadata.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "chunks.h"

namespace tolvane::cli {

namespace {

// TagLib reports its troubles on stderr; ours go through the tool's
// messages, so its own are dropped.
class quiet_listener final : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String & /*msg*/) override {}
};

void silence_taglib() {
    static quiet_listener listener;
    static std::once_flag once;
    std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

std::string text(const TagLib::String &s) { return s.to8Bit(true); }
TagLib::String tag_text(const std::string &s) { return {s, TagLib::String::UTF8}; }

bool is_replaygain(const std::string &field) {
    std::string f = field;
    for (char &c : f) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return f.compare(0, 11, "REPLAYGAIN_") == 0;
}

// A descriptor of our own for TagLib, which closes the one it is given.
struct stream {
    std::unique_ptr<TagLib::FileStream> s;
    stream(int fd, bool read_only) {
        const int own = dup(fd);
        if (own < 0) return;
        (void)lseek(own, 0, SEEK_SET);
        s = std::make_unique<TagLib::FileStream>(own, read_only);
        if (!s->isOpen()) s.reset();
    }
};

picture picture_of(const TagLib::FLAC::Picture &p) {
    picture out;
    out.type = static_cast<uint32_t>(p.type());
    out.mime = text(p.mimeType());
    out.description = text(p.description());
    out.width = static_cast<uint32_t>(p.width());
    out.height = static_cast<uint32_t>(p.height());
    out.depth = static_cast<uint32_t>(p.colorDepth());
    out.colors = static_cast<uint32_t>(p.numColors());
    const TagLib::ByteVector d = p.data();
    out.data.assign(d.data(), d.size());
    return out;
}

TagLib::FLAC::Picture *flac_picture(const picture &p) {
    auto *out = new TagLib::FLAC::Picture();
    out->setType(static_cast<TagLib::FLAC::Picture::Type>(p.type < 21 ? p.type : 0));
    out->setMimeType(tag_text(p.mime));
    out->setDescription(tag_text(p.description));
    out->setWidth(static_cast<int>(p.width));
    out->setHeight(static_cast<int>(p.height));
    out->setColorDepth(static_cast<int>(p.depth));
    out->setNumColors(static_cast<int>(p.colors));
    out->setData(TagLib::ByteVector(p.data.data(), static_cast<unsigned>(p.data.size())));
    return out;
}

void add_properties(const TagLib::PropertyMap &props, metadata &m) {
    for (const auto &[key, values] : props) {
        for (const TagLib::String &v : values) m.tags.emplace_back(text(key), text(v));
    }
    for (const TagLib::String &u : props.unsupportedData()) m.unmapped.push_back(text(u) + " frame");
}

// Keeps one ID3v2 frame of a tag of `version`: its picture, and the frame
// as rendered (ReplayGain frames are dropped and remembered).
void take_frame(TagLib::ID3v2::Frame *f, int version, metadata &m) {
    const std::string id(f->frameID().data(), f->frameID().size());
    if (auto *pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame *>(f)) {
        picture p;
        p.type = static_cast<uint32_t>(pic->type());
        p.mime = text(pic->mimeType());
        p.description = text(pic->description());
        const TagLib::ByteVector d = pic->picture();
        p.data.assign(d.data(), d.size());
        m.pictures.push_back(std::move(p));
    }
    const auto *user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame *>(f);
    if (id == "RVA2" || (user && is_replaygain(text(user->description())))) {
        m.replaygain_frames = true;
        return;
    }
    const TagLib::ByteVector raw = f->render();
    m.id3v2_frames.push_back({version, std::string(raw.data(), raw.size())});
}

// A frame renders its size as its tag's version has it (plain in v2.3,
// syncsafe otherwise), and is read back under the same version: TagLib
// then upgrades it, and saves it as ID3v2.4 whole.
int render_version(const TagLib::ID3v2::Header &h) { return h.majorVersion() == 3 ? 3 : 4; }

void read_id3v2(TagLib::ID3v2::Tag *tag, metadata &m) {
    if (!tag) return;
    const int version = render_version(*tag->header());
    for (TagLib::ID3v2::Frame *f : tag->frameList()) take_frame(f, version, m);
}

// The fields of `props` the tags do not have yet, after them.
void add_new_fields(const TagLib::PropertyMap &props, metadata &m) {
    for (const auto &[key, values] : props) {
        const std::string field = text(key);
        const bool have =
            std::any_of(m.tags.begin(), m.tags.end(), [&](const auto &tag) { return tag.first == field; });
        if (have) continue;
        for (const TagLib::String &v : values) m.tags.emplace_back(field, text(v));
    }
}

// TagLib stops reading a tag at a frame of size 0, and drops every frame
// after it: those are read here, one by one through TagLib's frame
// factory. The tag starts the file.
void read_past_empty_frames(TagLib::MPEG::File &f, const TagLib::ID3v2::Header &h, metadata &m) {
    // A tag unsynchronised as a whole, or with an extended header, is left
    // to TagLib alone.
    if ((h.majorVersion() != 3 && h.majorVersion() != 4) || h.extendedHeader() ||
        (h.unsynchronisation() && h.majorVersion() == 3))
        return;
    f.seek(TagLib::ID3v2::Header::size());
    const TagLib::ByteVector frames = f.readBlock(h.tagSize());
    const int version = render_version(h);
    bool past_empty = false;
    TagLib::ID3v2::Tag found;  // the frames read here, for their fields
    for (unsigned at = 0; at + 10 <= frames.size();) {
        if (frames[at] == 0) break;  // padding
        const TagLib::ByteVector size = frames.mid(at + 4, 4);
        const unsigned length = version == 3 ? size.toUInt() : TagLib::ID3v2::SynchData::toUInt(size);
        const std::string id(frames.mid(at, 4).data(), 4);
        if (at + 10 + length > frames.size()) {
            m.not_copied.push_back("the " + id + " frame runs past the end of its ID3v2 tag");
            break;
        }
        if (length == 0) {
            m.not_copied.push_back("the empty " + id + " frame of its ID3v2 tag");
            past_empty = true;
        } else if (past_empty) {
            TagLib::ID3v2::Frame *frame =
                TagLib::ID3v2::FrameFactory::instance()->createFrame(frames.mid(at, 10 + length), &h);
            if (frame) {
                take_frame(frame, version, m);
                found.addFrame(frame);
            }
        }
        at += 10 + length;
    }
    add_new_fields(found.properties(), m);
}

// Tags that follow the first (a tagger that added one rather than edit
// it): their frames join the first tag's.
void read_later_id3v2(TagLib::MPEG::File &f, const TagLib::ID3v2::Header &first, metadata &m) {
    long at = static_cast<long>(first.completeTagSize());
    for (int n = 0; n < 16; ++n) {
        f.seek(at);
        if (f.readBlock(3) != "ID3") return;
        TagLib::ID3v2::Tag later(&f, at);
        if (later.header()->tagSize() == 0) return;
        add_new_fields(later.properties(), m);
        read_id3v2(&later, m);
        at += static_cast<long>(later.header()->completeTagSize());
    }
}

// TagLib's properties are those of the first tag (ID3v2, APE, ID3v1); the
// fields only a later one has are added after them.
void add_later_tags(TagLib::MPEG::File &f, metadata &m) {
    if (f.hasAPETag()) add_new_fields(f.APETag()->properties(), m);
    if (f.hasID3v1Tag()) add_new_fields(f.ID3v1Tag()->properties(), m);
}

bool read_mpeg(TagLib::FileStream *s, metadata &m, int &kbps) {
    TagLib::MPEG::File f(s, TagLib::ID3v2::FrameFactory::instance(), true);
    if (!f.isValid()) return false;
    add_properties(f.properties(), m);
    add_later_tags(f, m);
    // The pictures and the frames: what ID3v2 carries beyond its tags.
    m.unmapped.clear();
    read_id3v2(f.ID3v2Tag(), m);
    f.seek(0);
    // The first tag's own header: TagLib counts the tags after it as its
    // padding.
    const TagLib::ByteVector head = f.readBlock(TagLib::ID3v2::Header::size());
    if (f.hasID3v2Tag() && head.startsWith("ID3")) {
        const TagLib::ID3v2::Header first(head);
        read_past_empty_frames(f, first, m);
        read_later_id3v2(f, first, m);
    }
    if (f.audioProperties()) kbps = f.audioProperties()->bitrate();
    return true;
}

bool read_xiph(TagLib::File &f, TagLib::Ogg::XiphComment *c, metadata &m, int &kbps) {
    if (!f.isValid()) return false;
    if (c) {
        for (const auto &[key, values] : c->fieldListMap()) {
            for (const TagLib::String &v : values) m.tags.emplace_back(text(key), text(v));
        }
        for (TagLib::FLAC::Picture *p : c->pictureList()) m.pictures.push_back(picture_of(*p));
    }
    if (f.audioProperties()) kbps = f.audioProperties()->bitrate();
    return true;
}

// Adds the tags of `m` that `tag` has no field for, as ID3v2 holds them.
void add_missing_fields(TagLib::ID3v2::Tag *tag, const metadata &m, std::vector<std::string> &lost) {
    const TagLib::PropertyMap have = tag->properties();
    TagLib::PropertyMap missing;
    for (const auto &[field, value] : m.tags) {
        if (!have.contains(tag_text(field))) missing[tag_text(field)].append(tag_text(value));
    }
    if (missing.isEmpty()) return;
    // A tag of its own renders them; the frames move across as bytes.
    TagLib::ID3v2::Tag made;
    for (const auto &[key, values] : made.setProperties(missing)) {
        for (size_t i = 0; i < values.size(); ++i) lost.push_back(tag_name(text(key)));
    }
    TagLib::ID3v2::Header header;
    header.setMajorVersion(4);
    for (TagLib::ID3v2::Frame *frame : made.frameList()) {
        if (TagLib::ID3v2::Frame *copy =
                TagLib::ID3v2::FrameFactory::instance()->createFrame(frame->render(), &header))
            tag->addFrame(copy);
    }
}

// MP3: the ID3v2 frames as they are when the input was MP3 (and the fields
// of its APE or ID3v1 tag that they lack), else its tags as ID3v2 holds
// them; the pictures as APIC frames.
void write_id3v2(TagLib::MPEG::File &f, const metadata &m, std::vector<std::string> &lost) {
    TagLib::ID3v2::Tag *tag = f.ID3v2Tag(true);
    if (m.family == meta_family::mpeg) {
        for (const id3_frame &raw : m.id3v2_frames) {
            TagLib::ID3v2::Header header;
            header.setMajorVersion(static_cast<unsigned>(raw.version));
            TagLib::ID3v2::Frame *frame = TagLib::ID3v2::FrameFactory::instance()->createFrame(
                TagLib::ByteVector(raw.bytes.data(), static_cast<unsigned>(raw.bytes.size())), &header);
            if (frame) tag->addFrame(frame);
        }
        add_missing_fields(tag, m, lost);
        return;
    }
    TagLib::PropertyMap props;
    for (const auto &[field, value] : m.tags) props[tag_text(field)].append(tag_text(value));
    const TagLib::PropertyMap refused = tag->setProperties(props);
    for (const auto &[key, values] : refused) {
        for (size_t i = 0; i < values.size(); ++i) lost.push_back(tag_name(text(key)));
    }
    for (const picture &p : m.pictures) {
        auto *frame = new TagLib::ID3v2::AttachedPictureFrame();
        frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(p.type < 21 ? p.type : 0));
        frame->setMimeType(tag_text(p.mime));
        frame->setDescription(tag_text(p.description));
        frame->setPicture(TagLib::ByteVector(p.data.data(), static_cast<unsigned>(p.data.size())));
        tag->addFrame(frame);
    }
}

void write_xiph(TagLib::Ogg::XiphComment *c, const metadata &m) {
    // libsndfile names itself as the encoder; the input's name comes instead.
    const bool named = std::any_of(m.tags.begin(), m.tags.end(), [](const auto &t) {
        std::string f = t.first;
        for (char &ch : f) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return f == "ENCODER";
    });
    if (named) c->removeFields("ENCODER");
    for (const auto &[field, value] : m.tags) c->addField(tag_text(field), tag_text(value), false);
    for (const picture &p : m.pictures) c->addPicture(flac_picture(p));
}

// What an ID3v2 tag alone holds, as fields, pictures and the names of the
// frames no field holds.
struct id3_contents {
    metadata fields;  // tags and pictures only
    std::vector<std::string> unmapped;
};

bool read_id3v2_bytes(const std::string &bytes, id3_contents &out) {
    silence_taglib();
    TagLib::ByteVectorStream s(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
    TagLib::MPEG::File f(&s, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!f.hasID3v2Tag()) return false;
    TagLib::ID3v2::Tag *tag = f.ID3v2Tag();
    const TagLib::PropertyMap props = tag->properties();
    for (const auto &[key, values] : props) {
        for (const TagLib::String &v : values) out.fields.tags.emplace_back(text(key), text(v));
    }
    for (const TagLib::String &u : props.unsupportedData()) {
        if (u != "APIC") out.unmapped.push_back(text(u) + " frame");
    }
    metadata frames;
    read_id3v2(tag, frames);
    out.fields.pictures = std::move(frames.pictures);
    return true;
}

// The fields and pictures of `id3` that `m` lacks, into `m`; for a FLAC
// input into its blocks too. Returns the fields added.
std::vector<std::pair<std::string, std::string>> merge_id3(const id3_contents &id3, metadata &m) {
    const size_t before = m.tags.size();
    TagLib::PropertyMap props;
    for (const auto &[field, value] : id3.fields.tags) props[tag_text(field)].append(tag_text(value));
    add_new_fields(props, m);
    std::vector<std::pair<std::string, std::string>> added(m.tags.begin() + static_cast<long>(before),
                                                           m.tags.end());
    for (const picture &p : id3.fields.pictures) m.pictures.push_back(p);
    return added;
}

// Adds `added` to a FLAC input's Vorbis comments (a block of its own when
// it has none) and `pictures` as PICTURE blocks.
void add_to_flac_blocks(metadata &m, const std::vector<std::pair<std::string, std::string>> &added,
                        const std::vector<picture> &pictures) {
    if (!added.empty()) {
        auto at = std::find_if(m.flac_blocks.begin(), m.flac_blocks.end(), [](const flac_meta_block &b) {
            return b.type == FLAC__METADATA_TYPE_VORBIS_COMMENT;
        });
        std::shared_ptr<FLAC__StreamMetadata> vc = shared_flac_block(
            at != m.flac_blocks.end() ? FLAC__metadata_object_clone(at->block.get())
                                      : FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
        if (vc) {
            for (const auto &[field, value] : added) {
                FLAC__StreamMetadata_VorbisComment_Entry e{};
                if (FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&e, field.c_str(),
                                                                                   value.c_str()))
                    (void)FLAC__metadata_object_vorbiscomment_append_comment(vc.get(), e, false);
            }
            if (at != m.flac_blocks.end())
                at->block = vc;
            else
                m.flac_blocks.insert(m.flac_blocks.begin(), {FLAC__METADATA_TYPE_VORBIS_COMMENT, vc});
        }
    }
    for (const picture &p : pictures) {
        if (std::shared_ptr<FLAC__StreamMetadata> b = flac_picture_block(p))
            m.flac_blocks.push_back({FLAC__METADATA_TYPE_PICTURE, b});
    }
}

bool pread_all(int fd, void *p, size_t n, off_t at, int &read_error) {
    auto *b = static_cast<char *>(p);
    for (size_t done = 0; done < n;) {
        const ssize_t r = pread(fd, b + done, n - done, at + static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) read_error = errno;
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool map_id3v2_tag(const std::string &bytes, metadata &m) {
    id3_contents id3;
    if (!read_id3v2_bytes(bytes, id3)) return false;
    (void)merge_id3(id3, m);
    for (const std::string &u : id3.unmapped) m.unmapped.push_back(u);
    return true;
}

bool map_id3v2_in_front(int fd, metadata &m, int &read_error) {
    read_error = 0;
    unsigned char head[10];
    if (!pread_all(fd, head, sizeof head, 0, read_error) || std::memcmp(head, "ID3", 3) != 0)
        return read_error == 0;
    const size_t size =
        10 +
        ((head[6] & 0x7FU) << 21 | (head[7] & 0x7FU) << 14 | (head[8] & 0x7FU) << 7 | (head[9] & 0x7FU)) +
        (head[5] & 0x10 ? 10 : 0);
    std::string bytes(size, '\0');
    if (!pread_all(fd, bytes.data(), size, 0, read_error)) return read_error == 0;
    id3_contents id3;
    if (!read_id3v2_bytes(bytes, id3)) {
        m.not_copied.emplace_back("the ID3v2 tag in front of its FLAC stream cannot be read");
        return true;
    }
    add_to_flac_blocks(m, merge_id3(id3, m), id3.fields.pictures);
    for (const std::string &u : id3.unmapped) m.not_copied.push_back("the " + u + " of its ID3v2 tag");
    return true;
}

bool read_tags(int fd, int format, metadata &m, int &kbps) {
    silence_taglib();
    kbps = 0;
    stream s(fd, true);
    if (!s.s) return false;
    metadata read = m;
    read.tags.clear();
    read.pictures.clear();
    read.unmapped.clear();
    bool ok = false;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        ok = read_mpeg(s.s.get(), read, kbps);
    } else if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        TagLib::Ogg::Opus::File f(s.s.get(), true);
        ok = read_xiph(f, f.tag(), read, kbps);
    } else if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
        TagLib::Ogg::Vorbis::File f(s.s.get(), true);
        ok = read_xiph(f, f.tag(), read, kbps);
        // The nominal bitrate stands for the quality it was made at; the
        // average falls below it on quiet or simple audio.
        if (ok && f.audioProperties() && f.audioProperties()->bitrateNominal() > 0)
            kbps = (f.audioProperties()->bitrateNominal() + 500) / 1000;
    }
    if (ok) m = std::move(read);
    return ok;
}

bool write_tags(int fd, int format, const metadata &m, std::vector<std::string> &lost, std::string &error) {
    silence_taglib();
    // What no tag holds, whatever the format.
    if (!m.bext.empty()) lost.emplace_back("bext chunk");
    for (const std::string &n : family_names(m)) {
        if (m.family != meta_family::mpeg || family_of(format) != meta_family::mpeg) lost.push_back(n);
    }
    stream s(fd, false);
    if (!s.s) {
        error = "cannot open the file for its tags";
        return false;
    }
    bool saved = false;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        TagLib::MPEG::File f(s.s.get(), TagLib::ID3v2::FrameFactory::instance(), false);
        write_id3v2(f, m, lost);
        saved = f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4);
    } else if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS) {
        TagLib::Ogg::Opus::File f(s.s.get(), false);
        if (f.isValid()) write_xiph(f.tag(), m);
        saved = f.isValid() && f.save();
    } else {
        TagLib::Ogg::Vorbis::File f(s.s.get(), false);
        if (f.isValid()) write_xiph(f.tag(), m);
        saved = f.isValid() && f.save();
    }
    if (!saved) error = "the tag library could not save them";
    return saved;
}

}  // namespace tolvane::cli
