// An independent per-sample model of the equalizer, written plainly from
// the arithmetic the library promises. The tests compare the library with it
// bit for bit.
#ifndef TOLVANE_TESTS_MODEL_H
#define TOLVANE_TESTS_MODEL_H

#include <cstddef>
#include <cstdint>

#include "tolvane.h"

namespace model {

int16_t step(tolv3 &record, int16_t sample, int order);

// The buffer driver: same selectors, same sample order, in place.
void writebuff(unsigned char *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
               int32_t order);

void reset(tolv3 &record);

}  // namespace model

#endif
