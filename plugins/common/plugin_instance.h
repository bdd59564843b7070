// A plugin instance as the LADSPA and the LV2 wrapper hold it: the
// equalizer and the buffers the host connected to each port, with the
// calls both standards share (port connection, activation, one run).
#ifndef TOLVANE_PLUGINS_PLUGIN_INSTANCE_H
#define TOLVANE_PLUGINS_PLUGIN_INSTANCE_H

#include <cstdint>

#include "eq_core.h"

namespace tolvane::plugin {

struct plugin_instance {
    eq_instance eq;
    controls ctl;
    float *latency = nullptr;
    float *clip = nullptr;  // 1 when a sample of the last run clipped, else 0
    const float *in[2] = {nullptr, nullptr};
    float *out[2] = {nullptr, nullptr};
};

// A new instance with the default settings, or nullptr when memory is short
// or the rate or channel count cannot be used. Free it with destroy().
plugin_instance *create(double rate_hz, int channels);
void destroy(plugin_instance *p);

// Remembers the buffer of a port (numbers as in `port`, then those after
// the audio ports, which differ between the standards); a port number the
// instance does not have is ignored.
void connect_port(plugin_instance &p, uint64_t port, void *data, bool lv2);

// Reads the controls and restarts the filter memory.
void activate(plugin_instance &p);

// Reads the controls, reports the latency and runs `frames` frames from the
// connected inputs to the connected outputs (any count, 0 included), then
// reports whether any sample clipped.
void run(plugin_instance &p, uint64_t frames);

}  // namespace tolvane::plugin

#endif
