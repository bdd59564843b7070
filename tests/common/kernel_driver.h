// The buffer driver written plainly over the per-sample kernels: frame by
// frame, channel 0 with `left` before channel 1 with `right`, each result
// stored before the next sample is read. The block engine inside writebuff
// is compared with it.
#ifndef TOLVANE_TESTS_KERNEL_DRIVER_H
#define TOLVANE_TESTS_KERNEL_DRIVER_H

#include <cstdint>

#include "kernels.h"

namespace kernel_driver {

using kernel_fn = int16_t (*)(tolv3 *, int16_t) noexcept;

// The kernel of an order, or nullptr for an order outside 1..4.
inline kernel_fn kernel_for(int32_t order) {
    switch (order) {
        case 1: return tolvcalcul1;
        case 2: return tolvcalcul2;
        case 3: return tolvcalcul3;
        case 4: return tolvcalcul4;
        default: return nullptr;
    }
}

inline int16_t load(const unsigned char *p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void store(unsigned char *p, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xFFU);
    p[1] = static_cast<unsigned char>(u >> 8);
}

// writebuff's contract on top of the kernels; invalid selectors do nothing.
inline void run(unsigned char *p, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                int32_t order) {
    const kernel_fn k = kernel_for(order);
    if (k == nullptr || frames <= 0 || (channels != 1 && channels != 2)) return;
    for (int32_t f = 0; f < frames; ++f) {
        if (channels == 2) {
            store(p, k(left, load(p)));
            store(p + 2, k(right, load(p + 2)));
            p += 4;
        } else {
            store(p, k(left, load(p)));
            p += 2;
        }
    }
}

}  // namespace kernel_driver

#endif
