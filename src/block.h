// Block engines: the fast path of writebuff. An engine equalizes a whole
// block with the filter memory held in registers, cascades side by side in
// SIMD lanes and stage k working on sample t - k + 1, so that no step holds
// a dependent chain longer than one stage update. Every operation is one
// the per-sample kernels perform, on the same operands in the same order
// wherever the order can change a NaN payload, so results and records are
// identical to the bit.
//
// Each engine runs a group of up to eight adjacent channels of interleaved
// frames in one pass: one channel, a stereo pair, two stereo pairs, or more
// where the registers hold them (their chains overlap), else in several
// passes. engines.h says which engine a call takes.
#ifndef TOLVANE_BLOCK_H
#define TOLVANE_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "tolvane.h"

namespace tolvane {

// The pipeline fills over the first order - 1 frames of a block, so a block
// needs at least that many frames, and at least one.
constexpr int32_t block_min_frames(int32_t order) { return order > 2 ? order - 1 : 1; }

// The most channels one pass takes.
constexpr int32_t kMaxGroupWidth = 8;

// One pass over `width` (1 to kMaxGroupWidth) adjacent channels: frame f of
// channel k is the 16-bit sample at first + f * stride + 2 * k, equalized
// with records[k]. Requirements, checked by the callers: order 1..4,
// frames >= block_min_frames(order), records that do not overlap.
using group_fn = void (*)(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width,
                          tolv3 *const *records, int32_t order) noexcept;

// One cascade per scalar lane, in plain C++: every build has it.
namespace portable {
void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept;
}
// Two double lanes (SSE2): mono in one register per stage, stereo in two,
// two stereo pairs in four.
namespace sse2 {
void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept;
}
// Four double lanes (AVX2): two stereo pairs (or three channels) in two
// registers per stage; one and two channels on two lanes, VEX-encoded.
namespace avx2 {
void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept;
}
// Eight double lanes (AVX-512F): two stereo pairs in one register per
// stage; one and two channels as in the AVX2 engine.
namespace avx512 {
void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept;
}

// Two double lanes in WebAssembly SIMD: as the SSE2 engine.
namespace simd128 {
void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept;
}

}  // namespace tolvane

#endif
