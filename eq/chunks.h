// The chunks of a RIFF (WAV, RF64) or AIFF file beside its audio and format
// (cue points, labels, iXML, bext, instrument and sampler data, XMP, ...):
// read from INPUT as they are and written after the audio of an OUTPUT of
// the same kind, with the container's size set to match.
#ifndef TOLVANE_EQ_CHUNKS_H
#define TOLVANE_EQ_CHUNKS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "metadata.h"

namespace tolvane::cli {

// The family whose chunks, blocks or frames a libsndfile format carries.
meta_family family_of(int format);

// Reads up to `n` bytes at `offset`; returns how many it read.
using byte_reader = std::function<size_t(uint64_t offset, void *out, size_t n)>;

// What a walk over a file's chunks found.
struct chunk_walk {
    std::vector<file_chunk> chunks;
    // Chunks that are there but cannot be copied, and why ("the cue chunk
    // runs past the end of the file").
    std::vector<std::string> not_copied;
    int error = 0;  // errno of a read that failed (the walk stops there)
};

// The chunks of a file but its audio, its format and padding, in the
// file's order, from `read` (`size`: the bytes there are). Empty for other
// families. Every chunk up to the end is walked, however many there are.
chunk_walk walk_chunks(const byte_reader &read, uint64_t size, meta_family family);
std::vector<file_chunk> read_chunks(const byte_reader &read, uint64_t size, meta_family family);

// The same from the file on `fd`, read with pread.
chunk_walk walk_chunks(int fd, meta_family family);

// Writes `chunks` at the end of the finished file on `fd` and sets the
// container's size. Whether it is RF64 is read from the file, unless
// `rf64` says (0 or 1) for a descriptor open for writing only. False with
// `error` (without a file name).
bool append_chunks(int fd, meta_family family, const std::vector<file_chunk> &chunks, std::string &error,
                   int rf64 = -1);

// "cue chunk", "iXML chunk".
std::string chunk_name(const file_chunk &c);

}  // namespace tolvane::cli

#endif
