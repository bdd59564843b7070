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
#include <vector>

#include "alloc_counter.h"
#include "design.h"
#include "eq_core.h"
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
    float controls[7] = {880, 5000, 0, 0, 0, 2, -1};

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
    p.activate();
    return true;
}

struct settings_block {
    tolvane::design::settings s;
    uint32_t frames;
};

// What the library gives for the same blocks: one record per channel, reset
// once, and the parameters of each block's settings written into the
// records. Before any audio has run they are written at once; after that a
// change ramps: frame j of the ramp (counted across blocks) runs with
// ramp_point(from, to, j / kRampSubBlock + 1, steps), where a new order
// takes its coefficients at once. This runs the library one frame at a time,
// so it shares no chunking with the plugin.
std::vector<int16_t> library_output(const std::vector<int16_t> &input, int channels, double rate,
                                    const std::vector<settings_block> &blocks) {
    using tolvane::plugin::ramp_point;
    std::vector<int16_t> out = input;
    tolv3 rec[2]{};
    size_t pos = 0;
    bool idle = true;
    const uint32_t steps = tolvane::plugin::ramp_steps(rate);
    tolvane::design::record_params from{};
    tolvane::design::record_params to{};
    uint64_t ramp_frame = 0;
    bool ramping = false;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto &s = blocks[b].s;
        const auto p = tolvane::design::design(s, rate);
        const auto &prev = blocks[b == 0 ? 0 : b - 1].s;
        const bool changed = prev.low_freq_hz != s.low_freq_hz || prev.high_freq_hz != s.high_freq_hz ||
                             prev.low_gain_db != s.low_gain_db || prev.mid_gain_db != s.mid_gain_db ||
                             prev.high_gain_db != s.high_gain_db || prev.order != s.order;
        if (b == 0 || (changed && idle)) {
            to = p;
            ramping = false;
        } else if (changed) {
            from = {rec[0].lowcoef, rec[0].highcoef, rec[0].lowgain, rec[0].midgain, rec[0].highgain};
            if (s.order != prev.order) {
                from.lowcoef = p.lowcoef;
                from.highcoef = p.highcoef;
            }
            to = p;
            ramping = std::memcmp(&from, &to, sizeof p) != 0;
            ramp_frame = 0;
            // A new order's coefficients are in the records at once, even if
            // the block is empty.
            for (tolv3 &r : rec) {
                tolvane::design::apply(from, r);
            }
        }
        if (b == 0) reset(&rec[0], &rec[1]);
        for (uint32_t i = 0; i < blocks[b].frames; ++i) {
            tolvane::design::record_params now = to;
            if (ramping) {
                const uint64_t step = ramp_frame / tolvane::plugin::kRampSubBlock + 1;
                if (step >= steps) ramping = false;
                now = ramp_point(from, to, static_cast<uint32_t>(step < steps ? step : steps), steps);
                ++ramp_frame;
            }
            for (tolv3 &r : rec) {
                tolvane::design::apply(now, r);
            }
            writebuff(out.data() + (pos + i) * channels, 1, channels, &rec[0], &rec[1], s.order);
        }
        if (blocks[b].frames > 0) idle = false;
        pos += blocks[b].frames;
    }
    return out;
}

std::vector<int16_t> random_pcm(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> v(n);
    for (auto &s : v) s = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
    return v;
}

// Runs the blocks through the plugin; the control values of each block are
// set before its run, as a host does between runs. Returns the output as
// 16-bit values (every output must be one exactly).
std::vector<int16_t> plugin_output(instance &p, const std::vector<int16_t> &input,
                                   const std::vector<settings_block> &blocks, bool in_place,
                                   long *allocations = nullptr) {
    const int ch = p.channels;
    const size_t frames = input.size() / ch;
    std::vector<std::vector<float>> in(ch, std::vector<float>(frames));
    std::vector<std::vector<float>> out(ch, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c) in[c][i] = static_cast<float>(input[i * ch + c]) / 32768.0F;
    size_t pos = 0;
    long allocs = 0;
    for (const settings_block &b : blocks) {
        p.controls[0] = static_cast<float>(b.s.low_freq_hz);
        p.controls[1] = static_cast<float>(b.s.high_freq_hz);
        p.controls[2] = static_cast<float>(b.s.low_gain_db);
        p.controls[3] = static_cast<float>(b.s.mid_gain_db);
        p.controls[4] = static_cast<float>(b.s.high_gain_db);
        p.controls[5] = static_cast<float>(b.s.order);
        float *ip[2];
        float *op[2];
        for (int c = 0; c < ch; ++c) {
            ip[c] = in[c].data() + pos;
            op[c] = in_place ? ip[c] : out[c].data() + pos;
        }
        const long before = alloc_counter::count();
        p.run(ip, op, b.frames);
        allocs += alloc_counter::count() - before;
        EXPECT_EQ(p.controls[port_latency], static_cast<float>(b.s.order - 1));
        pos += b.frames;
    }
    if (allocations != nullptr) *allocations = allocs;
    std::vector<int16_t> result(input.size());
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c) {
            const float v = (in_place ? in : out)[c][i] * 32768.0F;
            EXPECT_EQ(v, std::floor(v));
            result[i * ch + c] = static_cast<int16_t>(v);
        }
    return result;
}

// Block lengths a host may use, 0 and 1 included, with settings that change
// between runs (gains, crossovers and the order).
std::vector<settings_block> changing_blocks(unsigned seed, size_t *frames) {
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
            const auto blocks = changing_blocks(static_cast<unsigned>(rate) + in_place, &frames);
            const auto input = random_pcm(frames * GetParam().channels, 7);
            long allocations = -1;
            EXPECT_EQ(plugin_output(p, input, blocks, in_place, &allocations),
                      library_output(input, GetParam().channels, rate, blocks))
                << "rate " << rate << (in_place ? " in place" : "");
            EXPECT_EQ(allocations, 0) << "run allocated";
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

// Port numbers the plugin does not have are ignored: the buffer given for
// them is never written, and the real ports keep their connections.
TEST_P(PluginTest, IgnoresPortNumbersItDoesNotHave) {
    instance p;
    ASSERT_TRUE(make(p, GetParam(), 44100));
    const int ch = GetParam().channels;
    const uint32_t count = port_first_audio + 2 * static_cast<uint32_t>(ch);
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

// A change of the order alone applies at the next block, with the
// coefficients of the new order, exactly as a host of the library would make
// it: nothing to ramp.
TEST_P(PluginTest, OrderChangeAppliesAtTheNextBlock) {
    const int ch = GetParam().channels;
    instance p;
    ASSERT_TRUE(make(p, GetParam(), 44100));
    std::vector<settings_block> blocks;
    for (int order : {2, 4, 1, 3, 3, 2}) blocks.push_back({{300, 4000, 6, -3, 4.5, order}, 700});
    const auto input = random_pcm(blocks.size() * 700 * ch, 4);
    auto expected = input;
    tolv3 rec[2]{};
    for (size_t b = 0; b < blocks.size(); ++b) {
        const auto params = tolvane::design::design(blocks[b].s, 44100);
        for (tolv3 &r : rec) {
            tolvane::design::apply(params, r);
        }
        if (b == 0) reset(&rec[0], &rec[1]);
        writebuff(expected.data() + b * 700 * ch, 700, ch, &rec[0], &rec[1], blocks[b].s.order);
    }
    EXPECT_EQ(plugin_output(p, input, blocks, false), expected);
}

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
    EXPECT_EQ(ladspa_get(0)->PortCount, 11U);
    EXPECT_STREQ(ladspa_get(1)->Label, "tolvane_eq_mono");
    EXPECT_EQ(ladspa_get(1)->UniqueID, 7381U);
    EXPECT_EQ(ladspa_get(1)->PortCount, 9U);
    // Named apart from the LV2 plugins, by the same maker.
    EXPECT_STREQ(ladspa_get(0)->Name, "Tolvane three-band EQ (stereo, LADSPA)");
    EXPECT_STREQ(ladspa_get(1)->Name, "Tolvane three-band EQ (mono, LADSPA)");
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
