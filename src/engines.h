// Which block engine a call takes, and the internal entries that name one.
// None of this is exported from the shared library or the DLLs: the tests,
// the benchmarks and the hosts reach it through the static library.
//
// A build has the portable engine and, on x86, the SSE2 engine and the
// AVX2 and AVX-512 engines where the compiler can build them; the
// WebAssembly module built for SIMD has the simd128 engine. writebuff
// picks the best one this CPU runs, on every call (no state is kept); a
// build configured with TOLVANE_ENGINE=<name> uses that engine alone, and
// the per-sample kernels where the CPU cannot run it.
#ifndef TOLVANE_ENGINES_H
#define TOLVANE_ENGINES_H

#include <cstddef>
#include <cstdint>

#include "tolvane.h"

namespace tolvane::engines {

// kernels is the per-sample path: the kernels called one sample at a time.
enum class engine : int { kernels, portable, sse2, avx2, avx512, simd128 };

inline constexpr engine block_engines[] = {engine::portable, engine::sse2, engine::avx2, engine::avx512,
                                           engine::simd128};

[[nodiscard]] const char *name(engine e) noexcept;

// Whether this build has the engine and this CPU can run it (the kernels:
// always).
[[nodiscard]] bool runs_here(engine e) noexcept;

// The engine this build would use alone (TOLVANE_ENGINE), or kernels for a
// build that chooses on every call.
[[nodiscard]] engine pinned() noexcept;

// The engine writebuff takes for these arguments.
[[nodiscard]] engine for_call(int32_t frames, int32_t channels, const tolv3 *left, const tolv3 *right,
                              int32_t order) noexcept;

// The engine a pass over `width` channels (1 to 8) of `frames` frames takes
// in equalize_channels.
[[nodiscard]] engine for_group(int32_t frames, int32_t width, int32_t order) noexcept;

// writebuff on the block engine e instead of the one it would choose; calls
// that suit no block engine still take the kernels. e must run here.
int32_t writebuff_on(engine e, void *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                     int32_t order) noexcept;

// Equalizes every channel of `frames` interleaved frames of `channels`
// 16-bit little-endian samples in place, channel c with records[c], in
// passes of up to eight channels (two stereo pairs and more at once where
// the engine's registers hold them). The result is what writebuff gives for
// each channel on its own. Does nothing for frames < 1, channels < 1 or an
// order outside 1..4.
void equalize_channels(void *buffer, int32_t frames, int32_t channels, tolv3 *records,
                       int32_t order) noexcept;

// The same with every pass on the block engine e (where a pass suits a
// block engine). e must run here.
void equalize_channels_on(engine e, void *buffer, int32_t frames, int32_t channels, tolv3 *records,
                          int32_t order) noexcept;

// For the driver. Whether a writebuff call can take a block engine: a
// block long enough to fill the pipeline, and in stereo two records that do
// not overlap (stereo through one record must interleave the channels
// sample by sample, which only the kernels do).
[[nodiscard]] bool suits_block_engine(int32_t frames, int32_t channels, const tolv3 *left, const tolv3 *right,
                                      int32_t order) noexcept;
// The best engine this CPU runs for a pass of `width` channels over
// `frames` frames of this order (kernels if none). One or two channels
// take the engine of the build's table of measured cases where it has one
// (64-bit x86) and the CPU runs it.
[[nodiscard]] engine best_for(int32_t frames, int32_t width, int32_t order) noexcept;
// The table's engine for such a pass, whether or not the CPU runs it;
// kernels where the build has no table or the case is not in it.
[[nodiscard]] engine preferred(int32_t frames, int32_t width, int32_t order) noexcept;
// One pass of block engine e (see tolvane::group_fn); the kernels for
// engine::kernels.
void run_group_on(engine e, unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width,
                  tolv3 *const *records, int32_t order) noexcept;

}  // namespace tolvane::engines

#endif
