// The LV2 bundle as a host sees it through lilv: what the plugin selector
// shows (the LADSPA plugins it replaces, the maker, the description), the
// ports, and the inline display a mixer strip draws from, rendered by the
// host and checked pixel by pixel.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../lv2/inline_display.h"
#include "eq_core.h"
#include "frequency_response.h"
#include "plugin_info.h"
#include "port_ranges.h"
#include "response_display.h"

namespace {

namespace display = tolvane::plugin::display;

// One lilv world with the bundle of this build loaded, for all tests.
struct world {
    LilvWorld *w = lilv_world_new();
    world() {
        LilvNode *bundle = lilv_new_file_uri(w, nullptr, TOLVANE_LV2_BUNDLE "/");
        lilv_world_load_bundle(w, bundle);
        lilv_node_free(bundle);
    }
    ~world() { lilv_world_free(w); }
    world(const world &) = delete;
    world &operator=(const world &) = delete;

    const LilvPlugin *plugin(const char *uri) const {
        LilvNode *u = lilv_new_uri(w, uri);
        const LilvPlugin *p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), u);
        lilv_node_free(u);
        return p;
    }
    // The one value of `predicate` for the plugin, as a string ("" if none).
    std::string value(const LilvPlugin *p, const char *predicate) const {
        LilvNode *pred = lilv_new_uri(w, predicate);
        LilvNodes *values = lilv_plugin_get_value(p, pred);
        std::string out;
        if (values != nullptr && lilv_nodes_size(values) == 1)
            out = lilv_node_as_string(lilv_nodes_get_first(values));
        lilv_nodes_free(values);
        lilv_node_free(pred);
        return out;
    }
};

world &the_world() {
    static world w;
    return w;
}

struct lv2_variant {
    const char *uri;
    int channels;
    unsigned long ladspa_id;
};

const lv2_variant kVariants[] = {{"urn:tolvane:eq:stereo", 2, tolvane::plugin::kLadspaStereoId},
                                 {"urn:tolvane:eq:mono", 1, tolvane::plugin::kLadspaMonoId}};

// The LADSPA twin's name (plugin_info.h), which the LV2 plugin must carry.
const char *ladspa_name(const lv2_variant &v) {
    return v.channels == 2 ? tolvane::plugin::kStereoName : tolvane::plugin::kMonoName;
}

// Each LV2 plugin names the LADSPA plugin it replaces (hosts then hide the
// LADSPA copy), has the LADSPA plugin's name and maker, and a description.
TEST(Lilv, EachPluginReplacesItsLadspaTwinUnderOneMaker) {
    for (const lv2_variant &v : kVariants) {
        SCOPED_TRACE(v.uri);
        const LilvPlugin *p = the_world().plugin(v.uri);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(the_world().value(p, "http://purl.org/dc/terms/replaces"),
                  "urn:ladspa:" + std::to_string(v.ladspa_id));
        LilvNode *name = lilv_plugin_get_name(p);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(lilv_node_as_string(name), ladspa_name(v));
        lilv_node_free(name);
        LilvNode *author = lilv_plugin_get_author_name(p);
        ASSERT_NE(author, nullptr);
        EXPECT_STREQ(lilv_node_as_string(author), tolvane::plugin::kVendor);
        lilv_node_free(author);
        const std::string comment = the_world().value(p, "http://www.w3.org/2000/01/rdf-schema#comment");
        EXPECT_NE(comment.find("Three-band equalizer"), std::string::npos) << comment;
        EXPECT_EQ(the_world().value(p, "http://usefulinc.com/ns/doap#description"), comment);
    }
}

// The ports keep the numbers saved sessions know them by; bypass comes
// after the audio ports, designated as lv2:enabled, on by default.
TEST(Lilv, PortNumbersAndTheBypassPort) {
    for (const lv2_variant &v : kVariants) {
        SCOPED_TRACE(v.uri);
        const LilvPlugin *p = the_world().plugin(v.uri);
        ASSERT_NE(p, nullptr);
        std::vector<const char *> symbols = {"low_freq",  "high_freq", "low_gain", "mid_gain",
                                             "high_gain", "order",     "latency"};
        if (v.channels == 2) {
            symbols.insert(symbols.end(), {"in_l", "in_r", "out_l", "out_r"});
        } else {
            symbols.insert(symbols.end(), {"in", "out"});
        }
        symbols.insert(symbols.end(), {"enabled", "headroom", "clip"});
        EXPECT_EQ(lilv_plugin_get_num_ports(p), symbols.size());
        for (uint32_t i = 0; i < symbols.size(); ++i) {
            LilvNode *sym = lilv_new_string(the_world().w, symbols[i]);
            const LilvPort *port = lilv_plugin_get_port_by_symbol(p, sym);
            lilv_node_free(sym);
            ASSERT_NE(port, nullptr) << symbols[i];
            EXPECT_EQ(lilv_port_get_index(p, port), i) << symbols[i];
        }
        LilvNode *input = lilv_new_uri(the_world().w, LILV_URI_INPUT_PORT);
        LilvNode *enabled = lilv_new_uri(the_world().w, "http://lv2plug.in/ns/lv2core#enabled");
        const LilvPort *bypass = lilv_plugin_get_port_by_designation(p, input, enabled);
        ASSERT_NE(bypass, nullptr);
        EXPECT_EQ(lilv_port_get_index(p, bypass), tolvane::plugin::enabled_port(v.channels));
        LilvNode *def = nullptr;
        lilv_port_get_range(p, bypass, &def, nullptr, nullptr);
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(lilv_node_as_float(def), 1.0F);
        lilv_node_free(def);
        lilv_node_free(enabled);
        lilv_node_free(input);
    }
}

// Every LV2 range holds the LADSPA one (sessions saved with either keep
// their values), with the same default, and the high crossover reaches down
// to 200 Hz for a low-mid band.
TEST(Lilv, RangesHoldTheLadspaRangesAndReachTheLowMids) {
    namespace r = tolvane::plugin;
    const struct {
        const char *symbol;
        double min, max, def;
    } ladspa[] = {{"low_freq", r::kLowFreqMin, r::kLowFreqMax, r::kLowFreqDefault},
                  {"high_freq", r::kHighFreqMin, r::kHighFreqMax, r::kHighFreqDefault},
                  {"low_gain", r::kGainMin, r::kGainMax, r::kGainDefault},
                  {"order", r::kOrderMin, r::kOrderMax, r::kOrderDefault},
                  {"headroom", r::kHeadroomMin, r::kHeadroomMax, r::kHeadroomDefault}};
    for (const lv2_variant &v : kVariants) {
        const LilvPlugin *p = the_world().plugin(v.uri);
        ASSERT_NE(p, nullptr);
        for (const auto &l : ladspa) {
            SCOPED_TRACE(testing::Message() << v.uri << " " << l.symbol);
            LilvNode *sym = lilv_new_string(the_world().w, l.symbol);
            const LilvPort *port = lilv_plugin_get_port_by_symbol(p, sym);
            lilv_node_free(sym);
            ASSERT_NE(port, nullptr);
            LilvNode *def = nullptr;
            LilvNode *min = nullptr;
            LilvNode *max = nullptr;
            lilv_port_get_range(p, port, &def, &min, &max);
            ASSERT_TRUE(def != nullptr && min != nullptr && max != nullptr);
            EXPECT_LE(lilv_node_as_float(min), l.min);
            EXPECT_GE(lilv_node_as_float(max), l.max);
            EXPECT_EQ(lilv_node_as_float(def), l.def);
            if (std::string(l.symbol) == "high_freq") EXPECT_LE(lilv_node_as_float(min), 200.0F);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
        }
    }
}

// A host with the inline display: an instance, its ports connected, the
// queue_draw feature counting the draws asked for.
struct display_host {
    const lv2_variant &v;
    int draws_asked = 0;
    LV2_Inline_Display feature_data{
        this, [](LV2_Inline_Display_Handle h) { ++static_cast<display_host *>(h)->draws_asked; }};
    LV2_Feature feature{TOLVANE_INLINEDISPLAY_QUEUE_DRAW, &feature_data};
    const LV2_Feature *features[2] = {&feature, nullptr};
    LilvInstance *instance = nullptr;
    const LV2_Inline_Display_Interface *display = nullptr;
    float controls[6] = {880, 5000, 0, 0, 0, 2};
    float latency = 0;
    float enabled = 1;
    std::vector<float> audio = std::vector<float>(size_t{4} * 256, 0.0F);

    explicit display_host(const lv2_variant &variant) : v(variant) {
        instance = lilv_plugin_instantiate(the_world().plugin(v.uri), 48000, features);
        if (instance == nullptr) return;
        display = static_cast<const LV2_Inline_Display_Interface *>(
            lilv_instance_get_extension_data(instance, TOLVANE_INLINEDISPLAY_INTERFACE));
        for (uint32_t i = 0; i < 6; ++i) lilv_instance_connect_port(instance, i, &controls[i]);
        lilv_instance_connect_port(instance, tolvane::plugin::port_latency, &latency);
        for (uint32_t k = 0; k < 2 * static_cast<uint32_t>(v.channels); ++k)
            lilv_instance_connect_port(instance, tolvane::plugin::port_first_audio + k,
                                       audio.data() + size_t{256} * k);
        lilv_instance_connect_port(instance, tolvane::plugin::enabled_port(v.channels), &enabled);
        lilv_instance_activate(instance);
    }
    ~display_host() {
        if (instance == nullptr) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    display_host(const display_host &) = delete;
    display_host &operator=(const display_host &) = delete;

    void run() const { lilv_instance_run(instance, 256); }

    // The picture, w x h, as rows of 0xAARRGGBB pixels.
    [[nodiscard]] std::vector<std::vector<uint32_t>> render(uint32_t w, uint32_t h) const {
        const LV2_Inline_Display_Image_Surface *s = display->render(lilv_instance_get_handle(instance), w, h);
        std::vector<std::vector<uint32_t>> rows;
        if (s == nullptr) return rows;
        for (int y = 0; y < s->height; ++y) {
            std::vector<uint32_t> row(static_cast<size_t>(s->width));
            std::memcpy(row.data(), s->data + static_cast<ptrdiff_t>(y) * s->stride, row.size() * 4);
            rows.push_back(row);
        }
        return rows;
    }
};

// The rows of column x that hold `colour`, top first.
std::vector<int> rows_with(const std::vector<std::vector<uint32_t>> &picture, size_t x, uint32_t colour) {
    std::vector<int> rows;
    for (size_t y = 0; y < picture.size(); ++y)
        if (picture[y][x] == colour) rows.push_back(static_cast<int>(y));
    return rows;
}

// The column nearest to freq_hz in a picture `width` wide at 48 kHz.
size_t column_of(double freq_hz, int width) {
    size_t best = 0;
    for (int x = 1; x < width; ++x)
        if (std::fabs(std::log(display::column_frequency(x, width, 48000) / freq_hz)) <
            std::fabs(std::log(display::column_frequency(static_cast<int>(best), width, 48000) / freq_hz)))
            best = static_cast<size_t>(x);
    return best;
}

// The picture follows the controls: with flat gains the total lies on the
// 0 dB row; a mid boost lifts the 1 kHz column's total to the level the
// response has there; the crossovers are marked where they are; bypass
// greys the total. run() asks for a draw when, and only when, what the
// picture shows has changed.
TEST(Lilv, InlineDisplayDrawsTheResponse) {
    for (const lv2_variant &v : kVariants) {
        SCOPED_TRACE(v.uri);
        display_host host(v);
        ASSERT_NE(host.instance, nullptr);
        ASSERT_NE(host.display, nullptr);
        host.run();
        EXPECT_EQ(host.draws_asked, 1);
        host.run();
        EXPECT_EQ(host.draws_asked, 1) << "nothing changed";

        const auto flat = host.render(200, 400);
        ASSERT_EQ(flat.size(), 100U) << "half as high as wide";
        ASSERT_EQ(flat[0].size(), 200U);
        EXPECT_EQ(flat[0][0], display::kBackground);
        const size_t at_1k = column_of(1000, 200);
        EXPECT_EQ(rows_with(flat, at_1k, display::kTotal), std::vector<int>{display::level_row(0, 100)});
        for (double hz : {880.0, 5000.0})
            EXPECT_FALSE(rows_with(flat, column_of(hz, 200), display::kCrossover).empty()) << hz;
        EXPECT_TRUE(rows_with(flat, at_1k + 20, display::kCrossover).empty());

        host.controls[3] = 12;
        host.run();
        EXPECT_EQ(host.draws_asked, 2);
        const auto boosted = host.render(200, 100);
        const tolvane::design::settings s{880, 5000, 0, 12, 0, 2};
        const double db = tolvane::design::response_at(
                              tolvane::design::design(s, 48000), 2,
                              display::column_frequency(static_cast<int>(at_1k), 200, 48000), 48000)
                              .total_db;
        ASSERT_GT(db, 6);
        const std::vector<int> total = rows_with(boosted, at_1k, display::kTotal);
        ASSERT_FALSE(total.empty());
        EXPECT_LE(std::abs(total.front() - display::level_row(db, 100)), 1) << db << " dB";
        EXPECT_LT(total.back(), display::level_row(0, 100) - 15) << "the curve moved up";
        for (uint32_t band : {display::kLowBand, display::kMidBand, display::kHighBand}) {
            bool found = false;
            for (const auto &row : boosted)
                found = found || std::find(row.begin(), row.end(), band) != row.end();
            EXPECT_TRUE(found) << std::hex << band;
        }

        host.enabled = 0;
        host.run();
        EXPECT_EQ(host.draws_asked, 3);
        const auto bypassed = host.render(200, 100);
        EXPECT_TRUE(rows_with(bypassed, at_1k, display::kTotal).empty());
        EXPECT_FALSE(rows_with(bypassed, at_1k, display::kTotalBypassed).empty());
        EXPECT_TRUE(host.render(1, 100).empty()) << "too narrow to draw";
    }
}

// A clipped run frames the picture in red, and the frame stays for half a
// second of audio after the last clipped run, then goes.
TEST(Lilv, InlineDisplayMarksClipping) {
    for (const lv2_variant &v : kVariants) {
        SCOPED_TRACE(v.uri);
        display_host host(v);
        ASSERT_NE(host.instance, nullptr);
        host.run();
        const int quiet_draws = host.draws_asked;
        EXPECT_EQ(host.render(64, 64)[0][0], display::kBackground);

        host.controls[2] = 24;  // a loud bass pushed into the clamp
        std::fill(host.audio.begin(), host.audio.begin() + 256 * v.channels, 0.9F);
        host.run();
        const auto clipped = host.render(64, 64);

        std::fill(host.audio.begin(), host.audio.end(), 0.0F);
        const int held = host.draws_asked;
        EXPECT_GT(held, quiet_draws);
        int runs = 0;
        while (host.draws_asked == held && runs < 200) {
            host.run();
            ++runs;
        }
        // 24000 frames in runs of 256, after the ringing of the bass dies.
        EXPECT_GE(runs, 94);
        EXPECT_LE(runs, 96);
        // The same picture, but for the frame.
        const auto after = host.render(64, 64);
        EXPECT_EQ(after[0][0], display::kBackground);
        ASSERT_EQ(after.size(), clipped.size());
        for (size_t y = 0; y < after.size(); ++y)
            for (size_t x = 0; x < after[y].size(); ++x) {
                const bool border = std::min({x, y, 63 - x, 31 - y}) < size_t{display::kClipBorder};
                EXPECT_EQ(clipped[y][x], border ? display::kClip : after[y][x]) << x << "," << y;
            }
    }
}

// The host renders from its own thread while the audio thread runs and the
// controls change: every picture comes whole (and ThreadSanitizer finds no
// race between the two).
TEST(Lilv, RendersWhileTheAudioRuns) {
    display_host host(kVariants[0]);
    ASSERT_NE(host.instance, nullptr);
    ASSERT_NE(host.display, nullptr);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; i < 2000; ++i) {
            host.controls[3] = i % 2 == 0 ? 12.0F : -12.0F;
            host.controls[5] = static_cast<float>(1 + i % 4);
            host.run();
        }
        done = true;
    });
    int pictures = 0;
    bool whole = true;
    while (!done && whole) {
        const auto picture = host.render(64, 64);
        whole = picture.size() == 32 && picture[0].size() == 64 && picture[0][0] == display::kBackground;
        ++pictures;
    }
    audio.join();
    EXPECT_TRUE(whole) << "picture " << pictures;
    EXPECT_GT(pictures, 0);
}

// A host without the feature still gets the picture when it asks.
TEST(Lilv, InlineDisplayWithoutQueueDraw) {
    const LilvPlugin *p = the_world().plugin(kVariants[0].uri);
    LilvInstance *instance = lilv_plugin_instantiate(p, 44100, nullptr);
    ASSERT_NE(instance, nullptr);
    const auto *d = static_cast<const LV2_Inline_Display_Interface *>(
        lilv_instance_get_extension_data(instance, TOLVANE_INLINEDISPLAY_INTERFACE));
    ASSERT_NE(d, nullptr);
    const LV2_Inline_Display_Image_Surface *s = d->render(lilv_instance_get_handle(instance), 64, 64);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 64);
    EXPECT_EQ(s->height, 32);
    EXPECT_EQ(s->stride, 64 * 4);
    lilv_instance_free(instance);
}

}  // namespace
