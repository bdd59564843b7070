// Fixtures for the metadata tests: files with chunks written byte by byte,
// FLAC metadata blocks as the file holds them, and tags set with TagLib.
#ifndef TOLVANE_TESTS_EQ_METADATA_FIXTURES_H
#define TOLVANE_TESTS_EQ_METADATA_FIXTURES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace tolvane::cli_test {

using chunk_list = std::vector<std::pair<std::string, std::string>>;  // id, body

// A 16-bit PCM WAV: `before` the data chunk, the samples, `after` it.
std::string riff_wav(const audio &a, const chunk_list &before, const chunk_list &after);

// The chunks of a RIFF, RF64 or AIFF file but the audio, the format and
// padding, in the file's order.
chunk_list chunks_of(const std::string &file);

// FLAC's metadata blocks as the file has them: type and body. STREAMINFO
// and padding are left out.
using block_list = std::vector<std::pair<int, std::string>>;
block_list flac_blocks_of(const std::string &file);

// The entries of a Vorbis comment block's body (its vendor string left out).
std::vector<std::string> vorbis_entries(const std::string &body);

// Adds an APPLICATION block (4-byte id, then data) to a FLAC file.
void add_application_block(const std::string &path, const std::string &id, const std::string &data);

// A tiny PNG image, for cover art.
std::string tiny_png();

// ID3v2 frames of an MP3 file as TagLib renders them, by frame ID and
// text, and a way to set them.
struct id3_frame {
    std::string id, rendered;
};
std::vector<id3_frame> id3v2_frames(const std::string &path);

// Tags an MP3 as a podcast episode: title, two artists, comment,
// description, the podcast frames, a ReplayGain value, a front cover.
void tag_podcast_mp3(const std::string &path);

// Tags an Ogg Vorbis or Opus file: fields (with a repeat and a ReplayGain
// value) and a front cover.
void tag_xiph(const std::string &path, bool opus);

// An Ogg file's fields (upper case) and its pictures' data.
std::vector<std::pair<std::string, std::string>> xiph_fields(const std::string &path, bool opus);
std::vector<std::string> xiph_pictures(const std::string &path, bool opus);

}  // namespace tolvane::cli_test

#endif
