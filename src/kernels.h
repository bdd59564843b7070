// Per-sample kernels, internal to the library (never exported). The buffer
// driver calls them; tests and benchmarks reach them through the static
// build of the library.
#ifndef TOLVANE_KERNELS_H
#define TOLVANE_KERNELS_H

#include "tolvane.h"

int16_t tolvcalcul1(tolv3 *record, int16_t sample) noexcept;
int16_t tolvcalcul2(tolv3 *record, int16_t sample) noexcept;
int16_t tolvcalcul3(tolv3 *record, int16_t sample) noexcept;
int16_t tolvcalcul4(tolv3 *record, int16_t sample) noexcept;

#endif
