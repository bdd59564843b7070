// ns per channel-sample of the LV2 plugin run through lilv as a host runs
// it (float buffers, one run() per block, the ports connected anew for each
// block, input and output in the same buffer as Ardour gives them), next to
// writebuff on the same blocks of the same signal, in place too, taken in
// turns in one run: 10 s of pink noise at 48 kHz, mono and stereo, blocks
// of 64 and 512 frames, steady settings, without headroom and with 6 dB. Prints the median of each over the
// passes and the median of their ratios.
//
// Usage: tolvane_bench_plugin [BUNDLE_DIR [PASSES]]   (default: this build's
// bundle, 5 passes); any bundle of the plugin may be given, an older one
// included, to compare builds.
#include <lilv/lilv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "design.h"
#include "tolvane.h"

namespace {

constexpr double kRate = 48000;
constexpr size_t kFrames = 480000;  // 10 s
const tolvane::design::settings kSettings{880, 5000, 6, -3, 4.5, 2};

// Pink noise (-3 dB per octave) from white noise through Paul Kellet's
// economy filter, about -12 dBFS.
std::vector<float> pink_noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    double b0 = 0;
    double b1 = 0;
    double b2 = 0;
    std::vector<float> out(n);
    for (float &s : out) {
        const double w = white(rng);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        s = static_cast<float>(0.05 * (b0 + b1 + b2 + w * 0.1848));
    }
    return out;
}

double now_ns() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct lv2_plugin {
    LilvInstance *instance = nullptr;
    uint32_t first_audio = 0;
    std::vector<float> controls;
};

// The plugin instantiated at kRate with kSettings and `headroom` dB on its
// controls (and any other control at its default).
bool open(LilvWorld *world, const char *uri, double headroom, lv2_plugin &p) {
    LilvNode *u = lilv_new_uri(world, uri);
    const LilvPlugin *plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), u);
    lilv_node_free(u);
    if (plugin == nullptr) return false;
    p.instance = lilv_plugin_instantiate(plugin, kRate, nullptr);
    if (p.instance == nullptr) return false;
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    p.controls.assign(ports, 0.0F);
    std::vector<float> defaults(ports, 0.0F);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    const struct {
        const char *symbol;
        double value;
    } set[] = {{"low_freq", kSettings.low_freq_hz},
               {"high_freq", kSettings.high_freq_hz},
               {"low_gain", kSettings.low_gain_db},
               {"mid_gain", kSettings.mid_gain_db},
               {"high_gain", kSettings.high_gain_db},
               {"order", static_cast<double>(kSettings.order)},
               {"headroom", headroom}};
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort *port = lilv_plugin_get_port_by_index(plugin, i);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        p.controls[i] = std::isnan(defaults[i]) ? 0.0F : defaults[i];
        for (const auto &s : set)
            if (symbol == s.symbol) p.controls[i] = static_cast<float>(s.value);
        if (symbol == "in" || symbol == "in_l") p.first_audio = i;
    }
    for (uint32_t i = 0; i < ports; ++i) lilv_instance_connect_port(p.instance, i, &p.controls[i]);
    lilv_instance_activate(p.instance);
    return true;
}

// One pass of the plugin over a copy of the signal, in blocks, in place;
// ns.
double plugin_pass(lv2_plugin &p, const std::vector<std::vector<float>> &in,
                   std::vector<std::vector<float>> &work, size_t block) {
    work = in;
    const auto channels = static_cast<uint32_t>(in.size());
    const double t0 = now_ns();
    for (size_t pos = 0; pos < kFrames; pos += block) {
        const size_t n = std::min(block, kFrames - pos);
        for (uint32_t c = 0; c < channels; ++c) {
            lilv_instance_connect_port(p.instance, p.first_audio + c, work[c].data() + pos);
            lilv_instance_connect_port(p.instance, p.first_audio + channels + c, work[c].data() + pos);
        }
        lilv_instance_run(p.instance, static_cast<uint32_t>(n));
    }
    return now_ns() - t0;
}

// One pass of writebuff over a copy of the same signal as 16-bit samples;
// ns.
double writebuff_pass(const std::vector<int16_t> &pcm, std::vector<int16_t> &work, int channels,
                      tolv3 *records, size_t block) {
    work = pcm;
    const double t0 = now_ns();
    for (size_t pos = 0; pos < kFrames; pos += block) {
        const size_t n = std::min(block, kFrames - pos);
        writebuff(work.data() + pos * channels, static_cast<int32_t>(n), channels, &records[0], &records[1],
                  kSettings.order);
    }
    return now_ns() - t0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct config {
    int channels;
    size_t block;
    int headroom;
    std::vector<double> plugin_ns, writebuff_ns, ratio;
};

}  // namespace

int main(int argc, char **argv) {
    const std::string bundle = argc > 1 ? argv[1] : TOLVANE_LV2_BUNDLE;
    const long passes = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 5;
    if (passes < 1) {
        (void)std::fprintf(stderr, "usage: %s [BUNDLE_DIR [PASSES]]\n", argv[0]);
        return 2;
    }
    LilvWorld *world = lilv_world_new();
    LilvNode *bundle_uri = lilv_new_file_uri(world, nullptr, (bundle + "/").c_str());
    lilv_world_load_bundle(world, bundle_uri);
    lilv_node_free(bundle_uri);

    std::vector<config> configs;
    for (int channels : {2, 1})
        for (size_t block : {64, 512})
            for (int headroom : {0, 6}) configs.push_back({channels, block, headroom, {}, {}, {}});
    std::vector<std::vector<float>> in[3];
    std::vector<std::vector<float>> planes[3];
    std::vector<int16_t> pcm[3];
    for (int channels : {1, 2}) {
        for (int c = 0; c < channels; ++c) in[channels].push_back(pink_noise(kFrames, 11 + c));
        for (size_t f = 0; f < kFrames; ++f)
            for (int c = 0; c < channels; ++c) {
                const float s = in[channels][c][f] * 32768.0F;
                pcm[channels].push_back(
                    static_cast<int16_t>(std::lround(std::clamp(s, -32768.0F, 32767.0F))));
            }
    }
    // [channels][headroom != 0]
    lv2_plugin plugins[3][2];
    bool opened = true;
    for (int h = 0; h < 2; ++h) {
        opened = opened && open(world, "urn:tolvane:eq:mono", 6.0 * h, plugins[1][h]) &&
                 open(world, "urn:tolvane:eq:stereo", 6.0 * h, plugins[2][h]);
    }
    if (!opened) {
        (void)std::fprintf(stderr, "cannot load the plugins from %s\n", bundle.c_str());
        return 1;
    }
    tolv3 records[3][2]{};
    for (auto &r : records) {
        for (tolv3 &rec : r) tolvane::design::apply(tolvane::design::design(kSettings, kRate), rec);
        reset(&r[0], &r[1]);
    }
    std::vector<int16_t> work;
    for (long pass = 0; pass < passes; ++pass) {
        for (config &c : configs) {
            const double samples = static_cast<double>(kFrames) * c.channels;
            const double w = writebuff_pass(pcm[c.channels], work, c.channels, records[c.channels], c.block);
            const double p = plugin_pass(plugins[c.channels][c.headroom != 0 ? 1 : 0], in[c.channels],
                                         planes[c.channels], c.block);
            c.writebuff_ns.push_back(w / samples);
            c.plugin_ns.push_back(p / samples);
            c.ratio.push_back(p / w);
        }
    }
    std::printf("# %s, %ld passes, medians; ns per channel-sample\n", bundle.c_str(), passes);
    std::printf("%-8s %6s %8s %10s %10s %8s\n", "channels", "block", "headroom", "plugin", "writebuff",
                "ratio");
    for (const config &c : configs)
        std::printf("%-8s %6zu %8d %10.2f %10.2f %8.2f\n", c.channels == 2 ? "stereo" : "mono", c.block,
                    c.headroom, median(c.plugin_ns), median(c.writebuff_ns), median(c.ratio));
    for (auto &by_channels : plugins)
        for (auto &p : by_channels)
            if (p.instance != nullptr) lilv_instance_free(p.instance);
    lilv_world_free(world);
    return 0;
}
