// A minimal plugin host: loads the LADSPA module and the LV2 binary with
// dlopen, runs a fixed table of settings over a fixed signal, and prints one
// line per case with a digest of every output sample and the latency port.
// Given a results file, it compares its lines with it instead, so that a
// build on another architecture (run under an emulator) can be checked
// against the results of the x86-64 build that wrote the file.
//
// Usage: tolvane_plugin_host LADSPA_MODULE LV2_MODULE [RESULTS_FILE]
#include <dlfcn.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kControls = 6;  // low/high frequency, low/mid/high gain, order
constexpr uint32_t kLatencyPort = 6;
constexpr uint32_t kFirstAudioPort = 7;
constexpr uint32_t kFrames = 6000;

struct host_case {
    const char *name;
    bool lv2;
    int channels;
    double rate;
    uint32_t block;             // frames per run() call
    float first[kControls];     // controls for the first half of the signal
    float second[kControls];    // and for the second half
    float enabled[2] = {1, 1};  // LV2 bypass control, for each half
};

// Mono and stereo, both standards, every order, several rates and block
// sizes, settings the plugins must clamp, controls changed mid-stream and
// LV2 bypass switched.
const host_case kCases[] = {
    {"ladspa.stereo.order1", false, 2, 44100, 4096, {300, 4000, 6, -3, 4.5F, 1}, {300, 4000, 6, -3, 4.5F, 1}},
    {"ladspa.stereo.order2", false, 2, 48000, 512, {880, 5000, -6, 3, 0, 2}, {1000, 6000, 3, 3, -3, 2}},
    {"ladspa.stereo.order3", false, 2, 44100, 17, {150, 2500, 12, -12, 6, 3}, {150, 2500, 12, -12, 6, 3}},
    {"ladspa.stereo.order4", false, 2, 96000, 1, {1000, 8000, -24, 0, 24, 4}, {200, 3000, 24, -24, 0, 2}},
    {"ladspa.mono.order2", false, 1, 48000, 333, {500, 3000, 3, 0, -3, 2}, {500, 3000, 3, 0, -3, 4}},
    {"ladspa.mono.clamped", false, 1, 32000, 64, {10, 20000, 30, 0, -40, 7}, {6000, 5000, 3, 3, -3, 0}},
    {"lv2.stereo.order1", true, 2, 44100, 4096, {300, 4000, 6, -3, 4.5F, 1}, {300, 4000, 6, -3, 4.5F, 1}},
    {"lv2.stereo.order3", true, 2, 48000, 17, {150, 2500, 12, -12, 6, 3}, {880, 5000, 0, 0, 0, 3}},
    {"lv2.stereo.order4", true, 2, 22050, 1000, {1000, 8000, -24, 0, 24, 4}, {1000, 8000, -24, 0, 24, 4}},
    {"lv2.mono.order4", true, 1, 44100, 1, {500, 3000, 3, 0, -3, 4}, {500, 3000, 3, 0, -3, 1}},
    {"lv2.mono.clamped", true, 1, 8000, 256, {19360, 1250, -30, 30, 0, 2.6F}, {40, 20000, 24, 24, 24, 3}},
    {"lv2.stereo.bypass",
     true,
     2,
     48000,
     100,
     {300, 4000, 6, -3, 4.5F, 3},
     {300, 4000, 6, -3, 4.5F, 3},
     {1, 0}},
    {"lv2.mono.bypass_and_order",
     true,
     1,
     44100,
     64,
     {300, 4000, 6, -3, 4.5F, 1},
     {500, 3000, 0, 12, 0, 4},
     {0, 1}},
};

// A fixed generator, so the signal is the same on every platform.
uint32_t next_random(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// Mostly 16-bit values as a host sends them, now and then a value between
// two of them, one out of range, or a NaN.
std::vector<float> make_signal(size_t samples, uint64_t seed) {
    std::vector<float> v(samples);
    for (size_t i = 0; i < samples; ++i) {
        const uint32_t r = next_random(seed);
        const auto pcm = static_cast<float>(static_cast<int16_t>(r & 0xFFFFU)) / 32768.0F;
        switch ((r >> 16) % 64) {
            case 0: v[i] = pcm + 1.0F / 65536.0F; break;
            case 1: v[i] = (r & 0x20000000U) != 0 ? 1.5F : -3.0F; break;
            case 2: v[i] = std::numeric_limits<float>::quiet_NaN(); break;
            default: v[i] = pcm; break;
        }
    }
    return v;
}

struct digest {
    uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a, over little-endian words
    void add(uint32_t w) {
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xFFU;
            h *= 0x100000001B3ULL;
        }
    }
    void add(float f) {
        uint32_t w = 0;
        std::memcpy(&w, &f, sizeof w);
        add(w);
    }
};

// One loaded instance behind either standard.
struct plugin {
    const LADSPA_Descriptor *ladspa = nullptr;
    const LV2_Descriptor *lv2 = nullptr;
    void *handle = nullptr;

    void connect(uint32_t port, float *data) const {
        if (lv2 != nullptr)
            lv2->connect_port(handle, port, data);
        else
            ladspa->connect_port(handle, port, data);
    }
    void activate() const { lv2 != nullptr ? lv2->activate(handle) : ladspa->activate(handle); }
    void run(uint32_t frames) const {
        lv2 != nullptr ? lv2->run(handle, frames) : ladspa->run(handle, frames);
    }
    void close() const {
        if (lv2 != nullptr) {
            lv2->deactivate(handle);
            lv2->cleanup(handle);
        } else {
            ladspa->cleanup(handle);
        }
    }
};

bool open_plugin(const host_case &c, void *ladspa_module, void *lv2_module, plugin &p) {
    // Descriptor 0 is the stereo plugin, 1 the mono one, in both modules.
    const unsigned index = c.channels == 2 ? 0 : 1;
    if (c.lv2) {
        auto get = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lv2_module, "lv2_descriptor"));
        p.lv2 = get != nullptr ? get(index) : nullptr;
        p.handle = p.lv2 != nullptr ? p.lv2->instantiate(p.lv2, c.rate, "/nonexistent/", nullptr) : nullptr;
    } else {
        auto get = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(ladspa_module, "ladspa_descriptor"));
        p.ladspa = get != nullptr ? get(index) : nullptr;
        p.handle = p.ladspa != nullptr ? p.ladspa->instantiate(p.ladspa, static_cast<unsigned long>(c.rate))
                                       : nullptr;
    }
    return p.handle != nullptr;
}

// The digest of one case, as a line "name digest".
std::string run_case(const host_case &c, void *ladspa_module, void *lv2_module) {
    plugin p;
    if (!open_plugin(c, ladspa_module, lv2_module, p)) return std::string(c.name) + " failed-to-instantiate";
    float controls[kControls];
    std::memcpy(controls, c.first, sizeof controls);
    float latency = -1;
    float enabled = c.enabled[0];
    for (uint32_t i = 0; i < kControls; ++i) p.connect(i, &controls[i]);
    p.connect(kLatencyPort, &latency);
    // The LV2 bypass control follows the audio ports.
    if (c.lv2) p.connect(kFirstAudioPort + 2 * static_cast<uint32_t>(c.channels), &enabled);

    const auto channels = static_cast<size_t>(c.channels);
    std::vector<std::vector<float>> in(channels);
    std::vector<std::vector<float>> out(channels);
    for (size_t ch = 0; ch < channels; ++ch) {
        in[ch] = make_signal(kFrames, 0x706C7567ULL + ch);
        out[ch].assign(kFrames, 0.0F);
    }
    p.activate();
    digest d;
    for (uint32_t pos = 0; pos < kFrames; pos += c.block) {
        if (pos >= kFrames / 2) {
            std::memcpy(controls, c.second, sizeof controls);
            enabled = c.enabled[1];
        }
        const uint32_t n = pos + c.block <= kFrames ? c.block : kFrames - pos;
        for (size_t ch = 0; ch < channels; ++ch) {
            p.connect(kFirstAudioPort + static_cast<uint32_t>(ch), in[ch].data() + pos);
            p.connect(kFirstAudioPort + static_cast<uint32_t>(channels + ch), out[ch].data() + pos);
        }
        p.run(n);
        d.add(latency);
    }
    p.close();
    for (uint32_t f = 0; f < kFrames; ++f) {
        for (size_t ch = 0; ch < channels; ++ch) d.add(out[ch][f]);
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(d.h));
    return std::string(c.name) + " " + text;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: " << argv[0] << " LADSPA_MODULE LV2_MODULE [RESULTS_FILE]\n";
        return 2;
    }
    void *ladspa_module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    void *lv2_module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (ladspa_module == nullptr || lv2_module == nullptr) {
        std::cerr << "cannot load the plugins: " << dlerror() << "\n";
        return 1;
    }
    std::vector<std::string> lines;
    for (const host_case &c : kCases) lines.push_back(run_case(c, ladspa_module, lv2_module));
    if (argc == 3) {
        for (const std::string &l : lines) std::cout << l << "\n";
        return 0;
    }

    std::ifstream file(argv[3]);
    if (!file) {
        std::cerr << "cannot read " << argv[3] << "\n";
        return 1;
    }
    std::vector<std::string> expected;
    for (std::string l; std::getline(file, l);) {
        if (!l.empty() && l[0] != '#') expected.push_back(l);
    }
    int failures = 0;
    for (size_t i = 0; i < lines.size() || i < expected.size(); ++i) {
        const std::string got = i < lines.size() ? lines[i] : "(none)";
        const std::string want = i < expected.size() ? expected[i] : "(none)";
        if (got != want) {
            std::cerr << "want " << want << "\n got " << got << "\n";
            ++failures;
        }
    }
    std::cout << lines.size() - static_cast<size_t>(failures) << " of " << lines.size() << " cases match "
              << argv[3] << "\n";
    return failures == 0 ? 0 : 1;
}
