// FLAC input for tolvane-eq, decoded with libFLAC: every bit depth the format
// allows (4 to 32), streams that lack their STREAMINFO header or start with
// bytes that are not FLAC, and lengths counted from the frames decoded
// rather than taken from the header.
#ifndef TOLVANE_EQ_FLAC_SOURCE_H
#define TOLVANE_EQ_FLAC_SOURCE_H

#include <FLAC/stream_decoder.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rounding.h"

namespace tolvane::cli {

struct flac_source {
    flac_source() = default;
    flac_source(const flac_source &) = delete;
    flac_source &operator=(const flac_source &) = delete;
    ~flac_source();  // close_flac: a worker still running is stopped

    FLAC__StreamDecoder *decoder = nullptr;
    int fd = -1;                 // not owned
    conversion *conv = nullptr;  // to 16 bits, the same as every other input
    std::string name;
    int io_error = 0;

    int rate = 0;
    int channels = 0;
    int bits = 0;                // of the first frame, or the header's
    int64_t header_frames = -1;  // STREAMINFO's total, -1 when absent or unknown
    bool has_streaminfo = false;
    int64_t frames_decoded = 0;

    // Problems met while decoding. A decoding error only counts once a later
    // frame decodes: at the end of the stream it is a cut-off last frame or
    // trailing bytes, which the length check judges.
    std::string fatal;         // "NAME: reason": the stream cannot be read on
    std::string decode_error;  // the first one after the first frame: "what at frame N"
    bool skipped_before_first_frame = false;
    bool ended = false;

    // Why the audio read is not all the stream should hold, once the end is
    // reached: a frame that did not decode (decoding stops there), or fewer
    // frames than the header gives. Empty when the stream is whole.
    std::string short_because;

    // The frame being decoded, interleaved 16-bit, and one of longer samples.
    std::vector<int16_t> pending;
    std::vector<int32_t> wide;

    // Decoding (with its MD5 sum) runs on a thread of its own, a few frames
    // ahead of the reader, so it overlaps the equalizing and writing. The
    // decoder, the fields above and `conv` belong to that thread until it
    // is done; `ready`, `spare`, `stop` and `done` are shared under `lock`.
    std::thread worker;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<int16_t>> ready;   // decoded frames, oldest first
    std::vector<std::vector<int16_t>> spare;  // buffers to decode into again
    bool stop = false;                        // the reader is closing
    bool done = false;                        // the worker has finished
    std::vector<int16_t> current;             // the frame being handed out
    size_t current_pos = 0;

    // One-line notes for stderr ("NAME: ...") once the input is read whole.
    std::vector<std::string> notes;

    // The stream's Vorbis comments as (field, value), the field in upper
    // case ("TITLE", "ARTIST", ...), in the order the file has them.
    std::vector<std::pair<std::string, std::string>> tags;
};

// True if the first bytes of `fd` (read with pread, position unchanged) are
// a FLAC stream marker, possibly behind an ID3v2 tag.
bool looks_like_flac(int fd);

// Decodes up to the first audio frame of the FLAC stream on `fd` (from its
// current position). Fails with `error` ("NAME: reason") when no frame can
// be found or the first frame is unusable.
bool open_flac(int fd, const std::string &name, conversion &conv, flac_source &src, std::string &error);

// Reads up to `frames` interleaved 16-bit frames; returns the count, 0 at the
// end, -1 on failure with `error` set. At the end the frames decoded are
// checked against the header and the MD5 signature: see `short_because`
// and `notes`.
long read_flac(flac_source &src, int16_t *out, long frames, std::string &error);

void close_flac(flac_source &src);

}  // namespace tolvane::cli

#endif
