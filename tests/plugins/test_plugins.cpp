// The built LADSPA and LV2 modules, loaded with dlopen and driven through
// their descriptors the way a host drives them, against the library called
// directly.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "alloc_counter.h"
#include "design.h"
#include "eq_core.h"
#include "plugin_model.h"
#include "tolvane.h"

namespace {

using tolvane::plugin::port_first_audio;
using tolvane::plugin::port_latency;

void *open_module(const char *path) {
    void *m = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(m, nullptr) << dlerror();
    return m;
}

// One plugin instance behind either standard.
struct instance {
    bool lv2 = false;
    const LADSPA_Descriptor *ld = nullptr;
    const LV2_Descriptor *vd = nullptr;
    void *handle = nullptr;
    int channels = 0;
    // The six controls, the latency output, then bypass (LV2 only).
    float controls[8] = {880, 5000, 0, 0, 0, 2, -1, 1};
    float headroom = 0;
    float clip = -1;  // written by every run

    void connect(uint32_t port, float *data) {
        if (lv2)
            vd->connect_port(handle, port, data);
        else
            ld->connect_port(handle, port, data);
    }
    void activate() { lv2 ? vd->activate(handle) : ld->activate(handle); }
    void run(uint32_t n) { lv2 ? vd->run(handle, n) : ld->run(handle, n); }
    // Connects the audio ports to in/out (one buffer per channel) and runs.
    void run(float *const *in, float *const *out, uint32_t n) {
        for (int c = 0; c < channels; ++c) {
            connect(port_first_audio + c, in[c]);
            connect(port_first_audio + channels + c, out[c]);
        }
        run(n);
    }
    ~instance() {
        if (handle == nullptr) return;
        if (lv2) {
            vd->deactivate(handle);
            vd->cleanup(handle);
        } else {
            ld->cleanup(handle);
        }
    }
};

struct variant {
    bool lv2;
    int channels;
};

void PrintTo(const variant &v, std::ostream *os) {
    *os << (v.lv2 ? "LV2 " : "LADSPA ") << (v.channels == 2 ? "stereo" : "mono");
}

std::string variant_name(const testing::TestParamInfo<variant> &info) {
    return std::string(info.param.lv2 ? "lv2_" : "ladspa_") + (info.param.channels == 2 ? "stereo" : "mono");
}

// Instantiates and activates the variant with all controls connected.
bool make(instance &p, variant v, double rate) {
    p.lv2 = v.lv2;
    p.channels = v.channels;
    if (v.lv2) {
        static void *module = open_module(TOLVANE_LV2_MODULE);
        auto get = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
        p.vd = get(v.channels == 2 ? 0 : 1);
        p.handle = p.vd->instantiate(p.vd, rate, "/nonexistent/", nullptr);
    } else {
        static void *module = open_module(TOLVANE_LADSPA_MODULE);
        auto get = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(module, "ladspa_descriptor"));
        p.ld = get(v.channels == 2 ? 0 : 1);
        // A negative rate reaches a LADSPA plugin as a huge unsigned value.
        const auto ladspa_rate =
            rate < 0 ? static_cast<unsigned long>(static_cast<long>(rate)) : static_cast<unsigned long>(rate);
        p.handle = p.ld->instantiate(p.ld, ladspa_rate);
    }
    if (p.handle == nullptr) return false;
    for (uint32_t i = 0; i < 7; ++i) p.connect(i, &p.controls[i]);
    if (v.lv2) p.connect(tolvane::plugin::enabled_port(v.channels), &p.controls[7]);
    p.connect(tolvane::plugin::headroom_port(v.channels, v.lv2), &p.headroom);
    p.connect(tolvane::plugin::clip_port(v.channels, v.lv2), &p.clip);
    p.activate();
    return true;
}

using settings_block = plugin_model::run;

// What the library gives for runs that never fade (see plugin_model.h).
std::vector<int16_t> library_output(const std::vector<int16_t> &input, int channels, double rate,
                                    const std::vector<settings_block> &blocks) {
    return plugin_model::pcm_output(input, channels, rate, blocks);
}

std::vector<int16_t> random_pcm(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(n);
    for (auto &s : v) s = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
    return v;
}

struct plugin_result {
    std::vector<float> samples;  // interleaved
    std::vector<int> latency;    // reported by each run
    std::vector<float> clip;     // reported by each run
    long allocations = 0;        // made by the runs
};

// Runs the blocks through the plugin; the control values of each block are
// set before its run, as a host does between runs.
plugin_result run_plugin(instance &p, const std::vector<int16_t> &input,
                         const std::vector<settings_block> &blocks, bool in_place) {
    const int ch = p.channels;
    const size_t frames = input.size() / ch;
    std::vector<std::vector<float>> in(ch, std::vector<float>(frames));
    std::vector<std::vector<float>> out(ch, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c) in[c][i] = static_cast<float>(input[i * ch + c]) / 32768.0F;
    size_t pos = 0;
    plugin_result r;
    for (const settings_block &b : blocks) {
        p.controls[0] = static_cast<float>(b.s.low_freq_hz);
        p.controls[1] = static_cast<float>(b.s.high_freq_hz);
        p.controls[2] = static_cast<float>(b.s.low_gain_db);
        p.controls[3] = static_cast<float>(b.s.mid_gain_db);
        p.controls[4] = static_cast<float>(b.s.high_gain_db);
        p.controls[5] = static_cast<float>(b.s.order);
        p.controls[7] = b.enabled ? 1.0F : 0.0F;
        float *ip[2];
        float *op[2];
        for (int c = 0; c < ch; ++c) {
            ip[c] = in[c].data() + pos;
            op[c] = in_place ? ip[c] : out[c].data() + pos;
        }
        const long before = alloc_counter::count();
        p.run(ip, op, b.frames);
        r.allocations += alloc_counter::count() - before;
        r.latency.push_back(static_cast<int>(p.controls[port_latency]));
        r.clip.push_back(p.clip);
        pos += b.frames;
    }
    r.samples.resize(input.size());
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c) r.samples[i * ch + c] = (in_place ? in : out)[c][i];
    return r;
}

// The same for blocks without a change of order or bypass, as 16-bit values
// (every output must be one exactly); each run reports order - 1.
std::vector<int16_t> plugin_output(instance &p, const std::vector<int16_t> &input,
                                   const std::vector<settings_block> &blocks, bool in_place,
                                   long *allocations = nullptr) {
    const plugin_result r = run_plugin(p, input, blocks, in_place);
    if (allocations != nullptr) *allocations = r.allocations;
    for (size_t b = 0; b < blocks.size(); ++b) EXPECT_EQ(r.latency[b], blocks[b].s.order - 1) << "run " << b;
    std::vector<int16_t> result(input.size());
    for (size_t i = 0; i < result.size(); ++i) {
        const float v = r.samples[i] * 32768.0F;
        EXPECT_EQ(v, std::floor(v));
        result[i] = static_cast<int16_t>(v);
    }
    return result;
}

// Block lengths a host may use, 0 and 1 included, with settings that change
// between runs (gains, crossovers and the order, and with `bypass` the
// bypass control).
std::vector<settings_block> changing_blocks(unsigned seed, bool bypass, size_t *frames) {
    std::mt19937 rng(seed);
    const uint32_t lengths[] = {0, 1, 1, 2, 17, 0, 255, 256, 257, 511, 1, 1024, 3000, 0, 7};
    std::vector<settings_block> blocks;
    *frames = 0;
    for (uint32_t n : lengths) {
        settings_block b{};
        b.frames = n;
        b.s.low_freq_hz = static_cast<double>(100 + rng() % 900);
        b.s.high_freq_hz = static_cast<double>(2000 + rng() % 10000);
        b.s.low_gain_db = static_cast<double>(rng() % 49) - 24;
        b.s.mid_gain_db = static_cast<double>(rng() % 49) - 24;
        b.s.high_gain_db = (static_cast<double>(rng() % 481) - 240) / 10;
        b.s.order = 1 + static_cast<int>(rng() % 4);
        b.enabled = !bypass || rng() % 3 != 0;
        blocks.push_back(b);
        *frames += n;
    }
    return blocks;
}

class PluginTest : public testing::TestWithParam<variant> {};

TEST_P(PluginTest, SameSamplesAsTheLibraryWhateverTheBlocksAndChanges) {
    for (bool in_place : {false, true}) {
        for (double rate : {44100.0, 48000.0}) {
            instance p;
            ASSERT_TRUE(make(p, GetParam(), rate));
            size_t frames = 0;
            const auto blocks =
                changing_blocks(static_cast<unsigned>(rate) + in_place, GetParam().lv2, &frames);
            const auto input = random_pcm(frames * GetParam().channels, 7);
            const plugin_result got = run_plugin(p, input, blocks, in_place);
            const plugin_model::result want = plugin_model::output(input, GetParam().channels, rate, blocks);
            EXPECT_EQ(got.samples, want.samples) << "rate " << rate << (in_place ? " in place" : "");
            EXPECT_EQ(got.latency, want.latency);
            EXPECT_EQ(got.allocations, 0) << "run allocated";
        }
    }
}

TEST_P(PluginTest, ActivateRestartsTheFilterMemory) {
    instance p;
    ASSERT_TRUE(make(p, GetParam(), 44100));
    const std::vector<settings_block> blocks = {{{300, 4000, 6, -3, 4.5, 4}, 500}};
    const auto input = random_pcm(size_t{500} * GetParam().channels, 3);
    const auto first = plugin_output(p, input, blocks, false);
    p.activate();
    EXPECT_EQ(plugin_output(p, input, blocks, false), first);
    EXPECT_EQ(first, library_output(input, GetParam().channels, 44100, blocks));
}

// Re-activating in the middle of a ramp ends it: the next run starts from
// reset filter memory with the new settings in full, as a fresh instance.
TEST_P(PluginTest, ActivateDuringARampStartsWithTheNewSettings) {
    const int ch = GetParam().channels;
    instance p;
    ASSERT_TRUE(make(p, GetParam(), 44100));
    const std::vector<settings_block> before = {{{300, 4000, 0, 0, 0, 2}, 100},
                                                {{300, 4000, 12, -6, 3, 2}, 20}};
    plugin_output(p, random_pcm(size_t{120} * ch, 1), before, false);
    p.activate();
    const std::vector<settings_block> after = {{{300, 4000, 12, -6, 3, 2}, 500}};
    const auto input = random_pcm(size_t{500} * ch, 2);
    EXPECT_EQ(plugin_output(p, input, after, false), library_output(input, ch, 44100, after));
}

// Values the design cannot use are clamped: above the host's Nyquist, low at
// or above high, outside the port ranges, not a number.
TEST_P(PluginTest, ClampsSettingsTheDesignCannotUse) {
    struct row {
        double rate;
        float controls[6];
        tolvane::design::settings expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const row rows[] = {
        {8000, {880, 5000, 0, 0, 0, 2}, {880, 0.49 * 8000, 0, 0, 0, 2}},
        {44100, {6000, 5000, 3, 3, -3, 1}, {0.99 * 5000, 5000, 3, 3, -3, 1}},
        {44100, {1, 1e9F, 100, -100, 0, 9}, {40, 20000, 24, -24, 0, 4}},
        {44100, {nan, nan, nan, nan, nan, nan}, {880, 5000, 0, 0, 0, 2}},
        {48000, {500, 3000, 0, 0, 0, 2.6F}, {500, 3000, 0, 0, 0, 3}},
        {48000, {500, 3000, 0, 0, 0, -5}, {500, 3000, 0, 0, 0, 1}},
        // A low-mid band: the high crossover below LADSPA's range, within
        // LV2's, and the lowest LV2 value.
        {48000, {200, 600, 0, -6, 0, 2}, {200, 600, 0, -6, 0, 2}},
        {44100, {50, 10, 0, -6, 0, 2}, {50, 100, 0, -6, 0, 2}},
    };
    for (const row &r : rows) {
        instance p;
        ASSERT_TRUE(make(p, GetParam(), r.rate));
        std::memcpy(p.controls, r.controls, sizeof r.controls);
        const int ch = GetParam().channels;
        const auto input = random_pcm(size_t{800} * ch, 5);
        std::vector<std::vector<float>> in(ch, std::vector<float>(800));
        std::vector<std::vector<float>> out = in;
        for (size_t i = 0; i < 800; ++i)
            for (int c = 0; c < ch; ++c) in[c][i] = static_cast<float>(input[i * ch + c]) / 32768.0F;
        float *ip[2] = {in[0].data(), in[ch - 1].data()};
        float *op[2] = {out[0].data(), out[ch - 1].data()};
        p.run(ip, op, 800);
        const auto expected = library_output(input, ch, r.rate, {{r.expected, 800}});
        std::vector<int16_t> got(input.size());
        for (size_t i = 0; i < 800; ++i)
            for (int c = 0; c < ch; ++c) got[i * ch + c] = static_cast<int16_t>(out[c][i] * 32768.0F);
        EXPECT_EQ(got, expected) << "rate " << r.rate << " low " << r.controls[0];
        EXPECT_EQ(p.controls[port_latency], static_cast<float>(r.expected.order - 1));
    }
}

// A -3 dBFS 100 Hz sine through a +6 dB low boost peaks near +3 dBFS: at
// 0 dB of headroom the equalizer clamps it and every run with a peak says
// so; 6 dB of headroom lets it through above 1.0 unclipped, exactly the
// library's samples on the input scaled down, scaled back up. A quiet sine
// never lights the clip port, and an unconnected headroom is 0 dB.
TEST_P(PluginTest, HeadroomLetsABoostThroughAndClipSaysWhenItDoesNot) {
    const int ch = GetParam().channels;
    constexpr double kRate = 48000;
    constexpr uint32_t kBlock = 480;  // a period of the sine
    constexpr int kBlocks = 20;
    const tolvane::design::settings boost{880, 5000, 6, 0, 0, 2};
    struct scene {
        double amplitude_db;
        float headroom;  // NaN: not connected
        bool clips;      // every run after the first few
        double peak_min, peak_max;
    } scenes[] = {
        {-3, 0, true, 32700.0 / 32768, 32700.0 / 32768},
        {-3, 6, false, 1.3, 1.5},
        {-3, 24, false, 1.3, 1.5},
        {-12, 0, false, 0.45, 0.6},
        {-12, std::numeric_limits<float>::quiet_NaN(), false, 0.45, 0.6},
    };
    for (const scene &sc : scenes) {
        SCOPED_TRACE(testing::Message() << sc.amplitude_db << " dBFS, headroom " << sc.headroom);
        std::vector<int16_t> input(size_t{kBlock} * kBlocks * ch);
        const double amplitude = 32768 * std::pow(10.0, sc.amplitude_db / 20);
        for (size_t f = 0; f < input.size() / ch; ++f)
            for (int c = 0; c < ch; ++c)
                input[f * ch + c] =
                    static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 100 * f / kRate)));
        instance p;
        ASSERT_TRUE(make(p, GetParam(), kRate));
        p.headroom = sc.headroom;
        if (std::isnan(sc.headroom)) p.connect(tolvane::plugin::headroom_port(ch, GetParam().lv2), nullptr);
        const std::vector<settings_block> blocks(kBlocks, settings_block{boost, kBlock});
        const plugin_result got = run_plugin(p, input, blocks, false);

        // The library on the input as the plugin scales it.
        const double db = std::isnan(sc.headroom) ? 0.0 : sc.headroom;
        const auto down = static_cast<float>(std::pow(10.0, -db / 20));
        const auto up = db == 0 ? 1.0F : static_cast<float>(std::pow(10.0, db / 20));
        std::vector<int16_t> scaled(input.size());
        for (size_t i = 0; i < input.size(); ++i)
            scaled[i] = tolvane::pcm::to_pcm16(static_cast<float>(input[i]) / 32768.0F * down);
        const std::vector<int16_t> library = library_output(scaled, ch, kRate, blocks);
        float peak = 0;
        for (size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(got.samples[i], tolvane::pcm::from_pcm16(library[i]) * up) << "sample " << i;
            peak = std::max(peak, std::fabs(got.samples[i]));
        }
        EXPECT_GE(peak, sc.peak_min);
        EXPECT_LE(peak, sc.peak_max);
        for (int b = 2; b < kBlocks; ++b) EXPECT_EQ(got.clip[b], sc.clips ? 1.0F : 0.0F) << "run " << b;
    }
}

// Port numbers the plugin does not have are ignored: the buffer given for
// them is never written, and the real ports keep their connections.
TEST_P(PluginTest, IgnoresPortNumbersItDoesNotHave) {
    instance p;
    ASSERT_TRUE(make(p, GetParam(), 44100));
    const int ch = GetParam().channels;
    const uint32_t count = tolvane::plugin::clip_port(ch, GetParam().lv2) + 1;
    const std::vector<settings_block> blocks = {{{300, 4000, 6, -3, 4.5, 3}, 300}};
    const auto input = random_pcm(size_t{300} * ch, 9);
    std::vector<float> sentinel(300, 0.25F);
    for (uint32_t port : {count, count + 1, 100U, 0x7fffffffU, 0xffffffffU}) p.connect(port, sentinel.data());
    if (!GetParam().lv2) p.ld->connect_port(p.handle, 1UL << 40, sentinel.data());
    EXPECT_EQ(plugin_output(p, input, blocks, false), library_output(input, ch, 44100, blocks));
    EXPECT_EQ(sentinel, std::vector<float>(300, 0.25F));
}

// The largest sample-to-sample change of each channel's output.
int largest_step(const std::vector<int16_t> &pcm, int channels, size_t from, size_t to) {
    int largest = 0;
    for (size_t i = from + 1; i < to; ++i)
        for (int c = 0; c < channels; ++c) {
            const int d = std::abs(pcm[i * channels + c] - pcm[(i - 1) * channels + c]);
            largest = d > largest ? d : largest;
        }
    return largest;
}

std::vector<int16_t> sine_pcm(size_t frames, int channels, double freq, double rate, double amplitude) {
    std::vector<int16_t> v(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * channels + c] = static_cast<int16_t>(
                std::lround(amplitude * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate)));
    return v;
}

struct click_figures {
    int ramped;   // largest step around the change, through the plugin
    int at_once;  // the same with the change made in one step
    int own;      // the sine's own largest step, at the louder settings
    bool same_before;
};

// A 1 kHz sine (amplitude 6000) through the plugin in blocks of `block`
// frames, with `before` up to frame 4812, a peak of the sine, and `after`
// from there on.
click_figures click(variant v, const tolvane::design::settings &before,
                    const tolvane::design::settings &after, uint32_t block) {
    const int ch = v.channels;
    const double rate = 48000;
    instance p;
    EXPECT_TRUE(make(p, v, rate));
    std::vector<settings_block> blocks;
    for (uint32_t done = 0; done < 9600;) {
        const uint32_t end = done < 4812 ? 4812 : 9600;
        const uint32_t n = end - done < block ? end - done : block;
        blocks.push_back({done < 4812 ? before : after, n});
        done += n;
    }
    const auto input = sine_pcm(9600, ch, 1000, rate, 6000);
    const auto out = plugin_output(p, input, blocks, false);
    tolv3 rec[2]{};
    auto at_once = input;
    for (int half = 0; half < 2; ++half) {
        const auto &s = half == 0 ? before : after;
        const auto params = tolvane::design::design(s, rate);
        for (tolv3 &r : rec) {
            tolvane::design::apply(params, r);
        }
        if (half == 0) reset(&rec[0], &rec[1]);
        writebuff(at_once.data() + static_cast<ptrdiff_t>(half) * 4812 * ch, half == 0 ? 4812 : 4788, ch,
                  &rec[0], &rec[1], s.order);
    }
    const int own_before = largest_step(out, ch, 2000, 4000);
    const int own_after = largest_step(out, ch, 7200, 9600);
    return {largest_step(out, ch, 4000, 6000), largest_step(at_once, ch, 4000, 6000),
            own_before > own_after ? own_before : own_after,
            std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(4812) * ch, at_once.begin())};
}

// A +12 dB step of every gain on a 1 kHz sine while it plays: the output may
// move from one sample to the next by no more than the louder sine moves on
// its own, plus 10 % (and 8 steps of 16 bits for the rounding). In one step
// the change would be about four times as large.
TEST_P(PluginTest, GainStepRampsWithoutAClick) {
    for (uint32_t block : {64U, 4800U}) {
        const auto f = click(GetParam(), {880, 5000, 0, 0, 0, 2}, {880, 5000, 12, 12, 12, 2}, block);
        std::printf(
            "+12 dB on a 1 kHz sine (%d channels, blocks of %u): largest step %d ramped, %d at once, "
            "the sine's own %d\n",
            GetParam().channels, block, f.ramped, f.at_once, f.own);
        EXPECT_LE(f.ramped, f.own + f.own / 10 + 8) << "blocks of " << block;
        EXPECT_GT(f.at_once, 2 * f.own) << "the fixture no longer shows the click";
        // Before the change the output is exactly the library's.
        EXPECT_TRUE(f.same_before);
    }
}

// A change of headroom while a 1 kHz sine plays through a +6 dB mid band:
// the filter memory moves to the new scale with the input, so the output
// moves from one sample to the next no more than the sine does on its own
// (plus 10 %, 8 steps and the coarser steps of the lower resolution). Left
// at the old scale, the memory would come out up to 16 times too loud.
TEST_P(PluginTest, HeadroomChangeWhilePlayingDoesNotClick) {
    const int ch = GetParam().channels;
    constexpr uint32_t kBlock = 64;
    constexpr size_t kFrames = 9600;
    constexpr size_t kChange = 4800;
    const auto input = sine_pcm(kFrames, ch, 1000, 48000, 8000);
    for (const auto &[from, to] : {std::pair{0.0F, 12.0F}, {12.0F, 0.0F}, {0.0F, 24.0F}, {6.0F, 18.0F}}) {
        instance p;
        ASSERT_TRUE(make(p, GetParam(), 48000));
        p.controls[3] = 6;
        std::vector<std::vector<float>> in(ch, std::vector<float>(kFrames));
        std::vector<std::vector<float>> out = in;
        for (size_t i = 0; i < kFrames; ++i)
            for (int c = 0; c < ch; ++c) in[c][i] = static_cast<float>(input[i * ch + c]) / 32768.0F;
        for (size_t pos = 0; pos < kFrames; pos += kBlock) {
            p.headroom = pos < kChange ? from : to;
            float *ip[2] = {in[0].data() + pos, in[ch - 1].data() + pos};
            float *op[2] = {out[0].data() + pos, out[ch - 1].data() + pos};
            p.run(ip, op, kBlock);
        }
        std::vector<int16_t> pcm(kFrames * ch);
        for (size_t i = 0; i < kFrames; ++i)
            for (int c = 0; c < ch; ++c) pcm[i * ch + c] = tolvane::pcm::to_pcm16(out[c][i]);
        const int own = largest_step(pcm, ch, 200, kChange);
        const int changed = largest_step(pcm, ch, kChange - 8, kChange + 200);
        const int coarse = static_cast<int>(std::pow(10.0, std::max(from, to) / 20.0));
        EXPECT_LE(changed, own + own / 10 + 8 + coarse) << from << " -> " << to << " dB";
        EXPECT_GT(own, 1000) << "the sine is loud";
    }
}

// Crossover moves that carry the sine from one band into another with a
// different gain, and a single band's gain: the output moves no more than
// the louder of the two sines does on its own, plus 10 % and 8 steps.
TEST_P(PluginTest, CrossoverAndBandChangesRampWithoutAClick) {
    struct row {
        tolvane::design::settings before, after;
    };
    const row rows[] = {
        {{300, 6000, 12, 0, 0, 2}, {3000, 6000, 12, 0, 0, 2}},      // low crossover up past the sine
        {{200, 1250, 0, 12, -12, 2}, {200, 8000, 0, 12, -12, 2}},   // high crossover up past it
        {{100, 1250, -12, 0, 12, 2}, {2000, 5000, -12, 0, 12, 2}},  // both crossovers
        {{300, 4000, 0, -12, 0, 1}, {300, 4000, 0, 12, 0, 1}},      // mid band -12 dB to +12 dB
        {{300, 4000, 0, -24, 0, 4}, {300, 4000, 0, 24, 0, 4}},      // the whole range at order 4
    };
    for (const row &r : rows) {
        const auto f = click(GetParam(), r.before, r.after, 256);
        EXPECT_LE(f.ramped, f.own + f.own / 10 + 8)
            << "from " << r.before.low_freq_hz << "/" << r.before.high_freq_hz << " to "
            << r.after.low_freq_hz << "/" << r.after.high_freq_hz << ": " << f.at_once << " at once";
        EXPECT_GT(f.at_once, f.own + f.own / 2) << "the fixture no longer shows the click";
        EXPECT_TRUE(f.same_before);
    }
}

// The largest second difference of each channel's output, in 16-bit steps,
// over frames [from, to): how sharply the waveform bends.
double largest_bend(const std::vector<float> &out, int channels, size_t from, size_t to) {
    double largest = 0;
    for (size_t i = from + 1; i + 1 < to; ++i)
        for (int c = 0; c < channels; ++c) {
            const auto at = [&](size_t f) { return 32768.0 * out[f * channels + c]; };
            largest = std::max(largest, std::fabs(at(i + 1) - 2 * at(i) + at(i - 1)));
        }
    return largest;
}

struct bend_figures {
    double change;   // largest bend around the change, through the plugin
    double at_once;  // the same with the change made in one step
    double steady;   // the largest bend well before and well after it
};

// A 1 kHz sine (amplitude 6000, 48 kHz) through the plugin in blocks of
// `block` frames, with `before` up to frame 4812, a peak of the sine, and
// `after` from there on; `at_once` is what the plugin would give if the
// change took effect in one step.
bend_figures bend(variant v, const settings_block &before, const settings_block &after, uint32_t block,
                  const std::vector<float> &at_once) {
    instance p;
    EXPECT_TRUE(make(p, v, 48000));
    std::vector<settings_block> blocks;
    for (uint32_t done = 0; done < 9600;) {
        const uint32_t end = done < 4812 ? 4812 : 9600;
        const uint32_t n = end - done < block ? end - done : block;
        blocks.push_back(done < 4812 ? before : after);
        blocks.back().frames = n;
        done += n;
    }
    const plugin_result r = run_plugin(p, sine_pcm(9600, v.channels, 1000, 48000, 6000), blocks, false);
    return {largest_bend(r.samples, v.channels, 4000, 6000), largest_bend(at_once, v.channels, 4000, 6000),
            std::max(largest_bend(r.samples, v.channels, 2000, 4000),
                     largest_bend(r.samples, v.channels, 7200, 9600))};
}

// What the library gives for the sine with `before` up to frame 4812 and
// `after` from there on, switched in one step: the click a cross-fade
// avoids.
std::vector<float> switched_at_once(int channels, const tolvane::design::settings &before,
                                    const tolvane::design::settings &after) {
    auto pcm = sine_pcm(9600, channels, 1000, 48000, 6000);
    tolv3 rec[2]{};
    for (int half = 0; half < 2; ++half) {
        const auto &s = half == 0 ? before : after;
        const auto params = tolvane::design::design(s, 48000);
        for (tolv3 &r : rec) {
            tolvane::design::apply(params, r);
        }
        if (half == 0) reset(&rec[0], &rec[1]);
        writebuff(pcm.data() + static_cast<ptrdiff_t>(half) * 4812 * channels, half == 0 ? 4812 : 4788,
                  channels, &rec[0], &rec[1], s.order);
    }
    std::vector<float> out(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) out[i] = static_cast<float>(pcm[i]) / 32768.0F;
    return out;
}

// A change of order while the sine plays cross-fades: the output bends no
// more sharply than the sine does on its own at either order, plus 10 %. In
// one step the new cascades (and the jump in delay) would click.
TEST_P(PluginTest, OrderChangeCrossFadesWithoutAClick) {
    const int orders[][2] = {{2, 4}, {4, 1}, {1, 2}, {3, 2}, {1, 4}};
    for (uint32_t block : {64U, 512U}) {
        for (const auto &o : orders) {
            const settings_block before{{880, 5000, 6, -6, 3, o[0]}, 0};
            const settings_block after{{880, 5000, 6, -6, 3, o[1]}, 0};
            const auto f = bend(GetParam(), before, after, block,
                                switched_at_once(GetParam().channels, before.s, after.s));
            std::printf("order %d -> %d, blocks of %u: largest bend %.1f faded, %.1f at once, steady %.1f\n",
                        o[0], o[1], block, f.change, f.at_once, f.steady);
            EXPECT_LE(f.change, 1.1 * f.steady)
                << "order " << o[0] << " -> " << o[1] << ", blocks of " << block;
            EXPECT_GT(f.at_once, 2 * f.steady) << "the fixture no longer shows the click";
        }
    }
}

// A host that steps the order while audio plays, first once per long run,
// then every short run (a knob dragged across its range): each change
// cross-fades from the order before, a change asked for during a fade waits
// for it to end, and the latency reported is always the incoming order's.
// Outside the fades every sample is one of the library's.
TEST_P(PluginTest, OrderStepsFadeOneAfterAnother) {
    const int ch = GetParam().channels;
    const double rate = 44100;
    const uint32_t fade = tolvane::plugin::fade_frames(rate);
    std::vector<settings_block> blocks;
    for (int order : {2, 4, 1, 3, 3, 2}) blocks.push_back({{300, 4000, 6, -3, 4.5, order}, 700});
    for (int order : {1, 2, 3, 4, 4}) blocks.push_back({{300, 4000, 6, -3, 4.5, order}, 64});
    blocks.push_back({{300, 4000, 6, -3, 4.5, 4}, 2000});
    size_t frames = 0;
    for (const auto &b : blocks) frames += b.frames;
    const auto input = random_pcm(frames * ch, 4);
    instance p;
    ASSERT_TRUE(make(p, GetParam(), rate));
    const plugin_result got = run_plugin(p, input, blocks, false);
    // 64-frame runs: order 1 fades in over the next three runs, which ask
    // in vain; the fifth run, asking for the same order 4 as the fourth,
    // starts the fade to it.
    const std::vector<int> latency = {1, 3, 0, 2, 2, 1, 0, 0, 0, 0, 3, 3};
    EXPECT_EQ(got.latency, latency);
    const plugin_model::result want = plugin_model::output(input, ch, rate, blocks);
    EXPECT_EQ(got.samples, want.samples);
    // The first run is the library's, and so is everything from `fade`
    // frames after each long run's change.
    size_t pos = 0;
    for (size_t b = 0; b < 6; ++b) {
        for (size_t f = pos + (b == 0 ? 0 : fade); f < pos + blocks[b].frames; ++f)
            for (int c = 0; c < ch; ++c) {
                const float v = got.samples[f * ch + c] * 32768.0F;
                ASSERT_EQ(v, std::floor(v)) << "run " << b << " frame " << f;
            }
        pos += blocks[b].frames;
    }
    const auto first = library_output(
        std::vector<int16_t>(input.begin(), input.begin() + ptrdiff_t{700} * ch), ch, rate, {blocks[0]});
    for (size_t i = 0; i < first.size(); ++i) ASSERT_EQ(got.samples[i] * 32768.0F, first[i]) << i;
}

// The sine through the library with `s` from the start, with the input
// delayed by order - 1 frames in place of the output before frame 4812
// (`bypassed_first`) or from there on: bypass switched in one step.
std::vector<float> bypassed_at_once(int channels, const tolvane::design::settings &s, bool bypassed_first) {
    const auto input = sine_pcm(9600, channels, 1000, 48000, 6000);
    const std::vector<int16_t> wet = library_output(input, channels, 48000, {{s, 9600}});
    std::vector<float> out(input.size());
    for (size_t f = 0; f < 9600; ++f)
        for (int c = 0; c < channels; ++c) {
            const size_t k = f * channels + c;
            const int lag = s.order - 1;
            const int16_t dry =
                f >= static_cast<size_t>(lag) ? input[k - static_cast<size_t>(lag) * channels] : int16_t{0};
            out[k] = static_cast<float>((f < 4812) == bypassed_first ? dry : wet[k]) / 32768.0F;
        }
    return out;
}

class PluginBypassTest : public testing::TestWithParam<variant> {};

// Bypass switched on and off while the sine plays, the mid band at +12 dB
// so that the equalized sine is four times the bypassed one: the output
// bends no more sharply than the louder sine does on its own, plus 10 %.
TEST_P(PluginBypassTest, FadesWithoutAClick) {
    const tolvane::design::settings s{300, 4000, 0, 12, 0, 3};
    for (uint32_t block : {64U, 512U}) {
        for (bool bypassed_first : {false, true}) {
            const settings_block before{s, 0, !bypassed_first};
            const settings_block after{s, 0, bypassed_first};
            const auto f = bend(GetParam(), before, after, block,
                                bypassed_at_once(GetParam().channels, s, bypassed_first));
            std::printf("bypass %s, blocks of %u: largest bend %.1f faded, %.1f at once, steady %.1f\n",
                        bypassed_first ? "off" : "on", block, f.change, f.at_once, f.steady);
            EXPECT_LE(f.change, 1.1 * f.steady) << "blocks of " << block;
            EXPECT_GT(f.at_once, 2 * f.steady) << "the fixture no longer shows the click";
        }
    }
}

// The equalizer keeps running while bypassed: enabled, the output is exactly
// the library's for the whole stream, before the bypass and after it;
// bypassed, it is exactly the input delayed by order - 1 frames, and the
// latency reported stays the same throughout. Bypassed from the first run,
// it starts out bypassed.
TEST_P(PluginBypassTest, EnabledIsTheLibraryAndBypassedIsTheDelayedInput) {
    const int ch = GetParam().channels;
    const double rate = 48000;
    const uint32_t fade = tolvane::plugin::fade_frames(rate);
    const tolvane::design::settings s{300, 4000, 6, -3, 4.5, 3};
    for (bool start_bypassed : {false, true}) {
        std::vector<settings_block> blocks;
        for (int b = 0; b < 80; ++b) {
            const bool enabled = start_bypassed ? b >= 30 && b < 50 : b < 20 || b >= 50;
            blocks.push_back({s, 100, enabled});
        }
        const auto input = random_pcm(size_t{8000} * ch, 11);
        instance p;
        ASSERT_TRUE(make(p, GetParam(), rate));
        const plugin_result got = run_plugin(p, input, blocks, true);
        EXPECT_EQ(got.latency, std::vector<int>(80, 2));
        EXPECT_EQ(got.samples, plugin_model::output(input, ch, rate, blocks).samples);
        const std::vector<int16_t> library = library_output(input, ch, rate, {{s, 8000}});
        // Every frame but those of a fade, which starts with the run that
        // switches.
        size_t switched = 0;
        for (size_t f = 0; f < 8000; ++f) {
            const size_t b = f / 100;
            if (b > 0 && f % 100 == 0 && blocks[b].enabled != blocks[b - 1].enabled) switched = f;
            if (switched > 0 && f - switched < fade) continue;
            for (int c = 0; c < ch; ++c) {
                const size_t k = f * ch + c;
                const int16_t dry = f >= 2 ? input[k - size_t{2} * ch] : int16_t{0};
                const int16_t want = blocks[b].enabled ? library[k] : dry;
                ASSERT_EQ(got.samples[k], static_cast<float>(want) / 32768.0F)
                    << "frame " << f << (blocks[b].enabled ? " enabled" : " bypassed");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lv2, PluginBypassTest, testing::Values(variant{true, 2}, variant{true, 1}),
                         variant_name);

TEST_P(PluginTest, RejectsRatesItCannotUse) {
    for (double rate : {0.0, -1.0}) {
        instance p;
        EXPECT_FALSE(make(p, GetParam(), rate)) << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(All, PluginTest,
                         testing::Values(variant{false, 2}, variant{false, 1}, variant{true, 2},
                                         variant{true, 1}),
                         variant_name);

TEST(PluginModules, DescriptorsAndLabels) {
    void *ladspa = open_module(TOLVANE_LADSPA_MODULE);
    auto ladspa_get = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(ladspa, "ladspa_descriptor"));
    ASSERT_NE(ladspa_get, nullptr);
    EXPECT_STREQ(ladspa_get(0)->Label, "tolvane_eq");
    EXPECT_EQ(ladspa_get(0)->UniqueID, 7380U);
    EXPECT_EQ(ladspa_get(0)->PortCount, 13U);
    EXPECT_STREQ(ladspa_get(1)->Label, "tolvane_eq_mono");
    EXPECT_EQ(ladspa_get(1)->UniqueID, 7381U);
    EXPECT_EQ(ladspa_get(1)->PortCount, 11U);
    // Named as the LV2 plugins that replace them, by the same maker.
    EXPECT_STREQ(ladspa_get(0)->Name, "Tolvane three-band EQ (stereo)");
    EXPECT_STREQ(ladspa_get(1)->Name, "Tolvane three-band EQ (mono)");
    EXPECT_STREQ(ladspa_get(0)->Maker, "tolvane developers");
    EXPECT_STREQ(ladspa_get(1)->Maker, "tolvane developers");
    EXPECT_EQ(ladspa_get(2), nullptr);
    void *lv2 = open_module(TOLVANE_LV2_MODULE);
    auto lv2_get = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lv2, "lv2_descriptor"));
    ASSERT_NE(lv2_get, nullptr);
    EXPECT_STREQ(lv2_get(0)->URI, "urn:tolvane:eq:stereo");
    EXPECT_STREQ(lv2_get(1)->URI, "urn:tolvane:eq:mono");
    EXPECT_EQ(lv2_get(2), nullptr);
    // The library's own entry points stay inside the modules.
    EXPECT_EQ(dlsym(ladspa, "writebuff"), nullptr);
    EXPECT_EQ(dlsym(lv2, "reset"), nullptr);
}

// A LADSPA default as a host derives it from the hints, in double or float
// arithmetic, honouring the logarithmic hint or not (Ardour does not).
double ladspa_default(const LADSPA_PortRangeHint &h, bool honour_log, bool in_float) {
    const int which = h.HintDescriptor & LADSPA_HINT_DEFAULT_MASK;
    if (which == LADSPA_HINT_DEFAULT_0) return 0;
    EXPECT_EQ(which, LADSPA_HINT_DEFAULT_MIDDLE) << "a hint this test does not know";
    const bool log = honour_log && LADSPA_IS_HINT_LOGARITHMIC(h.HintDescriptor);
    const float lo = h.LowerBound;
    const float hi = h.UpperBound;
    if (in_float) return log ? std::exp(0.5F * std::log(lo) + 0.5F * std::log(hi)) : 0.5F * lo + 0.5F * hi;
    const double dlo = lo;
    const double dhi = hi;
    return log ? std::exp(0.5 * std::log(dlo) + 0.5 * std::log(dhi)) : 0.5 * dlo + 0.5 * dhi;
}

// Every control lands on its documented default in every reading, except
// the crossovers in hosts that ignore the logarithmic hint: no LADSPA range
// gives 880 Hz and 5000 Hz there (see port_ranges.h), so those hosts are
// left to the LV2 plugins. An integer default is the same whether the host
// rounds or truncates it.
TEST(PluginModules, LadspaDefaultsInEveryHostReading) {
    void *ladspa = open_module(TOLVANE_LADSPA_MODULE);
    auto get = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(ladspa, "ladspa_descriptor"));
    ASSERT_NE(get, nullptr);
    const struct {
        double log_reading, linear_reading;
    } expected[] = {{880, 9700}, {5000, 10625}, {0, 0}, {0, 0}, {0, 0}, {2, 2}, {0, 0}};
    for (unsigned long index : {0UL, 1UL}) {
        const LADSPA_Descriptor *d = get(index);
        for (uint32_t port = 0; port < port_first_audio; ++port) {
            const LADSPA_PortRangeHint &h = d->PortRangeHints[port];
            for (bool honour_log : {true, false}) {
                const double want = honour_log ? expected[port].log_reading : expected[port].linear_reading;
                for (bool in_float : {false, true}) {
                    const double v = ladspa_default(h, honour_log, in_float);
                    SCOPED_TRACE(testing::Message() << "port " << port << (honour_log ? " log" : " linear")
                                                    << (in_float ? " float" : " double") << " default " << v);
                    if (LADSPA_IS_HINT_INTEGER(h.HintDescriptor)) {
                        EXPECT_EQ(std::trunc(v), want);
                        EXPECT_EQ(std::round(v), want);
                    } else {
                        EXPECT_NEAR(v, want, (in_float ? 1e-6 : 1e-9) * want);
                    }
                }
            }
        }
    }
}

TEST(PluginRamp, StepsAndPoints) {
    using tolvane::plugin::ramp_point;
    using tolvane::plugin::ramp_steps;
    EXPECT_EQ(ramp_steps(48000), 30U);
    EXPECT_EQ(ramp_steps(44100), 28U);
    EXPECT_EQ(ramp_steps(1), 1U);
    EXPECT_EQ(ramp_steps(1e7 - 1), 6250U);
    struct row {
        int32_t from, to;
        uint32_t step, steps;
        int32_t expected;
    };
    const int32_t lo = std::numeric_limits<int32_t>::min();
    const int32_t hi = std::numeric_limits<int32_t>::max();
    const row rows[] = {
        {100000, 398107, 0, 30, 100000},
        {100000, 398107, 30, 30, 398107},
        {100000, 398107, 1, 30, 109936},
        {398107, 100000, 1, 30, 388171},  // toward `from`
        {-7, 7, 1, 2, 0},
        {7, -7, 1, 2, 0},
        {5, 6, 29, 30, 5},
        {6, 5, 29, 30, 6},
        {lo, hi, 1, 2, -1},
        {hi, lo, 1, 2, 0},
        {lo, hi, 1, 1, hi},
        {hi, lo, 6249, 6250, lo + 687195},
    };
    for (const row &r : rows) {
        const tolvane::design::record_params from{r.from, r.from, r.from, r.from, r.from};
        const tolvane::design::record_params to{r.to, r.to, r.to, r.to, r.to};
        const auto got = ramp_point(from, to, r.step, r.steps);
        for (int32_t v : {got.lowcoef, got.highcoef, got.lowgain, got.midgain, got.highgain})
            EXPECT_EQ(v, r.expected) << r.from << " -> " << r.to << " step " << r.step << "/" << r.steps;
    }
}

// A fade starts and ends exactly on its two signals, and moves only one way.
TEST(PluginRamp, FadeWeights) {
    using tolvane::plugin::fade_weight;
    for (uint32_t frames : {1U, 224U, 240U, 50000U}) {
        EXPECT_EQ(fade_weight(0, frames), 0.0F);
        EXPECT_EQ(fade_weight(frames, frames), 1.0F);
        for (uint32_t k = 1; k <= frames; ++k)
            ASSERT_GE(fade_weight(k, frames), fade_weight(k - 1, frames)) << k;
    }
    EXPECT_EQ(tolvane::plugin::fade_frames(48000), 240U);
    EXPECT_EQ(tolvane::plugin::fade_frames(44100), 224U);
}

// Float to 16 bits rounds to nearest with halves away from zero and clips,
// in every rounding mode; 16 bits to float and back is exact.
TEST(PluginConversion, RoundsAndClipsInEveryRoundingMode) {
    struct row {
        float in;
        int16_t out;
    };
    const float q = 1.0F / 32768.0F;
    const row rows[] = {
        {0.0F, 0},
        {0.5F * q, 1},
        {-0.5F * q, -1},
        {0.49F * q, 0},
        {1.5F * q, 2},
        {-1.5F * q, -2},
        {32766.5F * q, 32767},
        {1.0F, 32767},
        {-1.0F, -32768},
        {2.0F, 32767},
        {-2.0F, -32768},
        {-32767.5F * q, -32768},
        {HUGE_VALF, 32767},
        {-HUGE_VALF, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e-30F, 0},
    };
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (const row &r : rows)
            EXPECT_EQ(tolvane::plugin::to_pcm16(r.in), r.out) << r.in << " mode " << mode;
        std::fesetround(FE_TONEAREST);
    }
    for (int s = -32768; s <= 32767; ++s)
        ASSERT_EQ(tolvane::plugin::to_pcm16(tolvane::plugin::from_pcm16(static_cast<int16_t>(s))), s);
}

// The double conversion agrees with the float one on every float input and
// rounds doubles just short of a half down, in every rounding mode.
TEST(PluginConversion, DoublesRoundLikeFloats) {
    const double q = 1.0 / 32768.0;
    const double below_half = std::nextafter(0.5, 0.0);
    const struct {
        double in;
        int16_t out;
    } rows[] = {{below_half * q, 0},  {-below_half * q, 0},   {0.5 * q, 1},   {-0.5 * q, -1},
                {32766.5 * q, 32767}, {-32767.5 * q, -32768}, {1e300, 32767}, {-1e300, -32768},
                {std::nan(""), 0},    {4.9e-324, 0},          {2.5 * q, 3},   {-2.5 * q, -3}};
    const float floats[] = {0.0F, 1.5F / 32768.0F, -1.5F / 32768.0F, 0.25F, -0.999F, 1.0F, -1.0F,
                            3.0F, 1e-30F};
    for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (const auto &r : rows)
            EXPECT_EQ(tolvane::plugin::to_pcm16(r.in), r.out) << r.in << " mode " << mode;
        for (float f : floats)
            EXPECT_EQ(tolvane::plugin::to_pcm16(static_cast<double>(f)), tolvane::plugin::to_pcm16(f)) << f;
        std::fesetround(FE_TONEAREST);
    }
    for (int s = -32768; s <= 32767; ++s) {
        const auto pcm = static_cast<int16_t>(s);
        ASSERT_EQ(tolvane::plugin::from_pcm16_double(pcm),
                  static_cast<double>(tolvane::plugin::from_pcm16(pcm)));
    }
}

}  // namespace
