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

// Maps an ID3v2 tag that `bytes` hold (a WAV or AIFF `id3 ` chunk) into
// `m`: the fields it does not have yet and the pictures. The frames no
// field holds go to `m.unmapped`. False when `bytes` hold no tag.
bool map_id3v2_tag(const std::string &bytes, metadata &m);

// The same for an ID3v2 tag in front of the FLAC stream on `fd` (read with
// pread), into its Vorbis comments and PICTURE blocks too; what cannot be
// mapped is named in `m.not_copied`. False with `read_error` (an errno)
// when the file cannot be read.
bool map_id3v2_in_front(int fd, metadata &m, int &read_error);

// Writes `m` into the finished file on `fd` of `format` (MP3, Ogg Vorbis or
// Opus). `lost` gets the names of what the format cannot hold. False with
// `error` when the file cannot be written.
bool write_tags(int fd, int format, const metadata &m, std::vector<std::string> &lost, std::string &error);

}  // namespace tolvane::cli

#endif
