// Tags and pictures of the formats whose metadata libsndfile does not
// carry in full (MP3, Ogg Vorbis, Opus), through TagLib: read from INPUT,
// and written into a finished OUTPUT once its audio is there.
#ifndef TOLVANE_EQ_TAGS_H
#define TOLVANE_EQ_TAGS_H

#include <string>
#include <vector>

#include "metadata.h"

namespace tolvane::cli {

// Reads the tags, pictures (and for MP3 the ID3v2 frames as they are) of
// the file on `fd` in libsndfile format `format` into `m`, and its bitrate
// in kb/s (0 when not known). False when TagLib cannot read it; `m` is
// then as it was.
bool read_tags(int fd, int format, metadata &m, int &kbps);

// Writes `m` into the finished file on `fd` of `format` (MP3, Ogg Vorbis or
// Opus). `lost` gets the names of what the format cannot hold. False with
// `error` when the file cannot be written.
bool write_tags(int fd, int format, const metadata &m, std::vector<std::string> &lost, std::string &error);

}  // namespace tolvane::cli

#endif
