// FLAC decoding for tolvane-eq's FLAC input, with libFLAC: every bit depth
// the format allows (4 to 32), streams that lack their STREAMINFO header or
// start with bytes that are not FLAC, and lengths counted from the frames
// decoded rather than taken from the header.
#ifndef TOLVANE_EQ_SOURCES_FLAC_DECODER_H
#define TOLVANE_EQ_SOURCES_FLAC_DECODER_H

#include <FLAC/stream_decoder.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "metadata.h"
#include "source.h"

namespace tolvane::cli {

// One decoded FLAC frame, interleaved: up to 16 bits as 16-bit samples
// (exactly), longer samples as they are, right-aligned.
struct flac_block {
    std::vector<int16_t> narrow;
    std::vector<int32_t> wide;
    int bits = 16;
    [[nodiscard]] size_t samples() const { return bits <= 16 ? narrow.size() : wide.size(); }
};

struct flac_decoder {
    flac_decoder() = default;
    flac_decoder(const flac_decoder &) = delete;
    flac_decoder &operator=(const flac_decoder &) = delete;
    ~flac_decoder();  // close_flac

    FLAC__StreamDecoder *decoder = nullptr;
    int fd = -1;          // not owned
    bool stream = false;  // from a pipe: its messages say "stream", not "file"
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
    std::string fatal;           // "NAME: reason": the stream cannot be read on
    bool out_of_memory = false;  // decoding stopped for it: read_flac throws std::bad_alloc
    std::string decode_error;    // the first one after the first frame: "what at frame N"
    bool skipped_before_first_frame = false;
    bool ended = false;

    // Why the audio read is not all the stream should hold, once the end is
    // reached: a frame that did not decode (decoding stops there), or fewer
    // frames than the header gives. Empty when the stream is whole.
    std::string short_because;

    // The reader decodes a frame whenever it has handed out the last one:
    // the pipeline's reader thread already overlaps decoding with the rest.
    flac_block pending;  // the frame being decoded
    flac_block current;  // the frame being handed out
    size_t current_pos = 0;
    std::vector<int32_t> wide_out;  // longer samples handed out by read_flac

    // One-line notes for stderr ("NAME: ...") once the input is read whole.
    std::vector<std::string> notes;

    // The stream's Vorbis comments as (field, value), the field in upper
    // case ("TITLE", "ARTIST", ...), in the order the file has them.
    std::vector<std::pair<std::string, std::string>> tags;
    // Its metadata blocks but STREAMINFO and SEEKTABLE, as read,
    // and its pictures.
    std::vector<flac_meta_block> blocks;
    std::vector<picture> pictures;
};

// Decodes up to the first audio frame of the FLAC stream on `fd` (from its
// current position). Fails with `error` ("NAME: reason") when no frame can
// be found or the first frame is unusable.
bool start_flac(int fd, const std::string &name, flac_decoder &src, std::string &error);

// Reads up to `frames` interleaved frames: samples of up to 16 bits into
// `out`, longer ones into `wide_out`, as `as` says (one form per read, so a
// read may stop short where the bit depth changes). Returns the count, 0 at
// the end, -1 on failure with `error` set. At the end the frames decoded
// are checked against the header and the MD5 signature: see
// `short_because` and `notes`.
long read_flac(flac_decoder &src, int16_t *out, long frames, decoded &as, std::string &error);

void close_flac(flac_decoder &src);

}  // namespace tolvane::cli

#endif
