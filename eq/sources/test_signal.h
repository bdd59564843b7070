// Generated test signals: white noise or a logarithmic sine sweep.
#ifndef TOLVANE_EQ_SOURCES_TEST_SIGNAL_H
#define TOLVANE_EQ_SOURCES_TEST_SIGNAL_H

#include <cstdint>

#include "source.h"

namespace tolvane::cli {

struct generator {
    signal_kind kind = signal_kind::none;
    int rate = 0;
    int channels = 0;
    int64_t frames = 0;  // total length
    int64_t position = 0;
    uint64_t noise_state = 0;
};

generator make_generator(signal_kind kind, int rate, int channels, double seconds);

// Writes the next frames (interleaved) and returns how many, 0 at the end.
long generate(generator &g, int16_t *out, long frames);

}  // namespace tolvane::cli

#endif
