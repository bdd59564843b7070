// What a plugin instance gives for a sequence of runs, built from the
// library called one frame at a time, so that it shares no chunking with
// the plugin: the tests compare the plugin with it sample for sample.
#ifndef TOLVANE_PLUGINS_TESTS_PLUGIN_MODEL_H
#define TOLVANE_PLUGINS_TESTS_PLUGIN_MODEL_H

#include <cstdint>
#include <vector>

#include "design.h"

namespace plugin_model {

// One run: the controls the host set before it (already clamped) and its
// length.
struct run {
    tolvane::design::settings s;
    uint32_t frames;
    bool enabled = true;  // the bypass control (LV2 only)
};

struct result {
    std::vector<float> samples;  // interleaved, as the plugin writes them
    std::vector<int> latency;    // what each run reports
};

// The plugin's output for 16-bit input (interleaved), activated once before
// the first run with the settings of that run.
//
// A change of settings before any audio applies at once. After that, within
// one order, the record parameters ramp (ramp_point, one step per
// kRampSubBlock frames); a new order cross-fades over fade_frames() from the
// outgoing cascades (the records as they were, at their order) to the
// incoming ones (the new settings in full, with stages the old order did not
// run copied from its last stage and the history from the last inputs), and
// a further new order waits for the fade to end. Bypass moves between the
// equalizer and the input delayed by the current latency, one step in
// fade_frames() per frame.
result output(const std::vector<int16_t> &input, int channels, double rate, const std::vector<run> &runs);

// The same as 16-bit values, for runs that never fade: every sample is then
// one of the library's.
std::vector<int16_t> pcm_output(const std::vector<int16_t> &input, int channels, double rate,
                                const std::vector<run> &runs);

// x at t == 0, y at t == 1, the straight line between, in float as the
// plugin mixes.
float mix(float x, float y, float t);

}  // namespace plugin_model

#endif
