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
    run_width<quad_ymm>(first, stride, frames, width, records, order);
}

}  // namespace tolvane::avx2
#endif
