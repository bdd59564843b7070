// What a file carries besides its samples, copied from INPUT to OUTPUT:
// every tag (with repeats), pictures, the broadcast-wave (bext) chunk, the
// channel map of multichannel files, and the input's own metadata blocks
// and chunks, which an OUTPUT of the same kind gets byte for byte.
#ifndef TOLVANE_EQ_METADATA_H
#define TOLVANE_EQ_METADATA_H

#include <FLAC/format.h>
#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::cli {

// An embedded picture (cover art), as FLAC and ID3 describe one.
struct picture {
    uint32_t type = 3;  // ID3's picture types: 3 is the front cover
    std::string mime, description;
    uint32_t width = 0, height = 0, depth = 0, colors = 0;
    std::string data;
};

// A FLAC metadata block as libFLAC read it, for a FLAC OUTPUT to write as
// it is.
struct flac_meta_block {
    int type = 0;  // FLAC__MetadataType
    std::shared_ptr<FLAC__StreamMetadata> block;
};

// Takes `block` (a libFLAC object, or null) into a shared block: empty for
// null.
std::shared_ptr<FLAC__StreamMetadata> shared_flac_block(FLAC__StreamMetadata *block);

// A FLAC PICTURE block of `p`, or empty when out of memory.
std::shared_ptr<FLAC__StreamMetadata> flac_picture_block(const picture &p);

// A RIFF (WAV, RF64) or AIFF chunk as the file has it: its id and its body.
struct file_chunk {
    std::string id;
    std::string body;
    bool mapped = false;  // what it says is in the tags too (AIFF's NAME, AUTH, ...)
};

// An ID3v2 frame as its tag rendered it, and the tag's major version, which
// says how its size is written.
struct id3_frame {
    int version = 4;
    std::string bytes;
};

// Which files share a form of metadata, so that one copies the other's
// blocks, chunks or frames as they are.
enum class meta_family { none, riff, aiff, flac, mpeg, xiph };

struct metadata {
    // Tags as FIELD=value, Vorbis comment names (TITLE, ARTIST, ALBUMARTIST,
    // ...), in the input's order, repeats kept.
    std::vector<std::pair<std::string, std::string>> tags;
    std::vector<picture> pictures;
    std::vector<char> bext;        // an SF_BROADCAST_INFO_VAR, when present
    std::vector<int> channel_map;  // SF_CHANNEL_MAP_* per channel, when known
    bool extensible = false;       // WAVE_FORMAT_EXTENSIBLE input
    uint32_t channel_mask = 0;     // its mask
    // What the input holds that no other format names (ID3 frames without
    // a tag name), for the warning.
    std::vector<std::string> unmapped;

    // The input's own form.
    meta_family family = meta_family::none;
    std::vector<flac_meta_block> flac_blocks;  // all but STREAMINFO and SEEKTABLE
    std::vector<file_chunk> chunks;            // all but the audio, the format and padding
    std::vector<id3_frame> id3v2_frames;       // ID3v2 frames, rendered
    bool replaygain_frames = false;            // ID3 ReplayGain frames, left out of id3v2_frames
    // What the input holds that cannot be copied however OUTPUT is written,
    // and why ("the cue chunk runs past the end of the file").
    std::vector<std::string> not_copied;
};

// The strings libsndfile writes (SF_STR_*), from the tags: the first value
// of each field it has.
std::vector<std::pair<int, std::string>> sndfile_strings(const metadata &m);

// Tags from the strings libsndfile read.
void add_sndfile_strings(metadata &m, const std::vector<std::pair<int, std::string>> &strings);

// The name of a tag field in messages ("title", "track number", "isrc").
std::string tag_name(const std::string &field);

// Takes the ReplayGain values out of `m` (tags, FLAC comments, ID3 frames):
// equalizing changes the loudness they measure. Returns whether there were
// any.
bool drop_replaygain(metadata &m);

// Why libFLAC's encoder refuses a cue sheet of `m`'s FLAC blocks (its own
// words), or "" when it takes them all.
std::string illegal_cuesheet(const metadata &m);

// Leaves the FLAC cue sheets out of `m`.
void drop_cuesheets(metadata &m);

// Reads what `snd`, opened from descriptor `fd` in `format`, carries
// (`fd` is read with pread, and only when it is a file). `read_error` gets
// the errno of a read that failed, or 0: what it returns is then not all
// the file holds.
metadata read_metadata(SNDFILE *snd, int format, int channels, int fd, bool file, int &read_error);

// True when the map says no more than a plain file of that many channels
// does (mono, or left and right), so a format without maps loses nothing.
bool is_default_channel_map(const std::vector<int> &map);

// The speakers of a WAVE_FORMAT_EXTENSIBLE channel mask, as many as there
// are channels (empty when the mask names fewer), and back.
std::vector<int> channel_map_of_mask(uint32_t mask, int channels);
uint32_t mask_of_channel_map(const std::vector<int> &map);

// Names the strings of `strings` that `written` (the output, opened for
// reading) does not hold as they were: libsndfile accepts some that a format
// then drops. It adds its own name to the software string.
std::vector<std::string> strings_not_kept(SNDFILE *written,
                                          const std::vector<std::pair<int, std::string>> &strings);

// The names of everything `m` holds, in its order, for output that keeps
// none of it (and to put what one loses in that order).
std::vector<std::string> metadata_names(const metadata &m);

// The names of the tags past what libsndfile's strings hold (other fields,
// second values), of the pictures and of the other parts of `m` no
// libsndfile format holds (FLAC blocks, chunks, frames).
std::vector<std::string> beyond_strings(const metadata &m, bool chunks_kept);

// Names of the parts of `m` only its own family holds: FLAC blocks,
// chunks, ID3 frames without a tag name, the bext chunk.
std::vector<std::string> family_names(const metadata &m);

// Writes what `snd` can hold, before any audio: the strings, the bext chunk
// unless `chunks_copied` (it then comes with the chunks), the channel map.
// Returns the names of what it could not, for one warning ("album", "bext
// chunk", "channel map").
std::vector<std::string> write_metadata(SNDFILE *snd, const metadata &m, bool chunks_copied);

}  // namespace tolvane::cli

#endif
