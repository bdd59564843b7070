// LADSPA wrapper: two plugins in one module, "tolvane_eq" (stereo) and
// "tolvane_eq_mono". Hosts find them through ladspa_descriptor().
#include <ladspa.h>

#include "plugin_info.h"
#include "plugin_instance.h"

namespace {

using namespace tolvane::plugin;

int channels_of(const LADSPA_Descriptor *d) { return d->UniqueID == kLadspaStereoId ? 2 : 1; }

LADSPA_Handle instantiate(const LADSPA_Descriptor *d, unsigned long rate) {
    return create(static_cast<double>(rate), channels_of(d));
}

void connect_port(LADSPA_Handle h, unsigned long port, LADSPA_Data *data) {
    tolvane::plugin::connect_port(*static_cast<plugin_instance *>(h), port, data, false);
}

void activate(LADSPA_Handle h) { tolvane::plugin::activate(*static_cast<plugin_instance *>(h)); }

void run(LADSPA_Handle h, unsigned long frames) {
    tolvane::plugin::run(*static_cast<plugin_instance *>(h), frames);
}

void cleanup(LADSPA_Handle h) { destroy(static_cast<plugin_instance *>(h)); }

constexpr LADSPA_PortDescriptor kControlIn = LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
constexpr LADSPA_PortDescriptor kControlOut = LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL;
constexpr LADSPA_PortDescriptor kAudioIn = LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO;
constexpr LADSPA_PortDescriptor kAudioOut = LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO;

constexpr LADSPA_PortRangeHintDescriptor kBounded = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE;

const LADSPA_PortRangeHint kControlHints[] = {
    // The geometric middle of each crossover range is its default: 880 Hz
    // and 5000 Hz.
    {kBounded | LADSPA_HINT_LOGARITHMIC | LADSPA_HINT_DEFAULT_MIDDLE, kLowFreqMin, kLowFreqMax},
    {kBounded | LADSPA_HINT_LOGARITHMIC | LADSPA_HINT_DEFAULT_MIDDLE, kHighFreqMin, kHighFreqMax},
    {kBounded | LADSPA_HINT_DEFAULT_0, kGainMin, kGainMax},
    {kBounded | LADSPA_HINT_DEFAULT_0, kGainMin, kGainMax},
    {kBounded | LADSPA_HINT_DEFAULT_0, kGainMin, kGainMax},
    // The middle of 0 ... 4 is 2 whether a host reads it geometrically or
    // arithmetically, rounds or truncates it (see port_ranges.h); 0 runs
    // as 1.
    {kBounded | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_MIDDLE, kLadspaOrderMin, kOrderMax},
    // sox asks for a value for every control port that has no default, the
    // output ones included (unless its -l option claims "latency"), so the
    // latency port has one too.
    {kBounded | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_0, 0, kOrderMax - 1},
};

// After the audio ports, where they leave the numbers before them as they
// were: the headroom, and the clip light (with a default for sox, as the
// latency).
const LADSPA_PortRangeHint kHeadroomHint = {kBounded | LADSPA_HINT_DEFAULT_0, kHeadroomMin, kHeadroomMax};
const LADSPA_PortRangeHint kClipHint = {LADSPA_HINT_TOGGLED | LADSPA_HINT_DEFAULT_0, 0, 0};

const char *const kControlNames[] = {
    "Low crossover (Hz)", "High crossover (Hz)", "Low gain (dB)", "Mid gain (dB)",
    "High gain (dB)",     "Order (stages, 1-4)", "latency",
};

constexpr int kMaxPorts = 13;

struct descriptor_data {
    LADSPA_PortDescriptor ports[kMaxPorts];
    const char *names[kMaxPorts];
    LADSPA_PortRangeHint hints[kMaxPorts];
};

descriptor_data make_data(int channels) noexcept {
    descriptor_data d{};
    for (int i = 0; i < port_first_audio; ++i) {
        d.ports[i] = i == port_latency ? kControlOut : kControlIn;
        d.names[i] = kControlNames[i];
        d.hints[i] = kControlHints[i];
    }
    const char *const mono[] = {"Input", "Output"};
    const char *const stereo[] = {"Input L", "Input R", "Output L", "Output R"};
    for (int k = 0; k < 2 * channels; ++k) {
        d.ports[port_first_audio + k] = k < channels ? kAudioIn : kAudioOut;
        d.names[port_first_audio + k] = channels == 1 ? mono[k] : stereo[k];
        d.hints[port_first_audio + k] = {0, 0, 0};
    }
    const uint32_t headroom = headroom_port(channels, false);
    d.ports[headroom] = kControlIn;
    d.names[headroom] = "Headroom (dB)";
    d.hints[headroom] = kHeadroomHint;
    const uint32_t clip = clip_port(channels, false);
    d.ports[clip] = kControlOut;
    d.names[clip] = "clip";
    d.hints[clip] = kClipHint;
    return d;
}

const descriptor_data kStereoData = make_data(2);
const descriptor_data kMonoData = make_data(1);

LADSPA_Descriptor make_descriptor(int channels) noexcept {
    const descriptor_data &d = channels == 2 ? kStereoData : kMonoData;
    LADSPA_Descriptor desc{};
    desc.UniqueID = channels == 2 ? kLadspaStereoId : kLadspaMonoId;
    desc.Label = channels == 2 ? "tolvane_eq" : "tolvane_eq_mono";
    desc.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    desc.Name = channels == 2 ? kStereoName : kMonoName;
    desc.Maker = kVendor;
    desc.Copyright = "tolvane authors";
    desc.PortCount = clip_port(channels, false) + 1;
    desc.PortDescriptors = d.ports;
    desc.PortNames = d.names;
    desc.PortRangeHints = d.hints;
    desc.instantiate = instantiate;
    desc.connect_port = connect_port;
    desc.activate = activate;
    desc.run = run;
    desc.cleanup = cleanup;
    return desc;
}

const LADSPA_Descriptor kDescriptors[] = {make_descriptor(2), make_descriptor(1)};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor *ladspa_descriptor(
    unsigned long index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
