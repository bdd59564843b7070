// Per-sample kernels, internal to the library (never exported). The buffer
// driver calls them; tests and benchmarks reach them through the static
// build of the library.
#ifndef TOLVANE_KERNELS_H
#define TOLVANE_KERNELS_H

#include <cstddef>

#include "tolvane.h"

int16_t tolvcalcul1(tolv3 *record, int16_t sample) noexcept;
int16_t tolvcalcul2(tolv3 *record, int16_t sample) noexcept;
int16_t tolvcalcul3(tolv3 *record, int16_t sample) noexcept;
int16_t tolvcalcul4(tolv3 *record, int16_t sample) noexcept;

// The per-sample path over `width` adjacent channels of interleaved frames
// `stride` bytes apart (as tolvane::group_fn), frame by frame and channel
// by channel, so the records may be shared.
void run_kernels(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
                 int32_t order) noexcept;

#endif
