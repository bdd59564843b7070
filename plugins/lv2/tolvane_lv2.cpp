// LV2 wrapper: the stereo and the mono equalizer of the tolvane.lv2 bundle.
// The ports are described in tolvane.ttl; their numbers are eq_core.h's.
#include <lv2/core/lv2.h>

#include <cstring>
#include "plugin_instance.h"

#define TOLVANE_LV2_URI "urn:tolvane:eq"

namespace {

using namespace tolvane::plugin;

int channels_of(const LV2_Descriptor *d) { return std::strcmp(d->URI, TOLVANE_LV2_URI ":mono") == 0 ? 1 : 2; }

LV2_Handle instantiate(const LV2_Descriptor *d, double rate, const char * /*bundle_path*/,
                       const LV2_Feature *const * /*features*/) {
    return create(rate, channels_of(d));
}

void connect_port(LV2_Handle h, uint32_t port, void *data) {
    auto &p = *static_cast<plugin_instance *>(h);
    if (port == enabled_port(p.eq.channels)) {
        p.ctl.enabled = static_cast<const float *>(data);
    } else {
        tolvane::plugin::connect_port(p, port, data);
    }
}

void activate(LV2_Handle h) { tolvane::plugin::activate(*static_cast<plugin_instance *>(h)); }

void run(LV2_Handle h, uint32_t frames) { tolvane::plugin::run(*static_cast<plugin_instance *>(h), frames); }

void deactivate(LV2_Handle /*h*/) {}

void cleanup(LV2_Handle h) { destroy(static_cast<plugin_instance *>(h)); }

const void *extension_data(const char * /*uri*/) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {TOLVANE_LV2_URI ":stereo", instantiate, connect_port, activate, run, deactivate, cleanup,
     extension_data},
    {TOLVANE_LV2_URI ":mono", instantiate, connect_port, activate, run, deactivate, cleanup, extension_data},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
