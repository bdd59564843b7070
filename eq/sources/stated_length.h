// The length of the audio data a file's header states, read from the
// header itself (libsndfile reads a cut file as if it ended where its
// bytes do): the data chunk of WAV, RF64 and W64, AIFF's frame count, the
// data size of AU and CAF. A streaming writer that could not seek back
// leaves a placeholder there instead, which states nothing.
#ifndef TOLVANE_EQ_SOURCES_STATED_LENGTH_H
#define TOLVANE_EQ_SOURCES_STATED_LENGTH_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tolvane::cli {

struct stated_length {
    bool stated = false;       // the header gives a length (not a placeholder)
    uint64_t data_end = 0;     // where the stated audio data ends, from the file's start
    uint64_t data_start = 0;   // also where a placeholder stands, or 0 when not found
    uint64_t frame_bytes = 0;  // bytes per frame, or 0 for a compressed encoding
    // The frames of an ADPCM WAV as its fact chunk counts them, or -1: its
    // last block is padded up to a whole one.
    int64_t fact_frames = -1;
    // AIFF's COMM gives a sample rate that is infinite or not a number
    // (libsndfile reads it as some other rate).
    bool rate_not_finite = false;

    // The frames `bytes` of the file hold (all of them when the file has
    // at least `data_end`), or -1 when the encoding does not say.
    [[nodiscard]] int64_t frames_in(uint64_t bytes) const;
};

// Reads up to `n` bytes at `offset` into `out`; returns how many it read.
using header_reader = std::function<size_t(uint64_t offset, unsigned char *out, size_t n)>;

// What the header at the start of the file says, for the formats above;
// `stated` is false for any other (and for a header it cannot follow).
stated_length read_stated_length(const header_reader &read);

}  // namespace tolvane::cli

#endif
