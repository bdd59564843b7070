// Runs interleaved 16-bit frames through tolvane, one record per channel.
#ifndef TOLVANE_EQ_EQUALIZER_H
#define TOLVANE_EQ_EQUALIZER_H

#include <cstdint>
#include <vector>

#include "design.h"
#include "tolvane.h"

namespace tolvane::cli {

struct equalizer {
    int channels = 0;
    int order = 0;
    std::vector<tolv3> records;  // one per channel
};

equalizer make_equalizer(const tolvane::design::record_params &p, int channels, int order);

// Equalizes `frames` interleaved frames in place (pcm::run_pcm16). The
// output lags the input by order - 1 frames (see latency_frames).
void run(equalizer &eq, int16_t *interleaved, long frames);

inline int latency_frames(const equalizer &eq) { return eq.order - 1; }

// How many of `n` equalized samples sit at the equalizer's +-32700 clamp.
uint64_t count_at_clamp(const int16_t *samples, size_t n);

}  // namespace tolvane::cli

#endif
