// Block engine: the fast path of writebuff. It equalizes a whole block with
// the filter memory held in registers, two cascades side by side in SIMD
// lanes (mono: low and high; stereo: left and right of each band) and stage
// k working on sample t - k + 1, so that no step holds a dependent chain
// longer than one stage update. Every operation is one the per-sample
// kernels perform, on the same operands in the same order wherever the order
// can change a NaN payload, so results and records are identical to the bit.
#ifndef TOLVANE_BLOCK_H
#define TOLVANE_BLOCK_H

#include "simd.h"
#include "tolvane.h"

// The pipeline fills over the first order - 1 frames of a block, so a block
// needs at least that many frames, and at least one.
constexpr int32_t block_min_frames(int32_t order) { return order > 2 ? order - 1 : 1; }

// Requirements, checked by writebuff: order 1..4, channels 1 or 2,
// frames >= block_min_frames(order), and in stereo two records that do not
// overlap.
// The portable engine runs one cascade per scalar lane; writebuff uses it
// where SSE2 is absent, and every build has it for the tests.
void block_portable(unsigned char *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                    int32_t order) noexcept;
#ifdef TOLVANE_SSE2
void block_sse2(unsigned char *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                int32_t order) noexcept;
#endif

#endif
