/*
 * Maps host port numbers to pointers held in the instance and runs the equalizer through them.
 * connect_port() only stores pointers; control values are read later, when activate() or run()
 * calls apply_controls(). create() has to succeed first, because the port layout follows the
 * instance's channel count.
 */
#include "plugin_instance.h"

#include <new>

namespace tolvane::plugin {

plugin_instance *create(double rate_hz, int channels) {
    auto *p = new (std::nothrow) plugin_instance;
    if (p != nullptr && !init(p->eq, rate_hz, channels)) {
        delete p;
        return nullptr;
    }
    return p;
}

void destroy(plugin_instance *p) { delete p; }

void connect_port(plugin_instance &p, uint64_t port, void *data, bool lv2) {
    auto *value = static_cast<float *>(data);
    const int channels = p.eq.channels;
    // The number after the audio ports depends on the standard: in stereo, 11 is bypass in LV2 but
    // headroom in LADSPA, where LV2 has headroom at 12.
    if (lv2 && port == enabled_port(channels)) {
        p.ctl.enabled = value;
        return;
    }
    if (port == headroom_port(channels, lv2)) {
        p.ctl.headroom = value;
        return;
    }
    if (port == clip_port(channels, lv2)) {
        p.clip = value;
        return;
    }
    switch (port) {
        case port_low_freq: p.ctl.low_freq = value; return;
        case port_high_freq: p.ctl.high_freq = value; return;
        case port_low_gain: p.ctl.low_gain = value; return;
        case port_mid_gain: p.ctl.mid_gain = value; return;
        case port_high_gain: p.ctl.high_gain = value; return;
        case port_order: p.ctl.order = value; return;
        case port_latency: p.latency = value; return;
        default: break;
    }
    if (port < port_first_audio || port >= port_count(channels)) return;
    // Inputs come before outputs: stereo ports 7 and 8 give k = 0, 1 (in), 9 and 10 give k = 2, 3
    // (out[0], out[1]).
    const uint64_t k = port - port_first_audio;
    if (k < static_cast<uint64_t>(channels))
        p.in[k] = value;
    else
        p.out[k - static_cast<uint64_t>(channels)] = value;
}

void activate(plugin_instance &p) {
    apply_controls(p.eq, p.ctl);
    restart(p.eq);
}

void run(plugin_instance &p, uint64_t frames) {
    apply_controls(p.eq, p.ctl);
    if (p.latency != nullptr) *p.latency = static_cast<float>(latency(p.eq));
    // process() takes 32-bit counts; a longer run goes in pieces.
    const float *in[2] = {p.in[0], p.in[1]};
    // Local copies, so advancing them leaves the connected pointers unchanged for the next run.
    float *out[2] = {p.out[0], p.out[1]};
    // Cleared once per run, not per piece, so a clip in any piece still reaches the port.
    p.eq.clipped = false;
    while (frames > 0) {
        const uint32_t n = frames > 0x40000000U ? 0x40000000U : static_cast<uint32_t>(frames);
        process(p.eq, in, out, n);
        for (int ch = 0; ch < p.eq.channels; ++ch) {
            in[ch] += n;
            out[ch] += n;
        }
        frames -= n;
    }
    if (p.clip != nullptr) *p.clip = p.eq.clipped ? 1.0F : 0.0F;
}

}  // namespace tolvane::plugin
