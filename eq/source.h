// Audio input for tolvane-eq: what a source is, whatever it reads (a file
// through libsndfile or libFLAC, headerless samples, a generated signal).
// Which kind serves a request is decided in one place, sources/open.cpp.
#ifndef TOLVANE_EQ_SOURCE_H
#define TOLVANE_EQ_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats.h"
#include "metadata.h"

namespace tolvane::cli {

enum class signal_kind { none, noise, sweep };

// What to open.
struct source_request {
    std::string path;  // a file, or "-" for stdin; unused for a generator
    bool raw = false;  // headerless 16-bit little-endian samples
    int rate = 0;      // for raw input and generators
    int channels = 0;  // for raw input and generators
    signal_kind generate = signal_kind::none;
    double seconds = 0;            // generator length
    bool allow_truncated = false;  // read what a cut file holds, with a warning
};

// The stream a source delivers.
struct stream_info {
    std::string name;  // for messages: the path, "-" or "test signal"
    int rate = 0;
    int channels = 0;
    int64_t frames = -1;         // total as far as known, or -1 (a pipe): a guide for progress
    bool frames_exact = false;   // `frames` is the length the input states, not an estimate
    sample_precision precision;  // of the samples before conversion to 16 bits
    int format = 0;              // the libsndfile format, for files
    metadata meta;               // tags, pictures, bext, channel map, chunks, for files
    int kbps = 0;                // the bitrate of lossy input, when known
    int original_rate = 0;       // the rate an Opus input was made from, when known
};

// How the samples of one read came: as 16-bit samples in the caller's
// buffer, or wider ones in the source's own, which the conversion step
// (converting_source.h) rounds.
struct decoded {
    enum class form { pcm16, pcm, normalised } as = form::pcm16;
    const int32_t *pcm = nullptr;  // form::pcm: right-aligned samples of `bits` bits
    int bits = 16;
    const double *normalised = nullptr;  // form::normalised: full scale is +-1.0
};

// What a source noticed by the time it was read to its end.
struct source_end {
    // Why the input holds less than it should, when --allow-truncated let
    // the frames that are there through; empty when it is whole.
    std::string truncated;
    // One-line notes ("NAME: ...") on what was unusual about the input.
    std::vector<std::string> notes;
    metadata meta;  // everything the input carries besides its samples
};

class source {
public:
    source() = default;
    virtual ~source() = default;
    source(const source &) = delete;
    source &operator=(const source &) = delete;

    [[nodiscard]] virtual const stream_info &info() const = 0;

    // Reads up to `frames` interleaved frames; returns how many, 0 at the
    // end, -1 on failure with `error` ("NAME: reason"). An input found
    // shorter than it should be fails here unless --allow-truncated was
    // given (see sources/truncation.h).
    virtual long read(int16_t *out, long frames, decoded &as, std::string &error) = 0;

    // Once read to the end: what the source noticed.
    virtual source_end finish() = 0;

    // Whether the input is the file at `path`, so that writing there
    // replaces it.
    [[nodiscard]] virtual bool is_file(const std::string &path) const = 0;

    // Called from another thread once the output has failed: a read that
    // waits for more input (an idle pipe) returns at once, and the source
    // reports nothing more.
    virtual void cancel() {}
};

// Opens what `request` names. On failure `error` is "NAME: reason".
std::unique_ptr<source> open_source(const source_request &request, std::string &error);

// The input carries more precision than the 16 bits it is equalized at.
inline bool has_more_than_16_bits(const stream_info &s) {
    return s.precision.floating || s.precision.bits > 16;
}

}  // namespace tolvane::cli

#endif
