// What the JavaScript package (js/lib/core.js) calls in the WebAssembly
// module besides writebuff and reset: plain functions over numbers and
// addresses in the module's memory. The settings, the design, the channel
// handling and the sample conversion are the ones the other hosts use, so
// the package gives their numbers and messages.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "channels.h"
#include "design.h"
#include "frequency_response.h"
#include "levels.h"
#include "plugin_instance.h"
#include "port_ranges.h"
#include "rate_fit.h"
#include "tolvane.h"

namespace {

namespace design = tolvane::design;
namespace plugin = tolvane::plugin;

// The six settings as the package passes them, in this order.
enum setting : int { low_freq, high_freq, low_gain, mid_gain, high_gain, order, setting_count };

// Bits of `typed` in tvjs_prepare: the crossovers the caller gave.
constexpr int kTypedLowFreq = 1;
constexpr int kTypedHighFreq = 2;

// The module runs on one thread; these hold the last call's texts.
std::string last_note;   // NOLINT(cert-err58-cpp): empty strings do not throw
std::string last_error;  // NOLINT(cert-err58-cpp)

design::settings settings_of(const double *s) {
    design::settings out;
    out.low_freq_hz = s[low_freq];
    out.high_freq_hz = s[high_freq];
    out.low_gain_db = s[low_gain];
    out.mid_gain_db = s[mid_gain];
    out.high_gain_db = s[high_gain];
    out.order = static_cast<int>(s[order]);
    return out;
}

void store_settings(const design::settings &in, double *s) {
    s[low_freq] = in.low_freq_hz;
    s[high_freq] = in.high_freq_hz;
    s[low_gain] = in.low_gain_db;
    s[mid_gain] = in.mid_gain_db;
    s[high_gain] = in.high_gain_db;
    s[order] = in.order;
}

void store_params(const design::record_params &p, int32_t *out) {
    out[0] = p.lowcoef;
    out[1] = p.highcoef;
    out[2] = p.lowgain;
    out[3] = p.midgain;
    out[4] = p.highgain;
}

design::record_params params_of(const int32_t *p) { return {p[0], p[1], p[2], p[3], p[4]}; }

// The host layer's scratch buffer for `channels` channels.
struct scratch_buffers {
    std::vector<int16_t> pcm;
    int16_t *pcm_for(int channels) {
        pcm.resize(tolvane::pcm::kFloatChunkFrames * static_cast<size_t>(channels));
        return pcm.data();
    }
};

}  // namespace

extern "C" {

void *tvjs_alloc(size_t bytes) { return std::malloc(bytes); }
void tvjs_free(void *p) { std::free(p); }

const char *tvjs_version() { return TOLVANE_VERSION_STRING; }

// The default of setting `which` (0..5, in the order of enum setting).
double tvjs_default_setting(int which) {
    double s[setting_count];
    store_settings(design::settings{}, s);
    return which >= 0 && which < setting_count ? s[which] : std::nan("");
}
const char *tvjs_note() { return last_note.c_str(); }
const char *tvjs_error() { return last_error.c_str(); }

// Fits settings[6] to `rate` as the command-line tool and the plugins do (a
// default crossover the rate cannot carry moves below half of it; `typed`
// says which crossovers the caller gave) and designs the record values
// into params[5]. With total_levels the three gains are levels of the
// total response at the band centres and the band gains are solved for
// them; solved[13] then receives the gain factors, the frequencies, the
// levels asked and the levels reached (three each) and 1 when every level
// was reached. settings[] is rewritten with the fitted values. Returns 0,
// or 1 with tvjs_error() saying why; tvjs_note() says what moved.
int tvjs_prepare(double rate, double *settings, int typed, int total_levels, int32_t *params,
                 double *solved) {
    last_note.clear();
    last_error.clear();
    design::settings s = settings_of(settings);
    design::typed_settings given;
    given.low_freq = (typed & kTypedLowFreq) != 0;
    given.high_freq = (typed & kTypedHighFreq) != 0;
    if (!design::fit_to_rate(s, given, rate, last_note, last_error)) return 1;
    store_settings(s, settings);
    if (!total_levels) {
        store_params(design::design(s, rate), params);
        return 0;
    }
    const design::solved_levels levels = design::solve_levels(s, rate);
    store_params(levels.record, params);
    for (int i = 0; i < 3; ++i) {
        solved[i] = levels.gain[i];
        solved[3 + i] = levels.freq_hz[i];
        solved[6 + i] = levels.target_db[i];
        solved[9 + i] = levels.reached_db[i];
    }
    solved[12] = levels.ok ? 1 : 0;
    return 0;
}

// Levels in dB at `count` frequencies of the record values params[5] with
// `order` stages: each band with its gain and the total, four values per
// frequency into out.
void tvjs_response(const int32_t *params, int order, double rate, const double *freq_hz, int count,
                   double *out) {
    const design::record_params p = params_of(params);
    for (int i = 0; i < count; ++i) {
        const design::response_point r = design::response_at(p, order, freq_hz[i], rate);
        out[4 * i] = r.low_db;
        out[4 * i + 1] = r.mid_db;
        out[4 * i + 2] = r.high_db;
        out[4 * i + 3] = r.total_db;
    }
}

// Equalizes `frames` interleaved frames of `channels` channels in place
// with one record per channel: type 0 int16, 1 float32, 2 float64 (floats
// go to 16 bits and back as in the plugins).
void tvjs_process(tolv3 *records, int channels, int order, void *data, int type, int32_t frames) {
    if (frames <= 0 || channels < 1) return;
    static scratch_buffers scratch;
    const auto n = static_cast<size_t>(frames);
    namespace pcm = tolvane::pcm;
    switch (type) {
        case 0: pcm::run_pcm16(static_cast<int16_t *>(data), n, channels, records, order); break;
        case 1:
            pcm::run_float(static_cast<float *>(data), n, channels, records, order,
                           scratch.pcm_for(channels));
            break;
        case 2:
            pcm::run_float(static_cast<double *>(data), n, channels, records, order,
                           scratch.pcm_for(channels));
            break;
        default: break;
    }
}

// The plugins' instance, for the AudioWorklet processor: ports as in
// plugins/common/eq_core.h.
void *tvjs_plugin_create(double rate, int channels) { return plugin::create(rate, channels); }
void tvjs_plugin_destroy(void *p) { plugin::destroy(static_cast<plugin::plugin_instance *>(p)); }
void tvjs_plugin_connect(void *p, int port, void *data) {
    // The LADSPA plugin's port numbers: no bypass port.
    plugin::connect_port(*static_cast<plugin::plugin_instance *>(p), static_cast<uint64_t>(port), data,
                         false);
}
void tvjs_plugin_activate(void *p) { plugin::activate(*static_cast<plugin::plugin_instance *>(p)); }
void tvjs_plugin_run(void *p, int frames) {
    plugin::run(*static_cast<plugin::plugin_instance *>(p), static_cast<uint64_t>(frames));
}

// Range of control `port` (0..5): which 0 the lowest value, 1 the highest,
// 2 the default.
double tvjs_control_range(int port, int which) {
    static const double ranges[][3] = {
        {plugin::kLowFreqMin, plugin::kLowFreqMax, plugin::kLowFreqDefault},
        {plugin::kHighFreqMin, plugin::kHighFreqMax, plugin::kHighFreqDefault},
        {plugin::kGainMin, plugin::kGainMax, plugin::kGainDefault},
        {plugin::kGainMin, plugin::kGainMax, plugin::kGainDefault},
        {plugin::kGainMin, plugin::kGainMax, plugin::kGainDefault},
        {plugin::kOrderMin, plugin::kOrderMax, plugin::kOrderDefault},
    };
    if (port < 0 || port >= setting_count || which < 0 || which > 2) return std::nan("");
    return ranges[port][which];
}

}  // extern "C"
