// LV2 wrapper: the stereo and the mono equalizer of the tolvane.lv2 bundle.
// The ports are described in tolvane.ttl; their numbers are eq_core.h's.
#include <lv2/core/lv2.h>

#include <cstring>
#include <new>

#include "eq_core.h"

#define TOLVANE_LV2_URI "urn:tolvane:eq"

namespace {

using namespace tolvane::plugin;

struct lv2_eq {
    eq_instance eq;
    controls ctl;
    float *latency = nullptr;
    const float *in[2] = {nullptr, nullptr};
    float *out[2] = {nullptr, nullptr};
};

int channels_of(const LV2_Descriptor *d) { return std::strcmp(d->URI, TOLVANE_LV2_URI ":mono") == 0 ? 1 : 2; }

LV2_Handle instantiate(const LV2_Descriptor *d, double rate, const char *, const LV2_Feature *const *) {
    auto *p = new (std::nothrow) lv2_eq;
    if (p == nullptr) return nullptr;
    if (!init(p->eq, rate, channels_of(d))) {
        delete p;
        return nullptr;
    }
    return p;
}

void connect_port(LV2_Handle h, uint32_t port, void *data) {
    auto *p = static_cast<lv2_eq *>(h);
    const auto *value = static_cast<const float *>(data);
    const int channels = p->eq.channels;
    switch (port) {
        case port_low_freq: p->ctl.low_freq = value; return;
        case port_high_freq: p->ctl.high_freq = value; return;
        case port_low_gain: p->ctl.low_gain = value; return;
        case port_mid_gain: p->ctl.mid_gain = value; return;
        case port_high_gain: p->ctl.high_gain = value; return;
        case port_order: p->ctl.order = value; return;
        case port_latency: p->latency = static_cast<float *>(data); return;
        default: break;
    }
    if (port < port_first_audio || port >= port_count(channels)) return;
    const uint32_t k = port - port_first_audio;
    if (k < static_cast<uint32_t>(channels))
        p->in[k] = value;
    else
        p->out[k - channels] = static_cast<float *>(data);
}

void activate(LV2_Handle h) {
    auto *p = static_cast<lv2_eq *>(h);
    apply_controls(p->eq, p->ctl);
    restart(p->eq);
}

void run(LV2_Handle h, uint32_t frames) {
    auto *p = static_cast<lv2_eq *>(h);
    apply_controls(p->eq, p->ctl);
    if (p->latency != nullptr) *p->latency = static_cast<float>(p->eq.current.order - 1);
    process(p->eq, p->in, p->out, frames);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle h) { delete static_cast<lv2_eq *>(h); }

const void *extension_data(const char *) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {TOLVANE_LV2_URI ":stereo", instantiate, connect_port, activate, run, deactivate, cleanup,
     extension_data},
    {TOLVANE_LV2_URI ":mono", instantiate, connect_port, activate, run, deactivate, cleanup, extension_data},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
