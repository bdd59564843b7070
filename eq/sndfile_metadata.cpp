// Metadata through libsndfile: the strings, the bext chunk and the channel
// map it reads and writes, and the chunks of RIFF and AIFF files.
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "chunks.h"
#include "metadata.h"
#include "tags.h"

namespace tolvane::cli {

namespace {

const int kStringIds[] = {SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST,      SF_STR_COMMENT,
                          SF_STR_DATE,  SF_STR_ALBUM,     SF_STR_LICENSE,  SF_STR_TRACKNUMBER, SF_STR_GENRE};

// Room for a long coding history; libsndfile refuses to write a record of
// 16 KiB or more.
using bext_record = SF_BROADCAST_INFO_VAR(8192);

uint32_t le32(const unsigned char *p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The channel mask of a RIFF or RF64 file's extensible fmt chunk. libsndfile
// reads the mask but does not report it, so the header is read here.
bool read_wav_channel_mask(int fd, uint32_t &mask, int &read_error) {
    unsigned char head[4096];
    ssize_t n = -1;
    do {
        n = pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) read_error = errno;
    if (n < 12 || (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        return false;
    }
    for (size_t at = 12; at + 8 <= static_cast<size_t>(n);) {
        const uint32_t size = le32(head + at + 4);
        if (std::memcmp(head + at, "fmt ", 4) == 0) {
            const unsigned char *fmt = head + at + 8;
            if (size < 24 || at + 8 + 24 > static_cast<size_t>(n) || (fmt[0] | (fmt[1] << 8)) != 0xFFFE) {
                return false;
            }
            mask = le32(fmt + 20);
            return true;
        }
        if (size > sizeof head) return false;
        at += 8 + size + (size & 1);
    }
    return false;
}

// The texts of an AIFF COMT chunk: a count, then per comment a time stamp,
// a marker id, a length and the text.
std::vector<std::string> comt_texts(const std::string &body) {
    std::vector<std::string> texts;
    const auto *b = reinterpret_cast<const unsigned char *>(body.data());
    if (body.size() < 2) return texts;
    const unsigned count = (b[0] << 8) | b[1];
    size_t at = 2;
    for (unsigned i = 0; i < count && at + 8 <= body.size(); ++i) {
        const size_t length = (size_t{b[at + 6]} << 8) | b[at + 7];
        if (at + 8 + length > body.size()) break;
        texts.emplace_back(body, at + 8, length);
        at += 8 + length + (length & 1);
    }
    return texts;
}

// AIFF's text chunks libsndfile reads as strings are in the tags already;
// COMT's comments are added to them. Either way the chunk is mapped.
void map_aiff_texts(metadata &m) {
    static const struct {
        const char *id;
        const char *field;
    } kTexts[] = {{"NAME", "TITLE"}, {"AUTH", "ARTIST"}, {"(c) ", "COPYRIGHT"}, {"ANNO", "COMMENT"}};
    for (file_chunk &c : m.chunks) {
        if (c.id == "COMT") {
            for (std::string &t : comt_texts(c.body)) m.tags.emplace_back("COMMENT", std::move(t));
            c.mapped = true;
            continue;
        }
        std::string text = c.body;
        while (!text.empty() && text.back() == '\0') text.pop_back();
        for (const auto &k : kTexts) {
            if (c.id != k.id) continue;
            c.mapped = std::any_of(m.tags.begin(), m.tags.end(),
                                   [&](const auto &t) { return t.first == k.field && t.second == text; });
        }
    }
}

std::string string_name(int id) {
    metadata one;
    add_sndfile_strings(one, {{id, "x"}});
    return one.tags.empty() ? "string" : tag_name(one.tags[0].first);
}

}  // namespace

metadata read_metadata(SNDFILE *snd, int format, int channels, int fd, bool file, int &read_error) {
    read_error = 0;
    metadata m;
    std::vector<std::pair<int, std::string>> strings;
    for (int id : kStringIds) {
        const char *text = sf_get_string(snd, id);
        if (text && *text) strings.emplace_back(id, text);
    }
    add_sndfile_strings(m, strings);
    bext_record bext{};
    if (sf_command(snd, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
        m.bext.resize(sizeof bext);
        std::memcpy(m.bext.data(), &bext, sizeof bext);
    }
    const int major = format & SF_FORMAT_TYPEMASK;
    uint32_t mask = 0;
    if (file && (major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) &&
        read_wav_channel_mask(fd, mask, read_error)) {
        m.extensible = true;
        m.channel_mask = mask;
        m.channel_map = channel_map_of_mask(mask, channels);
    } else if (channels > 0) {
        std::vector<int> map(static_cast<size_t>(channels));
        // Some readers answer with a map of nothing but "invalid".
        if (sf_command(snd, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                       static_cast<int>(map.size() * sizeof(int))) == SF_TRUE &&
            std::find(map.begin(), map.end(), SF_CHANNEL_MAP_INVALID) == map.end()) {
            m.channel_map = map;
        }
    }
    // A stream's own chunks cannot be read back, so an output of its kind
    // writes the strings libsndfile read instead.
    if (file) {
        m.family = family_of(format);
        chunk_walk walk = walk_chunks(fd, m.family);
        m.chunks = std::move(walk.chunks);
        m.not_copied = std::move(walk.not_copied);
        if (read_error == 0) read_error = walk.error;
        if (m.family == meta_family::aiff) map_aiff_texts(m);
        // An id3 chunk's fields and pictures go where the output has room.
        for (file_chunk &c : m.chunks) {
            if (c.id == "id3 " || c.id == "ID3 ") c.mapped = map_id3v2_tag(c.body, m);
        }
    }
    return m;
}

std::vector<std::string> strings_not_kept(SNDFILE *written,
                                          const std::vector<std::pair<int, std::string>> &strings) {
    std::vector<std::string> lost;
    for (const auto &s : strings) {
        const char *got = sf_get_string(written, s.first);
        const bool kept =
            got && (s.second == got || (s.first == SF_STR_SOFTWARE &&
                                        std::string(got).compare(0, s.second.size(), s.second) == 0));
        if (!kept) lost.emplace_back(string_name(s.first));
    }
    return lost;
}

std::vector<std::string> write_metadata(SNDFILE *snd, const metadata &m, bool chunks_copied) {
    std::vector<std::string> lost;
    // Copied chunks carry the strings (LIST INFO) and the bext chunk as the
    // input has them.
    if (!chunks_copied) {
        for (const auto &s : sndfile_strings(m)) {
            if (sf_set_string(snd, s.first, s.second.c_str()) != 0) lost.emplace_back(string_name(s.first));
        }
        if (!m.bext.empty()) {
            bext_record bext{};
            std::memcpy(&bext, m.bext.data(), sizeof bext);
            if (sf_command(snd, SFC_SET_BROADCAST_INFO, &bext, sizeof bext) != SF_TRUE)
                lost.emplace_back("bext chunk");
        }
    }
    if (m.extensible && m.channel_map.empty()) lost.emplace_back("channel map");
    if (!m.channel_map.empty()) {
        std::vector<int> map = m.channel_map;
        if (sf_command(snd, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                       static_cast<int>(map.size() * sizeof(int))) != SF_TRUE &&
            !is_default_channel_map(map)) {
            lost.emplace_back("channel map");
        }
    }
    return lost;
}

}  // namespace tolvane::cli
