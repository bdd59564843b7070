// Drives one plugin instance the way hosts do: the input bytes pick the
// rate and channel count, then a list of operations: runs of any length (0
// included) on in-place or separate buffers holding any float (NaN, inf,
// denormals, values far beyond +-1.0), control values in and out of range
// (NaN, +-inf, denormal, huge), controls disconnected and reconnected,
// bypass and headroom switched, and re-activation. After every run the
// outputs must be finite and within +-1.0 scaled up by the headroom (where
// no bypass fade lets the input through), the
// latency must be order - 1, the run must not have allocated, and a run whose
// settings are steady (no ramp or fade under way, not bypassed) must give
// exactly the library's samples on the input scaled down by the headroom,
// scaled back up, leave the records as the library does, and report clipping
// exactly when a 16-bit sample reached the limits or the clamp.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "byte_reader.h"
#include "plugin_instance.h"
#include "tolvane.h"

// Allocations made by this thread, counted by the sanitizer's allocator
// hook (fuzz builds always run under AddressSanitizer). libFuzzer's own
// threads allocate now and then, so a process-wide count would not do.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));

namespace {

using namespace tolvane::plugin;

thread_local long t_allocations = 0;
void count_malloc(const volatile void *, size_t) { ++t_allocations; }
void ignore_free(const volatile void *) {}
const int g_hooks = __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free);

constexpr uint32_t kMaxFrames = 2048;
constexpr int kMaxOperations = 48;

using reader = tolvane::fuzz::byte_reader;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "plugin_fuzz: %s\n", what);
    std::abort();
}

double pick_rate(reader &in) {
    const double rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 1, 0, -44100, 1e7, 9999999};
    const uint8_t b = in.byte();
    if (b < 240) return rates[b % (sizeof rates / sizeof rates[0])];
    return static_cast<double>(in.any_float());
}

float special(uint8_t which) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            -std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::denorm_min(),
                            -1e-40f,
                            std::numeric_limits<float>::max(),
                            -std::numeric_limits<float>::max(),
                            0.0f,
                            -0.0f};
    return values[which % (sizeof values / sizeof values[0])];
}

// A control value: mostly plausible for the port, sometimes out of range or
// not a number at all.
float pick_control(reader &in, uint32_t port) {
    const uint8_t b = in.byte();
    switch (b % 6) {
        case 0: return special(in.byte());
        case 1: return in.any_float();
        default: break;
    }
    const float unit = static_cast<float>(in.half()) / 65535.0f;
    switch (port) {
        case port_low_freq: return 20.0f + unit * 20000.0f;
        case port_high_freq: return 500.0f + unit * 30000.0f;
        case port_order: return 0.0f + unit * 5.0f;
        default: return -30.0f + unit * 60.0f;
    }
}

// An input sample: mostly audio, sometimes far out of range or special.
float pick_sample(reader &in, uint8_t mode) {
    switch (mode % 4) {
        case 0: return static_cast<float>(static_cast<int16_t>(in.half())) / 32768.0f;
        case 1: return static_cast<float>(static_cast<int16_t>(in.half())) / 256.0f;  // up to +-128
        case 2: {
            const uint8_t b = in.byte();
            return b < 32 ? special(b) : static_cast<float>(static_cast<int16_t>(in.half())) / 32768.0f;
        }
        default: return in.any_float();
    }
}

// Only where nothing moves are the samples the library's: no parameter
// ramp, no order cross-fade, and neither bypassed nor fading to or from it.
bool steady(const eq_instance &eq) {
    return eq.ramp.step >= eq.ramp.steps && eq.fade.frames == 0 && eq.bypass.enabled && eq.bypass.dry == 0;
}

struct buffers {
    std::vector<float> in[2], out[2];
    std::vector<int16_t> pcm;
    buffers() {
        for (int c = 0; c < 2; ++c) {
            in[c].assign(kMaxFrames, 0.0f);
            out[c].assign(kMaxFrames, 0.0f);
        }
        pcm.assign(2 * kMaxFrames, 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static buffers buf;
    if (g_hooks == 0) fail("no allocator hook: build with AddressSanitizer");
    reader in{data, size};
    const int channels = (in.byte() & 1) != 0 ? 2 : 1;
    plugin_instance *p = create(pick_rate(in), channels);
    if (p == nullptr) return 0;

    float control_values[7] = {880, 5000, 0, 0, 0, 2, -1};
    float spare_values[7] = {880, 5000, 0, 0, 0, 2, -1};
    for (uint32_t port = 0; port < 7; ++port) connect_port(*p, port, &control_values[port], true);
    // The bypass control: 0 or below bypasses (NaN does not).
    float enabled = 1;
    connect_port(*p, enabled_port(channels), &enabled, true);
    float headroom = 0;
    float clip = -1;
    connect_port(*p, headroom_port(channels, true), &headroom, true);
    connect_port(*p, clip_port(channels, true), &clip, true);
    activate(*p);

    for (int op = 0; op < kMaxOperations && in.n > 0; ++op) {
        const uint8_t what = in.byte();
        switch (what % 11) {
            case 0:
            case 1: {
                const uint32_t port = in.byte() % 6;
                control_values[port] = pick_control(in, port);
                break;
            }
            case 2: {
                // Disconnect a control (it reads as its default) or move it
                // to another buffer.
                const uint32_t port = in.byte() % 7;
                const uint8_t how = in.byte();
                spare_values[port] = pick_control(in, port);
                connect_port(*p, port, (how & 1) != 0 ? nullptr : &spare_values[port], true);
                if ((how & 2) != 0) connect_port(*p, port, &control_values[port], true);
                break;
            }
            case 3: activate(*p); break;
            case 4:
                enabled = (in.byte() & 1) != 0 ? special(in.byte()) : static_cast<float>(in.byte() & 1);
                break;
            case 5: {
                const uint8_t b = in.byte();
                headroom = b < 64 ? special(b) : static_cast<float>(b % 32) - 4.0f;
                break;
            }
            default: {
                const uint8_t mode = in.byte();
                const uint8_t length = in.byte();
                uint32_t frames =
                    length < 16 ? length : (length < 250 ? length * 4u : in.half() % (kMaxFrames + 1));
                if (frames > kMaxFrames) frames = kMaxFrames;
                const bool in_place = (mode & 0x10) != 0;
                for (int c = 0; c < channels; ++c)
                    for (uint32_t i = 0; i < frames; ++i) buf.in[c][i] = pick_sample(in, mode);
                const float *ip[2] = {buf.in[0].data(), buf.in[1].data()};
                float *op_[2] = {in_place ? buf.in[0].data() : buf.out[0].data(),
                                 in_place ? buf.in[1].data() : buf.out[1].data()};
                for (int c = 0; c < channels; ++c) {
                    connect_port(*p, port_first_audio + c, const_cast<float *>(ip[c]), true);
                    connect_port(*p, port_first_audio + channels + c, op_[c], true);
                }

                // The library's answer when the run will not ramp: the
                // controls are read the same way run() reads them, then
                // writebuff on a copy of the records.
                apply_controls(p->eq, p->ctl);
                const bool exact = steady(p->eq);
                tolv3 shadow[2];
                std::memcpy(shadow, p->eq.records, sizeof shadow);
                const int order = p->eq.current.order;
                const headroom_scale scale = p->eq.headroom;
                bool clipped = false;
                if (exact && frames > 0) {
                    const size_t n = static_cast<size_t>(frames) * channels;
                    for (uint32_t i = 0; i < frames; ++i)
                        for (int c = 0; c < channels; ++c)
                            buf.pcm[i * channels + c] = to_pcm16(ip[c][i] * scale.down);
                    for (size_t i = 0; i < n; ++i) clipped |= buf.pcm[i] >= 32767 || buf.pcm[i] <= -32767;
                    writebuff(buf.pcm.data(), static_cast<int32_t>(frames), channels, &shadow[0], &shadow[1],
                              order);
                    for (size_t i = 0; i < n; ++i) clipped |= buf.pcm[i] >= 32700 || buf.pcm[i] <= -32700;
                }

                // Bypass passes the input through as it is, beyond +-1.0 or
                // not finite; the bound holds where only the equalizer is
                // heard.
                const bool dry_before = !(p->eq.bypass.enabled && p->eq.bypass.dry == 0);
                const long before = t_allocations;
                run(*p, frames);
                const bool wet_only = !dry_before && p->eq.bypass.enabled && p->eq.bypass.dry == 0;
                if (t_allocations != before) fail("run allocated");

                if (p->latency != nullptr && *p->latency != static_cast<float>(p->eq.current.order - 1))
                    fail("latency is not order - 1");
                if (p->eq.current.order < 1 || p->eq.current.order > 4) fail("order out of range");
                for (int c = 0; c < channels; ++c)
                    for (uint32_t i = 0; i < frames; ++i) {
                        const float y = op_[c][i];
                        if (wet_only && (!std::isfinite(y) || y < -scale.up || y > scale.up))
                            fail("output not finite or beyond +-1.0 x the headroom");
                        if (exact && y != from_pcm16(buf.pcm[i * channels + c]) * scale.up)
                            fail("steady settings: output differs from the library's");
                    }
                if (exact && frames > 0 && clip != (clipped ? 1.0f : 0.0f))
                    fail("steady settings: clip light differs from the samples");
                if (exact && frames > 0 && std::memcmp(shadow, p->eq.records, sizeof shadow) != 0)
                    fail("steady settings: records differ from the library's");
                break;
            }
        }
    }
    destroy(p);
    return 0;
}
