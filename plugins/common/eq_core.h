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

using pcm::from_pcm16;
using pcm::from_pcm16_double;
using pcm::to_pcm16;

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

// LV2 only: the bypass control (lv2:enabled) after the audio ports, where it
// leaves the numbers of the ports before it as they were.
inline uint32_t enabled_port(int channels) { return port_count(channels); }

// Headroom (input, dB) and clip (output) come after those, in both
// standards: right after the audio ports in LADSPA, after the bypass control
// in LV2.
inline uint32_t headroom_port(int channels, bool lv2) { return port_count(channels) + (lv2 ? 1 : 0); }
inline uint32_t clip_port(int channels, bool lv2) { return headroom_port(channels, lv2) + 1; }

// The largest latency, order - 1 samples.
constexpr int kMaxLatency = kOrderMax - 1;

// Control values as the host set them; any pointer may be null (not
// connected), which reads as the default.
struct controls {
    const float *low_freq = nullptr;
    const float *high_freq = nullptr;
    const float *low_gain = nullptr;
    const float *mid_gain = nullptr;
    const float *high_gain = nullptr;
    const float *order = nullptr;
    const float *enabled = nullptr;   // above 0 (or not connected): not bypassed
    const float *headroom = nullptr;  // dB, kHeadroomMin ... kHeadroomMax
};

// The input is scaled down by the headroom before it becomes 16-bit and the
// output up by as much after, so that louder float signals pass the 16-bit
// equalizer; 0 dB scales nothing. `down` and `up` are exactly 1 at 0 dB.
struct headroom_scale {
    float down = 1;
    float up = 1;
};
headroom_scale headroom_of(const controls &c);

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

// The bits of the input controls' values, NaN where not connected.
struct control_values {
    uint32_t bits[8];
};

// Cross-fades (a new order, bypass) take the ramp's time, frame by frame.
uint32_t fade_frames(double rate_hz);

// Weight of the incoming signal after `done` of `frames` frames of a fade:
// 0 at the start, 1 at the end, exactly, along an S-curve (3t^2 - 2t^3 of
// t = done / frames) whose slope is 0 at both ends, so that the output
// does not bend where a fade starts or ends.
inline float fade_weight(uint32_t done, uint32_t frames) {
    // In double, so the float weights never decrease, even over a long fade.
    const double t = static_cast<double>(done) / static_cast<double>(frames);
    return static_cast<float>(t * t * (3.0 - 2.0 * t));
}

// A new order while audio plays: the outgoing cascades keep running on a
// copy of the records, with the settings they had, beside the incoming ones,
// and the output moves from the one to the other over `frames` frames. The
// incoming cascades start from the outgoing ones' state: stages the old
// order did not run take the value of its last stage and the history takes
// the last inputs, so they have (almost) nothing to settle.
struct order_fade {
    tolv3 records[2]{};
    int order = 0;
    uint32_t done = 0;    // frames faded so far
    uint32_t frames = 0;  // 0: no fade is running
};

// Bypass: the output moves between the equalizer and the input delayed by
// the same order - 1 samples, one step per frame; `dry` counts the steps,
// from 0 (the equalizer alone) to `frames` (the delayed input alone).
struct bypass_fade {
    bool enabled = true;
    uint32_t dry = 0;
    uint32_t frames = 0;
};

// One plugin instance: a record per channel for the instance's life.
struct eq_instance {
    double rate_hz = 0;
    int channels = 0;
    tolv3 records[2]{};
    design::settings current{};  // the incoming settings while an order fade runs
    param_ramp ramp{};
    order_fade fade{};
    bypass_fade bypass{};
    // The last kMaxLatency inputs of each channel, the latest last: the
    // delayed input of a bypass and the history of a higher order.
    float tail[2][kMaxLatency]{};
    // No audio has run since the filter memory was restarted: new settings
    // apply at once, there is nothing to click.
    bool idle = true;
    headroom_scale headroom{};
    // A sample of the 16-bit signal reached the 16-bit limits at the input
    // or the equalizer's clamp at the output; process() sets it, the caller
    // clears it.
    bool clipped = false;
    // The control values apply_controls() last read, bit for bit, and
    // whether it left nothing waiting: the same values then change nothing.
    control_values seen{};
    bool settled = false;
};

// Sets up an instance with the default settings and reset filter memory.
// Returns false when the rate or channel count cannot be used.
bool init(eq_instance &eq, double rate_hz, int channels);

// Puts the filter memory into its starting state; parameters are kept.
void restart(eq_instance &eq);

// Re-designs the record parameters when the clamped controls differ from the
// current settings, and follows the bypass control. The filter memory is
// kept. While audio plays the parameters ramp to the new design (see
// param_ramp), a new order cross-fades (see order_fade) and bypass fades;
// an order asked for while an order fade runs waits until it has ended.
// Before any audio everything applies at once.
void apply_controls(eq_instance &eq, const controls &c);

// The latency the output has now: that of the current (incoming) order.
inline int latency(const eq_instance &eq) { return eq.current.order - 1; }

// Runs `frames` frames. in/out hold one pointer per channel; an output may be
// the same buffer as its input. Any frame count, including 0. Settings that
// have not changed, outside a fade and not bypassed, give exactly the
// library's samples; fully bypassed, the output is the input delayed by
// latency() frames. Sets `clipped` when a sample clipped.
void process(eq_instance &eq, const float *const *in, float *const *out, uint32_t frames);

}  // namespace tolvane::plugin

#endif
