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
    switch (width) {
        case 1: run_order<group_of<mono_xmm>::engine>(first, stride, frames, records, order); break;
        case 2: run_order<group_of<pair_xmm>::engine>(first, stride, frames, records, order); break;
        case 3:
            run_order<groups_of<pair_xmm, mono_xmm>::engine>(first, stride, frames, records, order);
            break;
        case 4:
            run_order<groups_of<pair_xmm, pair_xmm>::engine>(first, stride, frames, records, order);
            break;
        default:
            // Sixteen registers hold no more than four channels' cascades.
            if (width > 4 && width <= kMaxGroupWidth) {
                run_group(first, stride, frames, 4, records, order);
                run_group(first + 8, stride, frames, width - 4, records + 4, order);
            }
            break;
    }
}

}  // namespace tolvane::sse2
#endif
