// Block engine: the fast path of writebuff. It equalizes a whole block with
// the filter memory held in registers, both cascades (and both channels) side
// by side in SIMD lanes and stage k working on sample t - k + 1, so that no
// step holds a dependent chain longer than one stage update. Every operation
// is the one the per-sample kernels perform, on the same operands in the
// same order, so results and records are identical to the bit.
#ifndef TOLVANE_BLOCK_H
#define TOLVANE_BLOCK_H

#include "tolvane.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define TOLVANE_BLOCK_SSE2 1
#endif
// AVX2 needs 32-byte stack alignment, which 32-bit Windows compilers do not
// provide reliably, so it is offered on x86-64 only.
#if defined(TOLVANE_BLOCK_SSE2) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TOLVANE_BLOCK_AVX2 1
#endif

// Shorter blocks take the per-sample path: the pipeline needs order - 1
// frames to fill and as many to drain.
constexpr int32_t block_min_frames = 4;

// Requirements, checked by writebuff: order 1..4, channels 1 or 2,
// frames >= block_min_frames, and in stereo two records that do not overlap.
#ifdef TOLVANE_BLOCK_SSE2
void block_sse2(unsigned char *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                int32_t order) noexcept;
#endif

#ifdef TOLVANE_BLOCK_AVX2
// Stereo only: the four cascades of a frame fill one 256-bit vector.
void block_avx2_stereo(unsigned char *buffer, int32_t frames, tolv3 *left, tolv3 *right,
                       int32_t order) noexcept;
bool block_avx2_supported() noexcept;
#endif

#endif
