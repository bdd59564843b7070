// The AVX2 block engine (see block.h). This unit alone is compiled for
// AVX2; writebuff calls it only where the CPU has AVX2.
#include "block.h"

#if defined(__AVX2__)
#  define TOLVANE_ISA avx2
#  include "group_engine.h"
#  include "x86_ymm.h"

namespace tolvane::avx2 {

void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept {
    switch (width) {
        case 1: run_order<group_of<mono_xmm>::engine>(first, stride, frames, records, order); break;
        case 2: run_order<group_of<pair_xmm>::engine>(first, stride, frames, records, order); break;
        case 3: run_order<group_of<tri_ymm>::engine>(first, stride, frames, records, order); break;
        case 4: run_order<group_of<quad_ymm>::engine>(first, stride, frames, records, order); break;
        case 5:
            run_order<groups_of<quad_ymm, mono_xmm>::engine>(first, stride, frames, records, order);
            break;
        case 6:
            run_order<groups_of<quad_ymm, pair_xmm>::engine>(first, stride, frames, records, order);
            break;
        case 7: run_order<groups_of<quad_ymm, tri_ymm>::engine>(first, stride, frames, records, order); break;
        case 8:
            run_order<groups_of<quad_ymm, quad_ymm>::engine>(first, stride, frames, records, order);
            break;
        default: break;
    }
    // Leave the upper halves clean: SSE code after a dirty AVX state pays
    // a transition on some CPUs.
    _mm256_zeroupper();
}

}  // namespace tolvane::avx2
#endif
