// Audio input for tolvane-eq: FLAC through libFLAC, other files through
// libsndfile, headerless 16-bit
// samples on files or pipes, and generated signals. Every source yields
// interleaved 16-bit frames; decoders with more precision hand their samples
// to one conversion step.
#ifndef TOLVANE_EQ_SOURCE_H
#define TOLVANE_EQ_SOURCE_H

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fd_io.h"
#include "flac_source.h"
#include "formats.h"
#include "metadata.h"
#include "rounding.h"
#include "signal.h"

namespace tolvane::cli {

// What to open.
struct source_request {
    std::string path;  // a file, or "-" for stdin; unused for a generator
    bool raw = false;  // headerless 16-bit little-endian samples
    int rate = 0;      // for raw input and generators
    int channels = 0;  // for raw input and generators
    signal_kind generate = signal_kind::none;
    double seconds = 0;   // generator length
    double gain_db = 0;   // applied before the conversion to 16 bits
    bool dither = false;  // TPDF dither where samples are rounded
    uint64_t dither_seed = 0;
    bool allow_truncated = false;  // read what a cut file holds, with a warning
};

struct source {
    std::string name;  // for messages: the path, or "-"
    int rate = 0;
    int channels = 0;
    int64_t frames = -1;  // total, or -1 when unknown (a pipe)
    int64_t frames_read = 0;
    bool frames_exact = false;   // `frames` comes from the header, not an estimate
    sample_precision precision;  // of the samples before conversion to 16 bits
    int format = 0;              // the libsndfile format, for files
    conversion conv;             // to 16 bits; counts what it clips
    metadata meta;               // tags, bext and channel map, for files

    enum class kind { sndfile, flac, raw, generated } type = kind::generated;
    io_channel io;
    SNDFILE *snd = nullptr;
    std::vector<double> double_buffer;
    std::vector<unsigned char> byte_buffer;
    std::string pending_error;  // reported by the next read
    bool allow_truncated = false;
    std::string truncated;  // why the input is short, once it is known
    bool ended = false;     // a damaged file: nothing more is read
    generator gen;
    flac_source flac;
    // One-line notes ("NAME: ...") on what was unusual about the input,
    // complete once the input has been read to its end.
    std::vector<std::string> notes;
};

// Opens what `request` names. On failure `error` is "NAME: reason".
bool open_source(const source_request &request, source &src, std::string &error);

// Reads up to `frames` interleaved frames into `out`; returns the number
// read, 0 at the end, -1 on failure (with `error` set). A file that ends
// before its header says, or raw input that ends inside a frame, fails.
// Samples with more than 16 bits are rounded (see rounding.h).
long read_frames(source &src, int16_t *out, long frames, std::string &error);

void close_source(source &src);

// The input carries more precision than the 16 bits it is equalized at.
inline bool has_more_than_16_bits(const source &src) {
    return src.precision.floating || src.precision.bits > 16;
}

}  // namespace tolvane::cli

#endif
