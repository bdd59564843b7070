// Any number of interleaved channels through the engine, one record per
// channel: one or two channels through writebuff, more through the
// engine's many-channel entry, in place. Each sample meets only its own
// channel's record, so the result is that of one mono call per channel.
// The output lags the input by order - 1 frames.
#ifndef TOLVANE_PCM_CHANNELS_H
#define TOLVANE_PCM_CHANNELS_H

#include <cstddef>
#include <cstdint>

#include "tolvane.h"

namespace tolvane::pcm {

// Equalizes `frames` interleaved frames in place with records[0 ..
// channels - 1]. Takes any frame count (the engine's is 32-bit).
void run_pcm16(int16_t *interleaved, size_t frames, int channels, tolv3 *records, int order);

// The most channels our hosts take (the tool's --channels, the Python
// module's equalize()): a record each, so a count must not come from a
// misread array's length.
constexpr int kMaxChannels = 1024;

// Frames of float audio converted to 16 bits at a time (see run_float).
constexpr size_t kFloatChunkFrames = 4096;

// Float samples in -1 ... 1 through the equalizer in place: converted to 16
// bits (to_pcm16), equalized and converted back, a chunk at a time. `pcm`
// holds kFloatChunkFrames x channels samples.
void run_float(float *interleaved, size_t frames, int channels, tolv3 *records, int order, int16_t *pcm);
void run_float(double *interleaved, size_t frames, int channels, tolv3 *records, int order, int16_t *pcm);

// Puts the filter memory of records[0 .. channels - 1] into its starting
// state; parameters are kept.
void reset_records(tolv3 *records, int channels);

}  // namespace tolvane::pcm

#endif
