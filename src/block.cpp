// The SSE2 block engine, the baseline on every x86 target (see block.h).
#include "block.h"

#include "simd.h"

#ifdef TOLVANE_SSE2
#  define TOLVANE_ISA sse2
#  include "group_engine.h"
#  include "x86_xmm.h"

namespace tolvane::sse2 {

void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept {
    run_pairs<pair_xmm, mono_xmm>(first, stride, frames, width, records, order);
}

}  // namespace tolvane::sse2
#endif
