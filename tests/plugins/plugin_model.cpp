/*
 * Computes the expected samples and latencies of a series of runs by pushing single frames through
 * writebuff. One state lives through all runs: begin_run compares the wanted settings with the
 * current ones and picks an order fade or a parameter ramp, then run_frame moves ramp, fade and
 * bypass on by one frame and mixes the outputs. Positions count frames from the first run, so the
 * input must hold at least as many frames as the runs add up to.
 */
#include "plugin_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "eq_core.h"
#include "tolvane.h"

namespace plugin_model {

namespace {

using tolvane::design::record_params;
using tolvane::design::settings;
namespace tp = tolvane::plugin;

record_params params_of(const tolv3 &r) { return {r.lowcoef, r.highcoef, r.lowgain, r.midgain, r.highgain}; }

struct state {
    const std::vector<int16_t> &input;
    int channels;
    double rate;
    uint32_t fade_frames;
    int64_t pos = 0;  // frames run so far
    tolv3 rec[2]{};
    settings cur{};
    bool idle = true;
    // parameter ramp
    bool ramping = false;
    uint64_t ramp_frame = 0;
    record_params from{};
    record_params to{};
    // order fade: the outgoing records and their order
    bool fading = false;
    uint32_t fade_done = 0;
    tolv3 old[2]{};
    int old_order = 0;
    // bypass
    bool enabled = true;
    // Bypass position, from 0 (equalizer) to fade_frames (delayed input).
    uint32_t dry = 0;

    // Input sample of channel c at frame f; silence before the first frame.
    [[nodiscard]] int16_t in(int64_t f, int c) const {
        return f < 0 ? int16_t{0} : input[static_cast<size_t>(f) * channels + c];
    }
    [[nodiscard]] float in_float(int64_t f, int c) const { return static_cast<float>(in(f, c)) / 32768.0F; }
    void apply(const record_params &p) {
        for (tolv3 &r : rec) tolvane::design::apply(p, r);
    }
};

// The old records and order are saved before the new design overwrites them. Going from order 2 to
// 4, stages 2 and 3 are copied from stage 1, and history[1] and [2] take the inputs 2 and 3 frames
// back; going down, neither loop runs.
void start_fade(state &m, const settings &s) {
    std::memcpy(m.old, m.rec, sizeof m.rec);
    m.old_order = m.cur.order;
    m.fading = true;
    m.fade_done = 0;
    m.ramping = false;
    m.apply(tolvane::design::design(s, m.rate));
    const int from = m.cur.order;
    for (int c = 0; c < 2; ++c) {
        tolv3 &r = m.rec[c];
        for (int i = from; i < s.order; ++i) {
            r.lowstage[i] = r.lowstage[from - 1];
            r.highstage[i] = r.highstage[from - 1];
        }
        // history[k] is the input k + 1 frames back.
        for (int k = from - 1; k < s.order - 1; ++k)
            r.history[k] = static_cast<float>(m.in(m.pos - 1 - k, c < m.channels ? c : 0));
    }
    m.cur = s;
}

void start_ramp(state &m, const settings &s) {
    m.cur = s;
    const record_params p = tolvane::design::design(s, m.rate);
    // Read from the record, not from the last target, so a change in mid-ramp carries on from the
    // values reached.
    const record_params now = params_of(m.rec[0]);
    m.ramping = false;
    if (m.idle || std::memcmp(&now, &p, sizeof p) == 0) {
        m.apply(p);
        return;
    }
    m.from = now;
    m.to = p;
    m.ramp_frame = 0;
    m.ramping = true;
}

// The settings as the plugin reads them from float controls.
settings through_float(const settings &s) {
    const auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    return {f(s.low_freq_hz), f(s.high_freq_hz), f(s.low_gain_db),
            f(s.mid_gain_db), f(s.high_gain_db), s.order};
}

void begin_run(state &m, const run &r) {
    m.enabled = r.enabled;
    // Until audio has run, bypass jumps to its end position instead of fading.
    if (m.idle) m.dry = r.enabled ? 0 : m.fade_frames;
    settings want = through_float(r.s);
    // The current order is held while a fade runs, so other changes can still ramp the incoming
    // records. A run that starts after the fade compares again and picks up the waiting order.
    if (m.fading) want.order = m.cur.order;
    if (want == m.cur) return;
    if (want.order != m.cur.order && !m.idle) {
        start_fade(m, want);
    } else {
        start_ramp(m, want);
    }
}

void ramp_frame(state &m) {
    if (!m.ramping) return;
    const uint32_t steps = tp::ramp_steps(m.rate);
    // Counted from 1, so the first sub-block already moves away from the old values.
    const uint64_t step = m.ramp_frame / tp::kRampSubBlock + 1;
    if (step >= steps) m.ramping = false;
    m.apply(tp::ramp_point(m.from, m.to, static_cast<uint32_t>(step < steps ? step : steps), steps));
    ++m.ramp_frame;
}

void run_frame(state &m, float *out) {
    ramp_frame(m);
    const int ch = m.channels;
    int16_t now[2] = {m.in(m.pos, 0), m.in(m.pos, ch - 1)};
    // Copied first because writebuff replaces the samples in place and the outgoing records need
    // the same input.
    int16_t before[2] = {now[0], now[1]};
    writebuff(now, 1, ch, &m.rec[0], &m.rec[1], m.cur.order);
    float incoming = 1;
    if (m.fading) {
        writebuff(before, 1, ch, &m.old[0], &m.old[1], m.old_order);
        ++m.fade_done;
        incoming = tp::fade_weight(m.fade_done, m.fade_frames);
    }
    if (m.enabled && m.dry > 0) --m.dry;
    if (!m.enabled && m.dry < m.fade_frames) ++m.dry;
    const float dry_weight = tp::fade_weight(m.dry, m.fade_frames);
    for (int c = 0; c < ch; ++c) {
        float wet = static_cast<float>(now[c]) / 32768.0F;
        // Matches the cascade's latency: at order 4 the dry sample is 3 frames old.
        float delayed = m.in_float(m.pos - (m.cur.order - 1), c);
        if (m.fading) {
            wet = mix(static_cast<float>(before[c]) / 32768.0F, wet, incoming);
            delayed = mix(m.in_float(m.pos - (m.old_order - 1), c), delayed, incoming);
        }
        out[c] = mix(wet, delayed, dry_weight);
    }
    // Cleared only after mixing, so the last frame still uses the full count.
    if (m.fading && m.fade_done == m.fade_frames) m.fading = false;
    ++m.pos;
}

}  // namespace

float mix(float x, float y, float t) {
    if (t == 0) return x;
    if (t == 1) return y;
    return (1 - t) * x + t * y;
}

result output(const std::vector<int16_t> &input, int channels, double rate, const std::vector<run> &runs) {
    state m{input, channels, rate, tp::fade_frames(rate)};
    // begin_run does nothing when the first run asks for the default settings, so the records must
    // hold them already.
    m.apply(tolvane::design::design(m.cur, rate));
    reset(&m.rec[0], &m.rec[1]);
    result res;
    res.samples.resize(input.size());
    for (const run &r : runs) {
        begin_run(m, r);
        res.latency.push_back(m.cur.order - 1);
        for (uint32_t i = 0; i < r.frames; ++i)
            run_frame(m, res.samples.data() + static_cast<size_t>(m.pos) * channels);
        // A run of zero frames leaves idle set, and the next change still applies at once.
        if (r.frames > 0) m.idle = false;
    }
    return res;
}

std::vector<int16_t> pcm_output(const std::vector<int16_t> &input, int channels, double rate,
                                const std::vector<run> &runs) {
    const result r = output(input, channels, rate, runs);
    std::vector<int16_t> pcm(r.samples.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        // Undoes the division by 32768 exactly, as it is a power of two: 0.5 gives 16384.
        const float v = r.samples[i] * 32768.0F;
        EXPECT_EQ(v, std::floor(v)) << "sample " << i << " is not a 16-bit value";
        pcm[i] = static_cast<int16_t>(v);
    }
    return pcm;
}

}  // namespace plugin_model
