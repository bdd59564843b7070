/*
 * Decodes a FLAC stream from a descriptor into interleaved samples through libFLAC's callbacks.
 * start_flac sets up the decoder and decodes as far as the first frame; read_flac then copies out
 * of `current` and calls decode_frame whenever that runs dry. The callbacks share one flac_decoder
 * as their client data: they fill `pending` and record failures there, since they can only tell
 * libFLAC to go on or stop. decode_next turns those records into `fatal` or `ended`, and finish
 * compares the whole stream with its header and signature. start_flac must succeed before
 * read_flac is called.
 */
#include "flac_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include <FLAC/metadata.h>

#include "kinds.h"

namespace tolvane::cli {

namespace {

const char *error_text(FLAC__StreamDecoderErrorStatus status) {
    switch (status) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost frame sync";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "bad frame header";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "frame CRC mismatch";
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "unparseable stream";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA: return "bad metadata";
    }
    return "decoding error";
}

// Fills libFLAC's buffer from the descriptor's current position. A read of 0 bytes is the end of
// the stream, while a failed one leaves its errno in `io_error` for decode_next to word, because
// the abort status carries no reason.
FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder * /*decoder*/, FLAC__byte buffer[],
                                      size_t *bytes, void *client) {
    auto &src = *static_cast<flac_decoder *>(client);
    for (;;) {
        const ssize_t r = read(src.fd, buffer, *bytes);
        // A signal that interrupts the read is no failure, so the same read is tried again.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            src.io_error = errno;
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        *bytes = static_cast<size_t>(r);
        return r == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                      : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
}

picture picture_of(const FLAC__StreamMetadata_Picture &p) {
    picture out;
    out.type = static_cast<uint32_t>(p.type);
    out.mime = p.mime_type ? p.mime_type : "";
    out.description = p.description ? reinterpret_cast<const char *>(p.description) : "";
    out.width = p.width;
    out.height = p.height;
    out.depth = p.depth;
    out.colors = p.colors;
    // The length is given explicitly because image data may contain zero bytes.
    out.data.assign(reinterpret_cast<const char *>(p.data), p.data_length);
    return out;
}

// Every block a FLAC output copies: all but the stream's own description
// and its seek table. Padding stays, so a later tag edit fits in place.
void keep_block(flac_decoder &src, const FLAC__StreamMetadata *meta) {
    if (meta->type == FLAC__METADATA_TYPE_STREAMINFO || meta->type == FLAC__METADATA_TYPE_SEEKTABLE) return;
    // libFLAC lends the block for the length of the callback, so what outlives it has to be a
    // copy. If the copy fails, the block and its picture are left out and decoding goes on.
    std::shared_ptr<FLAC__StreamMetadata> copy = shared_flac_block(FLAC__metadata_object_clone(meta));
    if (!copy) return;
    src.blocks.push_back({static_cast<int>(meta->type), copy});
    if (meta->type == FLAC__METADATA_TYPE_PICTURE) src.pictures.push_back(picture_of(meta->data.picture));
}

void on_metadata(const FLAC__StreamDecoder * /*decoder*/, const FLAC__StreamMetadata *meta, void *client) {
    auto &src = *static_cast<flac_decoder *>(client);
    // Done before the type is looked at, so a comment block is kept as a whole, including the
    // entries that the loop below passes over.
    keep_block(src, meta);
    if (meta->type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
        const auto &vc = meta->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
            // Entries are taken by their stated length. The split is at the first equals sign:
            // "artist=A=B" gives the field "ARTIST" and the value "A=B". An entry with no equals
            // sign, or with nothing before it, yields no tag.
            const std::string entry(reinterpret_cast<const char *>(vc.comments[i].entry),
                                    vc.comments[i].length);
            const size_t eq = entry.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::string field = entry.substr(0, eq);
            // Changes ASCII letters alone, so the result does not depend on the locale.
            for (char &c : field) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            src.tags.emplace_back(std::move(field), entry.substr(eq + 1));
        }
        return;
    }
    if (meta->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto &info = meta->data.stream_info;
    // A header without a rate or channels counts as absent: `has_streaminfo` stays false,
    // `header_frames` stays -1, and on_write takes the format from the first frame.
    if (info.sample_rate == 0 || info.channels == 0) return;
    src.has_streaminfo = true;
    src.rate = static_cast<int>(info.sample_rate);
    src.channels = static_cast<int>(info.channels);
    src.bits = static_cast<int>(info.bits_per_sample);
    // Zero is the format's "unknown".
    src.header_frames = info.total_samples > 0 ? static_cast<int64_t>(info.total_samples) : -1;
}

// Records the error but does not stop libFLAC, which goes on looking for the next frame. Whether
// the error matters is settled later: by on_write if another frame decodes, by finish if none
// does.
void on_error(const FLAC__StreamDecoder * /*decoder*/, FLAC__StreamDecoderErrorStatus status, void *client) {
    auto &src = *static_cast<flac_decoder *>(client);
    if (src.frames_decoded == 0) {
        // Searching for the first frame: whatever came before it is skipped.
        src.skipped_before_first_frame = true;
    } else if (src.decode_error.empty()) {
        src.decode_error =
            std::string(error_text(status)) + " at frame " + std::to_string(src.frames_decoded);
    }
}

// With no frame decoded yet, the value being contradicted can only have come from the header,
// hence the two wordings.
std::string change_text(const flac_decoder &src, const char *what, unsigned from, unsigned to,
                        const char *unit) {
    const std::string was = std::to_string(from) + unit;
    const std::string is = std::to_string(to) + unit;
    if (src.frames_decoded == 0) {
        return src.name + ": the header gives a " + what + " of " + was + " but the first frame " + is;
    }
    return src.name + ": the " + what + " changes from " + was + " to " + is + " at frame " +
           std::to_string(src.frames_decoded) + "; a stream must keep one format to be equalized";
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder * /*decoder*/, const FLAC__Frame *frame,
                                        const FLAC__int32 *const buffer[], void *client) {
    auto &src = *static_cast<flac_decoder *>(client);
    const unsigned rate = frame->header.sample_rate;
    const unsigned channels = frame->header.channels;
    const unsigned bits = frame->header.bits_per_sample;
    const size_t n = frame->header.blocksize;
    // No usable header was seen, so the first frame sets the format that later frames must match.
    if (src.rate == 0) {
        src.rate = static_cast<int>(rate);
        src.channels = static_cast<int>(channels);
    }
    // The format checks come before the one for an earlier decoding error, so a changed format
    // after a damaged frame is fatal rather than an early end.
    if (rate != static_cast<unsigned>(src.rate)) {
        src.fatal = change_text(src, "sample rate", static_cast<unsigned>(src.rate), rate, " Hz");
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (channels != static_cast<unsigned>(src.channels)) {
        src.fatal = change_text(src, "channel count", static_cast<unsigned>(src.channels), channels, "");
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (!src.decode_error.empty()) {
        // Audio goes on after a frame that could not be decoded: part of
        // the stream is missing, and what is read ends there.
        src.short_because = "cannot decode: " + src.decode_error;
        src.ended = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // The range keeps the shift below valid: 16 - bits is taken only for 4 to 16 bits and so lies
    // between 12 and 0.
    if (bits < 4 || bits > 32) {
        src.fatal = src.name + ": cannot decode: " + std::to_string(bits) + "-bit samples at frame " +
                    std::to_string(src.frames_decoded);
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // The first frame's own depth replaces the header's. Later frames may differ in depth without
    // failing; read_flac splits its reads there.
    if (src.frames_decoded == 0) src.bits = static_cast<int>(bits);

    // Up to 16 bits the samples become 16-bit ones exactly, as libsndfile
    // makes them; longer ones are rounded by the conversion step.
    flac_block &out = src.pending;
    // Set before the buffers are sized because samples() uses it to choose which of the two
    // vectors to count.
    out.bits = static_cast<int>(bits);
    // Out of memory ends the decoding here rather than in an exception
    // through libFLAC.
    try {
        if (bits <= 16)
            out.narrow.resize(n * channels);
        else
            out.wide.resize(n * channels);
    } catch (const std::bad_alloc &) {
        src.out_of_memory = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (bits <= 16) {
        // Scales to the full 16-bit range. For 12-bit samples the factor is 16, so 2047 becomes
        // 32752 and -2048 becomes -32768; for 16-bit samples it is 1.
        const int32_t scale = int32_t{1} << (16 - bits);
        // libFLAC gives one array per channel. Sample i of channel c goes to i * channels + c, so
        // in stereo sample 3 of the second channel lands at index 7.
        for (unsigned c = 0; c < channels; ++c) {
            const FLAC__int32 *in = buffer[c];
            for (size_t i = 0; i < n; ++i) out.narrow[i * channels + c] = static_cast<int16_t>(in[i] * scale);
        }
    } else {
        for (unsigned c = 0; c < channels; ++c) {
            const FLAC__int32 *in = buffer[c];
            for (size_t i = 0; i < n; ++i) out.wide[i * channels + c] = in[i];
        }
    }
    // Counted after the samples are stored, so messages made earlier in this callback name the
    // position where this frame starts.
    src.frames_decoded += static_cast<int64_t>(n);
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Decodes one more frame into `pending`, or notes the end or a failure.
void decode_next(flac_decoder &src) {
    // Handles one metadata block or one frame and runs the callbacks before it returns, so it can
    // succeed without producing samples; decode_frame loops for that reason.
    const bool ok = FLAC__stream_decoder_process_single(src.decoder);
    // What a callback recorded comes first. Its abort also makes the call fail, and the state text
    // below would hide the real reason.
    if (!src.fatal.empty() || src.ended) return;
    if (src.io_error) {
        src.fatal = src.name + ": cannot read: " + std::strerror(src.io_error);
        return;
    }
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(src.decoder);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM) {
        src.ended = true;
    } else if (!ok) {
        src.fatal = src.name + ": cannot decode: " + FLAC__StreamDecoderStateString[state];
    }
}

// The checks that need the whole stream: `short_because` when the audio is
// not all there, notes for what is merely unusual.
void finish(flac_decoder &src) {
    const std::string frames_text = std::to_string(src.frames_decoded);
    // A gap already found by on_write keeps its own message. Without a header total (-1) no length
    // can be judged.
    if (src.short_because.empty() && src.header_frames >= 0 && src.frames_decoded < src.header_frames) {
        src.short_because = (src.stream ? "the stream is cut short: its header promises "
                                        : "the file is truncated: its header promises ") +
                            std::to_string(src.header_frames) + " frames but only " + frames_text +
                            (src.stream ? " came" : " are there");
    }
    if (src.header_frames >= 0 && src.frames_decoded > src.header_frames) {
        src.notes.push_back(src.name + ": the stream holds " + frames_text + " frames, more than the " +
                            std::to_string(src.header_frames) + " its header gives; all of them were read");
    }
    if (!src.short_because.empty()) return;  // the signature cannot match a part
    // An error still held here had no decodable frame after it, and the length check found nothing
    // missing, so it concerns trailing bytes and earns only a note.
    if (!src.decode_error.empty()) {
        src.notes.push_back(src.name + ": ignored what follows the last frame (" + src.decode_error + ")");
    }
    // Finishing is what compares the MD5 of the decoded audio with the header's, and it returns
    // false when they differ.
    if (!FLAC__stream_decoder_finish(src.decoder)) {
        src.notes.push_back(src.name +
                            ": the decoded audio does not match the stream's MD5 signature; the output holds "
                            "the samples as the file has them");
    }
}

// Decodes until a frame is ready to hand out, the stream ends or it fails;
// the end runs the checks that need the whole stream.
void decode_frame(flac_decoder &src) {
    // Both vectors are emptied because the last frame may have used either; clearing keeps their
    // memory for reuse.
    src.pending.narrow.clear();
    src.pending.wide.clear();
    while (src.pending.samples() == 0 && !src.ended && src.fatal.empty()) decode_next(src);
    if (src.pending.samples() > 0) {
        // Trades buffers instead of copying samples; the used-up one becomes the memory for the
        // next frame.
        std::swap(src.current, src.pending);
        src.current_pos = 0;
    }
    // read_flac does not call again once `ended` is set, so these checks run once per stream.
    if (src.ended && src.fatal.empty()) finish(src);
}

}  // namespace

flac_decoder::~flac_decoder() { close_flac(*this); }

namespace {

// Reads `n` bytes at `at`: false at the end of the file, and on an error,
// which `read_error` then gets.
bool read_head(int fd, void *p, size_t n, off_t at, int &read_error) {
    // pread leaves the descriptor's position alone, so decoding can still start from where it was.
    // `read_error` is written on failure only; the caller has to clear it beforehand.
    ssize_t got = -1;
    do {
        got = pread(fd, p, n, at);
    } while (got < 0 && errno == EINTR);
    if (got < 0) read_error = errno;
    return got == static_cast<ssize_t>(n);
}

}  // namespace

bool looks_like_flac(int fd, int &read_error) {
    unsigned char head[10];
    if (!read_head(fd, head, sizeof head, 0, read_error)) return false;
    if (std::memcmp(head, "fLaC", 4) == 0) return true;
    if (std::memcmp(head, "ID3", 3) != 0) return false;
    // An ID3v2 tag: a syncsafe size, plus a footer when flag 0x10 is set.
    off_t at =
        10 + ((head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 | (head[8] & 0x7F) << 7 | (head[9] & 0x7F));
    // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, which puts the marker at byte 267, or at 277
    // with a footer.
    if (head[5] & 0x10) at += 10;
    unsigned char marker[4];
    return read_head(fd, marker, sizeof marker, at, read_error) && std::memcmp(marker, "fLaC", 4) == 0;
}

bool start_flac(int fd, const std::string &name, flac_decoder &src, std::string &error) {
    src.fd = fd;
    src.name = name;
    src.decoder = FLAC__stream_decoder_new();
    if (!src.decoder) {
        error = name + ": cannot decode: out of memory";
        return false;
    }
    // This and the next setting take effect only before the decoder is initialised. By default
    // libFLAC would pass on STREAMINFO alone, and tags and pictures would be lost.
    FLAC__stream_decoder_set_md5_checking(src.decoder, true);
    FLAC__stream_decoder_set_metadata_respond_all(src.decoder);
    // The seek, tell, length and end-of-file callbacks are null because the input is read straight
    // through, which lets a pipe work too. libFLAC keeps the address of `src`, so the object must
    // stay in place while the decoder lives.
    if (FLAC__stream_decoder_init_stream(src.decoder, on_read, nullptr, nullptr, nullptr, nullptr, on_write,
                                         on_metadata, on_error,
                                         &src) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        error = name + ": cannot decode: the FLAC decoder did not start";
        return false;
    }
    decode_frame(src);
    // Checked before `fatal`, because the abort in on_write also makes decode_next write a message
    // there.
    if (src.out_of_memory) throw std::bad_alloc();
    if (!src.fatal.empty()) {
        error = src.fatal;
        return false;
    }
    // A header with no audio after it is accepted as an empty stream; only the lack of both is an
    // error.
    if (src.current.samples() == 0 && !src.has_streaminfo) {
        error = name + ": no FLAC frame found";
        return false;
    }
    if (src.channels < 1 || src.rate < 1) {
        error = name + ": the file has no channels or no sample rate";
        return false;
    }
    if (!src.has_streaminfo) {
        src.notes.push_back(name +
                            ": the stream has no FLAC header; its format was taken from the first frame");
    } else if (src.skipped_before_first_frame) {
        src.notes.push_back(name + ": skipped bytes that are not FLAC before the first frame");
    }
    return true;
}

namespace {

// Copies up to `frames` frames of the frame being handed out, when it has
// the form of the frames already taken (`got` of them, `bits` deep).
size_t take_from_current(flac_decoder &src, int16_t *out, long frames, long got, int &bits) {
    const auto channels = static_cast<size_t>(src.channels);
    // Counts whole frames, not samples: 8192 stereo samples with 2048 taken leave 3072 frames.
    // `channels` is at least 1 because start_flac refuses anything less.
    const size_t left = (src.current.samples() - src.current_pos) / channels;
    // Depths up to 16 share one form, so a change from 12 to 16 bits does not split a read, while
    // one from 20 to 24 does.
    const int form = src.current.bits <= 16 ? 16 : src.current.bits;
    if (left == 0 || (got > 0 && form != bits)) return 0;
    bits = form;
    const size_t n = std::min(left, static_cast<size_t>(frames - got));
    const size_t at = static_cast<size_t>(got) * channels;
    if (form == 16) {
        std::memcpy(out + at, src.current.narrow.data() + src.current_pos, n * channels * sizeof(int16_t));
    } else {
        // Sized for the whole request, so further calls within one read leave the size, and the
        // samples already copied, as they are.
        src.wide_out.resize(static_cast<size_t>(frames) * channels);
        std::memcpy(src.wide_out.data() + at, src.current.wide.data() + src.current_pos,
                    n * channels * sizeof(int32_t));
    }
    src.current_pos += n * channels;
    return n;
}

}  // namespace

// Gathers frames until the request is full, the sample form changes, or the stream ends or fails.
// `frames` must be positive: a call that gathers nothing is treated as the end and closes the
// decoder.
long read_flac(flac_decoder &src, int16_t *out, long frames, decoded &as, std::string &error) {
    long got = 0;
    int bits = 16;
    while (got < frames) {
        const size_t n = take_from_current(src, out, frames, got, bits);
        if (n > 0) {
            got += static_cast<long>(n);
            continue;
        }
        if (src.current.samples() > src.current_pos) break;  // another form: the next read's
        if (src.ended || !src.fatal.empty()) break;
        decode_frame(src);
    }
    as = decoded{};
    // Frames gathered before a failure are handed out first; `fatal` stays set, so the next call
    // reports it.
    if (got > 0) {
        if (bits > 16) {
            as.as = decoded::form::pcm;
            // Points into `wide_out`, which the next read may overwrite or move, so the caller
            // must use the samples before then.
            as.pcm = src.wide_out.data();
            as.bits = bits;
        }
        return got;
    }
    if (src.out_of_memory) throw std::bad_alloc();  // as any other allocation's would be
    if (!src.fatal.empty()) {
        error = src.fatal;
        return -1;
    }
    // Frees the decoder as soon as the end is reached. `ended` remains set, so further reads
    // return 0 without touching it.
    close_flac(src);
    return 0;
}

// Can be called repeatedly, as both read_flac and the destructor do, because the pointer is
// cleared. The descriptor is left open for its owner.
void close_flac(flac_decoder &src) {
    if (src.decoder) FLAC__stream_decoder_delete(src.decoder);
    src.decoder = nullptr;
}

}  // namespace tolvane::cli
