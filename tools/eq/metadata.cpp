/*
 * Moves tags, the broadcast record and the speaker layout from one libsndfile handle to another.
 * read_metadata fills a metadata value from the input, write_metadata puts it on the output and
 * names what was refused, and strings_not_kept compares the strings with what the written file
 * gives back. The string table decides which tags are read and what they are called in warnings.
 * The channel mask takes a path of its own: it is parsed from the header bytes and turned into a
 * speaker map.
 */
#include "metadata.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tolvane::cli {

namespace {

// read_metadata walks this table in order, so its order is also the order of the stored strings
// and of the names in a warning.
const struct {
    int id;
    const char *name;
} kStrings[] = {
    {SF_STR_TITLE, "title"},   {SF_STR_COPYRIGHT, "copyright"}, {SF_STR_SOFTWARE, "software"},
    {SF_STR_ARTIST, "artist"}, {SF_STR_COMMENT, "comment"},     {SF_STR_DATE, "date"},
    {SF_STR_ALBUM, "album"},   {SF_STR_LICENSE, "license"},     {SF_STR_TRACKNUMBER, "track number"},
    {SF_STR_GENRE, "genre"},
};

// Room for a long coding history; libsndfile refuses to write a record of
// 16 KiB or more.
using bext_record = SF_BROADCAST_INFO_VAR(8192);

// The speaker of each bit of a WAVE_FORMAT_EXTENSIBLE channel mask, lowest
// first, as libsndfile names them when it writes the mask.
const int kMaskSpeakers[] = {
    SF_CHANNEL_MAP_LEFT,
    SF_CHANNEL_MAP_RIGHT,
    SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,
    SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,
    SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT,
    SF_CHANNEL_MAP_TOP_FRONT_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT,
    SF_CHANNEL_MAP_TOP_REAR_CENTER,
    SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The bytes 3F 06 00 00 give 0x063F.
uint32_t le32(const unsigned char *p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The channel mask of a RIFF or RF64 file's extensible fmt chunk. libsndfile
// reads the mask but does not report it, so the header is read here.
bool read_wav_channel_mask(int fd, uint32_t &mask) {
    // pread leaves the descriptor's offset alone, so libsndfile's own position in the same file is
    // not disturbed.
    unsigned char head[4096];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    // A failed read gives -1 and ends here too, as on a pipe, which pread cannot read.
    if (n < 12 || (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        return false;
    }
    // Chunks start at byte 12, after the RIFF id, the size and "WAVE"; each has an 8-byte header
    // of id and size.
    for (size_t at = 12; at + 8 <= static_cast<size_t>(n);) {
        const uint32_t size = le32(head + at + 4);
        if (std::memcmp(head + at, "fmt ", 4) == 0) {
            const unsigned char *fmt = head + at + 8;
            // The mask fills bytes 20 to 23 of the chunk body, so 24 bytes must be both declared
            // and in the buffer before it is read.
            if (size < 24 || at + 8 + 24 > static_cast<size_t>(n) || (fmt[0] | (fmt[1] << 8)) != 0xFFFE) {
                return false;
            }
            mask = le32(fmt + 20);
            return true;
        }
        // Besides ending the walk at a chunk that reaches past the buffer, this keeps the 32-bit
        // sum below from wrapping: a size of 0xFFFFFFFF would advance by only 8.
        if (size > sizeof head) return false;
        // Chunks are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    return false;
}

// The lowest bits win when the mask names more speakers than there are channels: mask 0x7 with 2
// channels gives left and right.
std::vector<int> map_of_mask(uint32_t mask, int channels) {
    std::vector<int> map;
    for (size_t bit = 0; bit < sizeof kMaskSpeakers / sizeof kMaskSpeakers[0]; ++bit) {
        if ((mask >> bit) & 1U && map.size() < static_cast<size_t>(channels))
            map.push_back(kMaskSpeakers[bit]);
    }
    // A mask naming fewer speakers than there are channels has no map
    // libsndfile can write.
    if (map.size() != static_cast<size_t>(channels)) map.clear();
    return map;
}

}  // namespace

metadata read_metadata(SNDFILE *snd, int format, int channels, int fd) {
    metadata m;
    for (const auto &s : kStrings) {
        const char *text = sf_get_string(snd, s.id);
        if (text && *text) m.strings.emplace_back(s.id, text);
    }
    bext_record bext{};
    if (sf_command(snd, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
        // The whole fixed-size record is kept, however short its history, because write_metadata
        // copies back exactly that many bytes.
        m.bext.resize(sizeof bext);
        std::memcpy(m.bext.data(), &bext, sizeof bext);
    }
    const int major = format & SF_FORMAT_TYPEMASK;
    uint32_t mask = 0;
    if ((major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) && read_wav_channel_mask(fd, mask)) {
        // Set even when map_of_mask returns an empty map; that pair tells the functions below that
        // a layout existed but cannot be written.
        m.extensible = true;
        m.channel_mask = mask;
        m.channel_map = map_of_mask(mask, channels);
    } else if (channels > 0) {
        std::vector<int> map(static_cast<size_t>(channels));
        // Some readers answer with a map of nothing but "invalid".
        if (sf_command(snd, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                       static_cast<int>(map.size() * sizeof(int))) == SF_TRUE &&
            std::find(map.begin(), map.end(), SF_CHANNEL_MAP_INVALID) == map.end()) {
            m.channel_map = map;
        }
    }
    return m;
}

bool is_default_channel_map(const std::vector<int> &map) {
    return map.empty() || (map.size() == 1 && map[0] == SF_CHANNEL_MAP_MONO) ||
           (map.size() == 2 && map[0] == SF_CHANNEL_MAP_LEFT && map[1] == SF_CHANNEL_MAP_RIGHT);
}

const char *string_name(int id) {
    for (const auto &k : kStrings) {
        if (k.id == id) return k.name;
    }
    return "string";
}

std::vector<std::string> strings_not_kept(SNDFILE *written, const metadata &m) {
    std::vector<std::string> lost;
    for (const auto &s : m.strings) {
        const char *got = sf_get_string(written, s.first);
        // Only the software string may come back longer, and then it must still begin with the
        // original text; a null answer counts as lost.
        const bool kept =
            got && (s.second == got || (s.first == SF_STR_SOFTWARE &&
                                        std::string(got).compare(0, s.second.size(), s.second) == 0));
        if (!kept) lost.emplace_back(string_name(s.first));
    }
    return lost;
}

std::vector<std::string> metadata_names(const metadata &m) {
    std::vector<std::string> names;
    for (const auto &s : m.strings) names.emplace_back(string_name(s.first));
    if (!m.bext.empty()) names.emplace_back("bext chunk");
    if (!is_default_channel_map(m.channel_map) || (m.extensible && m.channel_map.empty())) {
        names.emplace_back("channel map");
    }
    return names;
}

std::vector<std::string> write_metadata(SNDFILE *snd, const metadata &m) {
    std::vector<std::string> lost;
    for (const auto &s : m.strings) {
        // A refused string does not stop the rest: each failure only adds a name.
        if (sf_set_string(snd, s.first, s.second.c_str()) != 0) lost.emplace_back(string_name(s.first));
    }
    if (!m.bext.empty()) {
        bext_record bext{};
        std::memcpy(&bext, m.bext.data(), sizeof bext);
        if (sf_command(snd, SFC_SET_BROADCAST_INFO, &bext, sizeof bext) != SF_TRUE)
            lost.emplace_back("bext chunk");
    }
    if (m.extensible && m.channel_map.empty()) lost.emplace_back("channel map");
    if (!m.channel_map.empty()) {
        std::vector<int> map = m.channel_map;
        // A refused map is reported only if it says more than mono or plain stereo. The copy is
        // there because sf_command takes a non-const pointer.
        if (sf_command(snd, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                       static_cast<int>(map.size() * sizeof(int))) != SF_TRUE &&
            !is_default_channel_map(map)) {
            lost.emplace_back("channel map");
        }
    }
    return lost;
}

}  // namespace tolvane::cli
