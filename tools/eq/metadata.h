// What a file carries besides its samples, copied from INPUT to OUTPUT: the
// string tags libsndfile reads (title, artist, album, ...), the
// broadcast-wave (bext) chunk and the channel map of multichannel files.
#ifndef TOLVANE_EQ_METADATA_H
#define TOLVANE_EQ_METADATA_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::cli {

struct metadata {
    std::vector<std::pair<int, std::string>> strings;  // SF_STR_* and its text
    std::vector<char> bext;                            // an SF_BROADCAST_INFO_VAR, when present
    std::vector<int> channel_map;                      // SF_CHANNEL_MAP_* per channel, when known
    bool extensible = false;                           // WAVE_FORMAT_EXTENSIBLE input
    uint32_t channel_mask = 0;                         // its mask
};

// Reads what `snd`, opened from descriptor `fd` in `format`, carries.
metadata read_metadata(SNDFILE *snd, int format, int channels, int fd);

// True when the map says no more than a plain file of that many channels
// does (mono, or left and right), so a format without maps loses nothing.
bool is_default_channel_map(const std::vector<int> &map);

// Names the strings of `m` that `written` (the output, opened for reading)
// does not hold as they were: libsndfile accepts some that a format then
// drops. It adds its own name to the software string.
std::vector<std::string> strings_not_kept(SNDFILE *written, const metadata &m);

// The names of everything `m` holds, for output that keeps none of it.
std::vector<std::string> metadata_names(const metadata &m);

// Writes what `snd` can hold, before any audio; returns the names of what
// it could not, for one warning ("album", "bext chunk", "channel map").
std::vector<std::string> write_metadata(SNDFILE *snd, const metadata &m);

}  // namespace tolvane::cli

#endif
