// The part of the LADSPA and LV2 plugins that does not depend on the plugin
// standard: control values to record parameters, and float blocks through
// the 16-bit equalizer. Everything here is real-time safe: no allocation,
// locking or I/O.
#ifndef TOLVANE_PLUGINS_EQ_CORE_H
#define TOLVANE_PLUGINS_EQ_CORE_H

#include <cstdint>

#include "design.h"
#include "pcm16.h"
#include "port_ranges.h"
#include "tolvane.h"

namespace tolvane::plugin {

using host::from_pcm16;
using host::from_pcm16_double;
using host::to_pcm16;

// Port numbers, shared by both plugin standards. The controls come first so
// that they have the same numbers in the mono and the stereo plugin.
enum port : uint32_t {
    port_low_freq = 0,
    port_high_freq = 1,
    port_low_gain = 2,
    port_mid_gain = 3,
    port_high_gain = 4,
    port_order = 5,
    port_latency = 6,  // output: order - 1 samples
    port_first_audio = 7,
    // mono: 7 input, 8 output; stereo: 7, 8 inputs, 9, 10 outputs
};

inline uint32_t port_count(int channels) { return port_first_audio + 2 * static_cast<uint32_t>(channels); }

// Control values as the host set them; any pointer may be null (not
// connected), which reads as the default.
struct controls {
    const float *low_freq = nullptr;
    const float *high_freq = nullptr;
    const float *low_gain = nullptr;
    const float *mid_gain = nullptr;
    const float *high_gain = nullptr;
    const float *order = nullptr;
};

// Valid settings for `rate_hz` closest to what the controls ask for:
// each value clamped to its range (not-a-number reads as the default), the
// order rounded to an integer, both crossovers kept below 0.49 x the rate
// and the low crossover kept below the high one.
design::settings clamp_settings(const controls &c, double rate_hz);

// A change of settings while audio plays moves the record parameters to
// the new design in `steps` equal steps, one per sub-block of
// kRampSubBlock frames, so that a gain or crossover change makes no click.
// The whole ramp takes about kRampSeconds.
constexpr uint32_t kRampSubBlock = 8;
constexpr double kRampSeconds = 0.005;

// Steps of a ramp at `rate_hz` (at least 1).
uint32_t ramp_steps(double rate_hz);

// The parameters after `step` of `steps` steps from `from` to `to`: each one
// from + (to - from) x step / steps, truncated toward `from`; exactly `to`
// at the last step.
design::record_params ramp_point(const design::record_params &from, const design::record_params &to,
                                 uint32_t step, uint32_t steps);

struct param_ramp {
    design::record_params from{};
    design::record_params to{};
    uint32_t step = 0;  // steps taken; step == steps: the records hold `to`
    uint32_t steps = 0;
    uint32_t left = 0;  // frames left in the current sub-block
};

// One plugin instance: a record per channel for the instance's life.
struct eq_instance {
    double rate_hz = 0;
    int channels = 0;
    tolv3 records[2]{};
    design::settings current{};
    param_ramp ramp{};
    // No audio has run since the filter memory was restarted: new settings
    // apply at once, there is nothing to click.
    bool idle = true;
};

// Sets up an instance with the default settings and reset filter memory.
// Returns false when the rate or channel count cannot be used.
bool init(eq_instance &eq, double rate_hz, int channels);

// Puts the filter memory into its starting state; parameters are kept.
void restart(eq_instance &eq);

// Re-designs the record parameters when the clamped controls differ from the
// current settings. The filter memory is kept. While audio plays the
// parameters ramp to the new design (see param_ramp); a new order applies at
// once, and with it the coefficients of that order, since the cascades
// change shape anyway; the gains still ramp.
void apply_controls(eq_instance &eq, const controls &c);

// Runs `frames` frames. in/out hold one pointer per channel; an output may be
// the same buffer as its input. Any frame count, including 0. Settings that
// have not changed give exactly the library's samples.
void process(eq_instance &eq, const float *const *in, float *const *out, uint32_t frames);

}  // namespace tolvane::plugin

#endif
