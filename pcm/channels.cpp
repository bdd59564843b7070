#include "channels.h"

#include <algorithm>

#include "engines.h"
#include "pcm16.h"

namespace tolvane::pcm {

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
        const auto u = static_cast<uint16_t>(s[i]);
        s[i] = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
}

// The most frames one writebuff call takes (its count is an int32).
constexpr size_t kMaxCallFrames = size_t{1} << 30;

// In place, in calls the engine's frame count holds: one or two channels
// through writebuff, more through the engine's many-channel entry, which
// runs several channels per pass.
void filter(int16_t *samples, size_t frames, int channels, tolv3 *records, int order) {
    const auto step = static_cast<size_t>(channels);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, kMaxCallFrames);
        int16_t *block = samples + done * step;
        if (kBigEndian) swap_bytes(block, n * step);
        if (channels <= 2) {
            writebuff(block, static_cast<int32_t>(n), channels, records, &records[channels - 1], order);
        } else {
            engines::equalize_channels(block, static_cast<int32_t>(n), channels, records, order);
        }
        if (kBigEndian) swap_bytes(block, n * step);
        done += n;
    }
}

template <typename T>
void run_float_chunks(T *interleaved, size_t frames, int channels, tolv3 *records, int order, int16_t *pcm) {
    const auto step = static_cast<size_t>(channels);
    for (size_t done = 0; done < frames; done += kFloatChunkFrames) {
        const size_t n = std::min(frames - done, kFloatChunkFrames);
        T *block = interleaved + done * step;
        to_pcm16(block, n * step, pcm);
        run_pcm16(pcm, n, channels, records, order);
        from_pcm16(pcm, n * step, block);
    }
}

}  // namespace

void run_pcm16(int16_t *interleaved, size_t frames, int channels, tolv3 *records, int order) {
    if (channels < 1) return;
    filter(interleaved, frames, channels, records, order);
}

void run_float(float *interleaved, size_t frames, int channels, tolv3 *records, int order, int16_t *pcm) {
    run_float_chunks(interleaved, frames, channels, records, order, pcm);
}

void run_float(double *interleaved, size_t frames, int channels, tolv3 *records, int order, int16_t *pcm) {
    run_float_chunks(interleaved, frames, channels, records, order, pcm);
}

void reset_records(tolv3 *records, int channels) {
    for (int ch = 0; ch < channels; ch += 2) reset(&records[ch], &records[ch + 1 < channels ? ch + 1 : ch]);
}

}  // namespace tolvane::pcm
