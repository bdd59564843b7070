// LV2 wrapper: the stereo and the mono equalizer of the tolvane.lv2 bundle.
// The ports are described in tolvane.ttl; their numbers are eq_core.h's.
// Hosts with the inline-display extension (Ardour) get a picture of the
// response for the mixer strip.
#include <lv2/core/lv2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "inline_display.h"
#include "plugin_instance.h"
#include "response_display.h"

#define TOLVANE_LV2_URI "urn:tolvane:eq"

namespace {

using namespace tolvane::plugin;
using tolvane::design::settings;

// What the picture shows, handed from run() to render(), which the host
// calls from another thread. Each value is written and read whole; a picture
// drawn from two settings at once is put right by the draw that run() asks
// for next.
struct shown_settings {
    std::atomic<double> low_freq{0}, high_freq{0}, low_gain{0}, mid_gain{0}, high_gain{0};
    std::atomic<int> order{0};
    std::atomic<bool> bypassed{false};
};
static_assert(std::atomic<double>::is_always_lock_free, "run() must not take a lock");

struct lv2_instance {
    plugin_instance *eq = nullptr;
    const LV2_Inline_Display *display = nullptr;  // the host's queue_draw, or null
    shown_settings shown;
    // run()'s own copy of what it last handed over; the first run asks for
    // a draw whatever it finds.
    settings drawn{};
    bool drawn_bypassed = false;
    bool asked = false;
    // render()'s picture, kept until the next render or cleanup.
    std::vector<uint32_t> pixels;
    LV2_Inline_Display_Image_Surface surface{};
};

void show(lv2_instance &i, const settings &s, bool bypassed) {
    i.shown.low_freq.store(s.low_freq_hz, std::memory_order_relaxed);
    i.shown.high_freq.store(s.high_freq_hz, std::memory_order_relaxed);
    i.shown.low_gain.store(s.low_gain_db, std::memory_order_relaxed);
    i.shown.mid_gain.store(s.mid_gain_db, std::memory_order_relaxed);
    i.shown.high_gain.store(s.high_gain_db, std::memory_order_relaxed);
    i.shown.order.store(s.order, std::memory_order_relaxed);
    i.shown.bypassed.store(bypassed, std::memory_order_relaxed);
    i.drawn = s;
    i.drawn_bypassed = bypassed;
}

settings shown_settings_now(const lv2_instance &i) {
    return {
        i.shown.low_freq.load(std::memory_order_relaxed),  i.shown.high_freq.load(std::memory_order_relaxed),
        i.shown.low_gain.load(std::memory_order_relaxed),  i.shown.mid_gain.load(std::memory_order_relaxed),
        i.shown.high_gain.load(std::memory_order_relaxed), i.shown.order.load(std::memory_order_relaxed)};
}

int channels_of(const LV2_Descriptor *d) { return std::strcmp(d->URI, TOLVANE_LV2_URI ":mono") == 0 ? 1 : 2; }

LV2_Handle instantiate(const LV2_Descriptor *d, double rate, const char * /*bundle_path*/,
                       const LV2_Feature *const *features) {
    auto *i = new (std::nothrow) lv2_instance;
    if (i == nullptr) return nullptr;
    i->eq = create(rate, channels_of(d));
    if (i->eq == nullptr) {
        delete i;
        return nullptr;
    }
    for (const LV2_Feature *const *f = features; f != nullptr && *f != nullptr; ++f) {
        if (std::strcmp((*f)->URI, TOLVANE_INLINEDISPLAY_QUEUE_DRAW) == 0)
            i->display = static_cast<const LV2_Inline_Display *>((*f)->data);
    }
    show(*i, i->eq->eq.current, false);
    return i;
}

lv2_instance &of(LV2_Handle h) { return *static_cast<lv2_instance *>(h); }

void connect_port(LV2_Handle h, uint32_t port, void *data) {
    plugin_instance &p = *of(h).eq;
    if (port == enabled_port(p.eq.channels)) {
        p.ctl.enabled = static_cast<const float *>(data);
    } else {
        tolvane::plugin::connect_port(p, port, data);
    }
}

void activate(LV2_Handle h) { tolvane::plugin::activate(*of(h).eq); }

void run(LV2_Handle h, uint32_t frames) {
    lv2_instance &i = of(h);
    tolvane::plugin::run(*i.eq, frames);
    const bool bypassed = !i.eq->eq.bypass.enabled;
    if (i.asked && i.eq->eq.current == i.drawn && bypassed == i.drawn_bypassed) return;
    show(i, i.eq->eq.current, bypassed);
    i.asked = true;
    if (i.display != nullptr) i.display->queue_draw(i.display->handle);
}

void deactivate(LV2_Handle /*h*/) {}

void cleanup(LV2_Handle h) {
    destroy(of(h).eq);
    delete &of(h);
}

// Up to w x max_h pixels, half as high as wide. Not real-time: the host
// calls it from its GUI thread, so it may allocate.
LV2_Inline_Display_Image_Surface *render(LV2_Handle h, uint32_t w, uint32_t max_h) {
    lv2_instance &i = of(h);
    const int width = static_cast<int>(std::min(w, 4096U));
    const int height = static_cast<int>(std::min({max_h, 4096U, std::max(w / 2, 2U)}));
    if (width < 2 || height < 2) return nullptr;
    const settings s = shown_settings_now(i);
    if (tolvane::design::check(s, i.eq->eq.rate_hz) != nullptr) return nullptr;
    try {
        i.pixels.resize(static_cast<size_t>(width) * height);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    display::draw(s, i.eq->eq.rate_hz, i.shown.bypassed.load(std::memory_order_relaxed), i.pixels.data(),
                  width, height, width);
    i.surface = {reinterpret_cast<unsigned char *>(i.pixels.data()), width, height, width * 4};
    return &i.surface;
}

const LV2_Inline_Display_Interface kDisplayInterface = {render};

const void *extension_data(const char *uri) {
    return std::strcmp(uri, TOLVANE_INLINEDISPLAY_INTERFACE) == 0 ? &kDisplayInterface : nullptr;
}

const LV2_Descriptor kDescriptors[] = {
    {TOLVANE_LV2_URI ":stereo", instantiate, connect_port, activate, run, deactivate, cleanup,
     extension_data},
    {TOLVANE_LV2_URI ":mono", instantiate, connect_port, activate, run, deactivate, cleanup, extension_data},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
