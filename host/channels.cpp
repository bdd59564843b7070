/*
 * Runs interleaved 16-bit, float or double audio through writebuff in place, handing it one or two
 * channels per call. Float and double input is converted to 16 bits chunk by chunk, takes the same
 * route as native 16-bit input and is converted back. With more than two channels, each pair is
 * copied into a scratch buffer, filtered and copied back. The caller owns the buffers and the
 * records, one record per channel, which carry over from each block to the next.
 */
#include "channels.h"

#include <algorithm>

#include "pcm16.h"

namespace tolvane::host {

namespace {

// writebuff takes little-endian bytes; on a big-endian host the native
// samples are swapped around the call.
constexpr bool kBigEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    true;
#else
    false;
#endif

void swap_bytes(int16_t *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so the right shift brings in zeros instead of copies of the sign bit: 0x80FF
        // becomes 0xFF80.
        const auto u = static_cast<uint16_t>(s[i]);
        s[i] = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
}

// The most frames one writebuff call takes (its count is an int32).
constexpr size_t kMaxCallFrames = size_t{1} << 30;

// One or two channels in place, in calls the engine's frame count holds.
void filter(int16_t *samples, size_t frames, int channels, tolv3 *left, tolv3 *right, int order) {
    const auto step = static_cast<size_t>(channels);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, kMaxCallFrames);
        int16_t *block = samples + done * step;
        if (kBigEndian) swap_bytes(block, n * step);
        writebuff(block, static_cast<int32_t>(n), channels, left, right, order);
        if (kBigEndian) swap_bytes(block, n * step);
        done += n;
    }
}

// Copies channels c and c + 1 (or c alone when `width` is 1) of `frames`
// interleaved frames into `pair`, runs them, and copies them back.
void run_channels(int16_t *interleaved, size_t frames, size_t channels, size_t c, int width, tolv3 *records,
                  int order, int16_t *pair) {
    const int16_t *from = interleaved + c;
    if (width == 2) {
        for (size_t i = 0; i < frames; ++i, from += channels) {
            pair[2 * i] = from[0];
            pair[2 * i + 1] = from[1];
        }
    } else {
        for (size_t i = 0; i < frames; ++i, from += channels) pair[i] = from[0];
    }
    // With a width of 1 the second index is c + 1 - 1 = c, so left and right are the same record
    // and nothing past the last channel is addressed.
    filter(pair, frames, width, &records[c], &records[c + static_cast<size_t>(width) - 1], order);
    int16_t *to = interleaved + c;
    if (width == 2) {
        for (size_t i = 0; i < frames; ++i, to += channels) {
            to[0] = pair[2 * i];
            to[1] = pair[2 * i + 1];
        }
    } else {
        for (size_t i = 0; i < frames; ++i, to += channels) to[0] = pair[i];
    }
}

// The pcm buffer must hold kFloatChunkFrames * channels samples, or fewer if the whole input is
// shorter.
template <typename T>
void run_float_chunks(T *interleaved, size_t frames, int channels, tolv3 *records, int order, int16_t *pcm,
                      int16_t *scratch) {
    const auto step = static_cast<size_t>(channels);
    for (size_t done = 0; done < frames; done += kFloatChunkFrames) {
        const size_t n = std::min(frames - done, kFloatChunkFrames);
        T *block = interleaved + done * step;
        to_pcm16(block, n * step, pcm);
        run_pcm16(pcm, n, channels, records, order, scratch);
        from_pcm16(pcm, n * step, block);
    }
}

}  // namespace

// One or two channels are filtered directly and leave scratch untouched; more need room there for
// two channels of a stripe, at most 2 * kPairStripeFrames samples.
void run_pcm16(int16_t *interleaved, size_t frames, int channels, tolv3 *records, int order,
               int16_t *scratch) {
    if (channels <= 2) {
        filter(interleaved, frames, channels, records, &records[channels > 1 ? 1 : 0], order);
        return;
    }
    const auto step = static_cast<size_t>(channels);
    for (size_t done = 0; done < frames; done += kPairStripeFrames) {
        const size_t n = std::min(frames - done, kPairStripeFrames);
        int16_t *stripe = interleaved + done * step;
        // Five channels run as pairs 0-1 and 2-3, then channel 4 alone.
        for (size_t c = 0; c < step; c += 2)
            run_channels(stripe, n, step, c, c + 1 < step ? 2 : 1, records, order, scratch);
    }
}

void run_float(float *interleaved, size_t frames, int channels, tolv3 *records, int order, int16_t *pcm,
               int16_t *scratch) {
    run_float_chunks(interleaved, frames, channels, records, order, pcm, scratch);
}

void run_float(double *interleaved, size_t frames, int channels, tolv3 *records, int order, int16_t *pcm,
               int16_t *scratch) {
    run_float_chunks(interleaved, frames, channels, records, order, pcm, scratch);
}

void reset_records(tolv3 *records, int channels) {
    // An odd last channel is passed as both arguments: three channels give records 0 and 1, then 2
    // twice.
    for (int ch = 0; ch < channels; ch += 2) reset(&records[ch], &records[ch + 1 < channels ? ch + 1 : ch]);
}

}  // namespace tolvane::host
