// The module shell: the two exported functions and DllClass. The kernels
// are in kernels.cpp; engines.cpp chooses the block engine.
#include "tolvane.h"

#include "engines.h"

namespace {

void reset_record(tolv3 *r) noexcept {
    const float start = 1e-9F;  // bit pattern 0x3089705F
    for (float &w : r->sparestage) {
        w = start;
    }
    for (float &w : r->lowstage) {
        w = start;
    }
    for (float &w : r->highstage) {
        w = start;
    }
    for (float &w : r->history) {
        w = start;
    }
}

}  // namespace

extern "C" int32_t TOLVANE_CALL writebuff(void *buffer, int32_t frames, int32_t channels, tolv3 *left,
                                          tolv3 *right, int32_t order) {
    namespace engines = tolvane::engines;
    return engines::writebuff_on(engines::best_for(frames, channels, order), buffer, frames, channels, left,
                                 right, order);
}

extern "C" int32_t TOLVANE_CALL reset(tolv3 *left, tolv3 *right) {
    reset_record(left);
    reset_record(right);
    return 0;
}

DllClass::DllClass() {}   // NOLINT(modernize-use-equals-default): must be an out-of-line export
DllClass::~DllClass() {}  // NOLINT(modernize-use-equals-default)

#if defined(_WIN32) && !defined(TOLVANE_STATIC)
#  include <windows.h>

// Nothing to set up or tear down: the engine has no global state.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
