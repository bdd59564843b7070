/*
 * Converts the metadata of an input between the forms the tool needs: tags to and from
 * libsndfile's string ids, pictures to FLAC blocks, channel masks to and from channel maps. It
 * also removes ReplayGain values and cue sheets, and lists by name what an output cannot hold. The
 * lookups go through kStrings and kMaskSpeakers, so both directions of a conversion agree. The
 * naming functions number repeats with a counter that lives for one call.
 */
#include "metadata.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <map>

#include <FLAC/metadata.h>

#include "chunks.h"

namespace tolvane::cli {

namespace {

// The tags libsndfile has strings for, and their names in messages.
const struct {
    // Each id has one row, and string_id() relies on 0 not being among them to mean "no such
    // string".
    int id;
    const char *field;
    const char *name;
} kStrings[] = {
    {SF_STR_TITLE, "TITLE", "title"},
    {SF_STR_COPYRIGHT, "COPYRIGHT", "copyright"},
    {SF_STR_SOFTWARE, "SOFTWARE", "software"},
    {SF_STR_ARTIST, "ARTIST", "artist"},
    {SF_STR_COMMENT, "COMMENT", "comment"},
    {SF_STR_DATE, "DATE", "date"},
    {SF_STR_ALBUM, "ALBUM", "album"},
    {SF_STR_LICENSE, "LICENSE", "license"},
    {SF_STR_TRACKNUMBER, "TRACKNUMBER", "track number"},
    {SF_STR_GENRE, "GENRE", "genre"},
};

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

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes of UTF-8 text can be where char is signed.
std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Matches without regard to case and returns 0 for a field libsndfile has no string for. ENCODER
// and SOFTWARE share an id, so they compete for one string in sndfile_strings().
int string_id(const std::string &field) {
    const std::string f = upper(field);
    // libsndfile's name for the software string in Vorbis comments.
    if (f == "ENCODER") return SF_STR_SOFTWARE;
    for (const auto &k : kStrings) {
        if (f == k.field) return k.id;
    }
    return 0;
}

bool is_replaygain_field(const std::string &field) {
    const std::string f = upper(field);
    // The first test is a prefix match on 11 characters, so REPLAYGAIN_TRACK_PEAK counts too; the
    // R128 names must match whole.
    return f.compare(0, 11, "REPLAYGAIN_") == 0 || f == "R128_TRACK_GAIN" || f == "R128_ALBUM_GAIN";
}

// "artist", then "artist #2" for a second value.
class namer {
public:
    std::string operator()(const std::string &name) {
        // A name not seen before starts at 0 in the map, so its first use gives 1 and stays
        // unnumbered.
        const int n = ++seen_[name];
        return n == 1 ? name : name + " #" + std::to_string(n);
    }

private:
    std::map<std::string, int> seen_;
};

// Takes the ReplayGain fields out of a Vorbis comment block; false when it
// had none.
bool drop_replaygain_comments(FLAC__StreamMetadata &vc) {
    bool dropped = false;
    // Runs from the last comment to the first, because a deletion moves the later ones down and
    // would make a forward loop skip one. The test comes before the decrement, so an empty block
    // ends the loop at once although i is unsigned.
    for (uint32_t i = vc.data.vorbis_comment.num_comments; i-- > 0;) {
        const FLAC__StreamMetadata_VorbisComment_Entry &e = vc.data.vorbis_comment.comments[i];
        const std::string entry(reinterpret_cast<const char *>(e.entry), e.length);
        // An entry without '=' is compared whole, as find() then returns npos.
        if (!is_replaygain_field(entry.substr(0, entry.find('=')))) continue;
        (void)FLAC__metadata_object_vorbiscomment_delete_comment(&vc, i);
        dropped = true;
    }
    return dropped;
}

}  // namespace

std::shared_ptr<FLAC__StreamMetadata> shared_flac_block(FLAC__StreamMetadata *block) {
    // A shared_ptr calls its deleter on null too, which libFLAC's would not take.
    if (!block) return {};
    return {block, FLAC__metadata_object_delete};
}

std::shared_ptr<FLAC__StreamMetadata> flac_picture_block(const picture &p) {
    std::shared_ptr<FLAC__StreamMetadata> b =
        shared_flac_block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE));
    if (!b) return b;
    FLAC__StreamMetadata_Picture &pic = b->data.picture;
    // FLAC defines picture types 0 to 20; a higher number becomes 0, "other".
    pic.type = static_cast<FLAC__StreamMetadata_Picture_Type>(p.type < 21 ? p.type : 0);
    pic.width = p.width;
    pic.height = p.height;
    pic.depth = p.depth;
    pic.colors = p.colors;
    // libFLAC takes non-const pointers, so it gets local copies. The final true in each call makes
    // it copy the bytes again, which lets these strings go when the function returns.
    std::string mime = p.mime;
    std::string description = p.description;
    std::string data = p.data;
    if (!FLAC__metadata_object_picture_set_mime_type(b.get(), mime.data(), true) ||
        !FLAC__metadata_object_picture_set_description(
            b.get(), reinterpret_cast<FLAC__byte *>(description.data()), true) ||
        !FLAC__metadata_object_picture_set_data(b.get(), reinterpret_cast<FLAC__byte *>(data.data()),
                                                static_cast<FLAC__uint32>(data.size()), true)) {
        // A block with only some of its fields set is freed here, so the caller gets a complete
        // picture or an empty pointer.
        b.reset();
    }
    return b;
}

std::vector<std::pair<int, std::string>> sndfile_strings(const metadata &m) {
    std::vector<std::pair<int, std::string>> strings;
    for (const auto &[field, value] : m.tags) {
        const int id = string_id(field);
        if (id == 0 || value.empty()) continue;
        // Only the first non-empty value of an id is taken: ARTIST=A followed by artist=B gives A
        // alone, while an empty TITLE leaves room for a later one. beyond_strings() applies the
        // same rule to name what is left over, so the two must change together.
        const bool first =
            std::none_of(strings.begin(), strings.end(), [id](const auto &s) { return s.first == id; });
        if (first) strings.emplace_back(id, value);
    }
    return strings;
}

void add_sndfile_strings(metadata &m, const std::vector<std::pair<int, std::string>> &strings) {
    for (const auto &[id, value] : strings) {
        for (const auto &k : kStrings) {
            // Appends to the tags already in m without looking for duplicates; an id with no row
            // in kStrings adds nothing.
            if (k.id == id) m.tags.emplace_back(k.field, value);
        }
    }
}

// Fields that share an id share a name, so ENCODER is reported as "software"; a field without an
// id is just lowercased, ISRC becoming "isrc".
std::string tag_name(const std::string &field) {
    const int id = string_id(field);
    for (const auto &k : kStrings) {
        if (id != 0 && k.id == id) return k.name;
    }
    std::string name = field;
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

bool drop_replaygain(metadata &m) {
    bool dropped = false;
    const auto before = m.tags.size();
    m.tags.erase(std::remove_if(m.tags.begin(), m.tags.end(),
                                [](const auto &t) { return is_replaygain_field(t.first); }),
                 m.tags.end());
    dropped = m.tags.size() != before;
    for (flac_meta_block &b : m.flac_blocks) {
        if (b.type != FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
        // The block may be shared with the input's report: change a copy.
        b.block = shared_flac_block(FLAC__metadata_object_clone(b.block.get()));
        // The clone is empty when memory ran out, hence the test before it is edited.
        if (b.block && drop_replaygain_comments(*b.block)) dropped = true;
    }
    // ID3 ReplayGain frames were already kept out of id3v2_frames when m was filled, so here they
    // only count towards the result.
    return dropped || m.replaygain_frames;
}

// Stops at the first sheet that fails. Passing is_cd holds a CD's sheet to the stricter CD-DA
// rules and others to the general ones.
std::string illegal_cuesheet(const metadata &m) {
    for (const flac_meta_block &b : m.flac_blocks) {
        if (b.type != FLAC__METADATA_TYPE_CUESHEET || !b.block) continue;
        const FLAC__StreamMetadata_CueSheet &cs = b.block->data.cue_sheet;
        const char *violation = nullptr;
        // The encoder's own check.
        if (!FLAC__format_cuesheet_is_legal(&cs, cs.is_cd, &violation))
            return violation ? violation : "not a legal cue sheet";
    }
    return "";
}

void drop_cuesheets(metadata &m) {
    m.flac_blocks.erase(
        std::remove_if(m.flac_blocks.begin(), m.flac_blocks.end(),
                       [](const flac_meta_block &b) { return b.type == FLAC__METADATA_TYPE_CUESHEET; }),
        m.flac_blocks.end());
}

bool is_default_channel_map(const std::vector<int> &map) {
    return map.empty() || (map.size() == 1 && map[0] == SF_CHANNEL_MAP_MONO) ||
           (map.size() == 2 && map[0] == SF_CHANNEL_MAP_LEFT && map[1] == SF_CHANNEL_MAP_RIGHT);
}

std::vector<int> channel_map_of_mask(uint32_t mask, int channels) {
    std::vector<int> map;
    // Bits past the end of kMaskSpeakers are ignored, and speakers beyond the channel count are
    // dropped: mask 0x3F with 2 channels gives left and right, while 0x4 with 2 channels names one
    // speaker and so ends up empty.
    for (size_t bit = 0; bit < std::size(kMaskSpeakers); ++bit) {
        if ((mask >> bit) & 1U && map.size() < static_cast<size_t>(channels))
            map.push_back(kMaskSpeakers[bit]);
    }
    // A mask naming fewer speakers than there are channels has no map
    // libsndfile can write.
    if (map.size() != static_cast<size_t>(channels)) map.clear();
    return map;
}

// Left and center give 1 | 4 = 5. A mask does not record order, so right, left gives 3 just as
// left, right does. The result is 0 for an empty map or one with a speaker no mask bit stands for.
uint32_t mask_of_channel_map(const std::vector<int> &map) {
    uint32_t mask = 0;
    for (int speaker : map) {
        const auto *at = std::find(std::begin(kMaskSpeakers), std::end(kMaskSpeakers), speaker);
        if (at == std::end(kMaskSpeakers)) return 0;
        mask |= 1U << (at - std::begin(kMaskSpeakers));
    }
    return mask;
}

std::vector<std::string> family_names(const metadata &m) {
    // One counter serves blocks, chunks and unmapped items, so a second cue sheet is listed as
    // "cuesheet #2".
    namer name;
    std::vector<std::string> names;
    for (const flac_meta_block &b : m.flac_blocks) {
        // Tags and pictures are named as such, the rest by block; padding
        // holds nothing.
        if (b.type == FLAC__METADATA_TYPE_VORBIS_COMMENT || b.type == FLAC__METADATA_TYPE_PICTURE ||
            b.type == FLAC__METADATA_TYPE_PADDING)
            continue;
        names.push_back(name(b.type == FLAC__METADATA_TYPE_CUESHEET      ? "cuesheet"
                             : b.type == FLAC__METADATA_TYPE_APPLICATION ? "application block"
                                                                         : "FLAC block"));
    }
    for (const file_chunk &c : m.chunks) {
        // The tags libsndfile reads come from LIST INFO; bext is named apart.
        if (c.mapped || c.id == "bext" || (c.id == "LIST" && c.body.compare(0, 4, "INFO") == 0)) continue;
        names.push_back(name(chunk_name(c)));
    }
    for (const std::string &u : m.unmapped) names.push_back(name(u));
    return names;
}

std::vector<std::string> beyond_strings(const metadata &m, bool chunks_kept) {
    if (chunks_kept) return {};
    namer name;
    std::vector<std::string> names;
    std::vector<int> held;
    for (const auto &t : m.tags) {
        // Named before it is known whether the tag is held, so that held values count in the
        // numbering: of two artists the first fits and the second is reported as "artist #2".
        const std::string n = name(tag_name(t.first));
        const int id = string_id(t.first);
        // An id is used up by its first non-empty value, as in sndfile_strings(); empty values,
        // repeats and fields without an id fall through to the list.
        if (id != 0 && !t.second.empty() && std::find(held.begin(), held.end(), id) == held.end()) {
            held.push_back(id);
            continue;
        }
        names.push_back(n);
    }
    for (size_t i = 0; i < m.pictures.size(); ++i) names.push_back(name("picture"));
    // These names already carry their numbers from family_names(), so they do not go through the
    // counter again.
    for (const std::string &n : family_names(m)) names.push_back(n);
    return names;
}

std::vector<std::string> metadata_names(const metadata &m) {
    namer name;
    std::vector<std::string> names;
    for (const auto &t : m.tags) names.push_back(name(tag_name(t.first)));
    for (size_t i = 0; i < m.pictures.size(); ++i) names.push_back(name("picture"));
    if (!m.bext.empty()) names.emplace_back("bext chunk");
    for (const std::string &n : family_names(m)) names.push_back(n);
    // An extensible input with an empty map is listed too: its mask may have named too few
    // speakers for channel_map_of_mask(), and a plain output would still lose that layout.
    if (!is_default_channel_map(m.channel_map) || (m.extensible && m.channel_map.empty())) {
        names.emplace_back("channel map");
    }
    return names;
}

}  // namespace tolvane::cli
