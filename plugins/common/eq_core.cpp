#include "eq_core.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "channels.h"

namespace tolvane::plugin {

namespace {

double clamp_value(const float *p, double lo, double hi, double fallback) {
    if (p == nullptr) return fallback;
    const double v = *p;
    if (std::isnan(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

void write_params(eq_instance &eq, const design::record_params &p) {
    for (tolv3 &r : eq.records) {
        design::apply(p, r);
    }
}

design::record_params params_of(const tolv3 &r) {
    return {r.lowcoef, r.highcoef, r.lowgain, r.midgain, r.highgain};
}

bool same(const design::record_params &a, const design::record_params &b) {
    return a.lowcoef == b.lowcoef && a.highcoef == b.highcoef && a.lowgain == b.lowgain &&
           a.midgain == b.midgain && a.highgain == b.highgain;
}

int32_t between(int32_t from, int32_t to, uint32_t step, uint32_t steps) {
    const int64_t d = static_cast<int64_t>(to) - from;
    return static_cast<int32_t>(from + d * step / static_cast<int64_t>(steps));
}

// Frames per pass through the 16-bit buffer: small enough for the stack of
// any audio thread.
constexpr uint32_t kChunkFrames = 256;

// x at t == 0, y at t == 1, exactly (whatever the other one holds), and the
// straight line between them.
float mix(float x, float y, float t) {
    if (t == 0) return x;
    if (t == 1) return y;
    return (1 - t) * x + t * y;
}

control_values read_controls(const controls &c) {
    // An unconnected control reads as NaN, which stands for its default.
    const float *const ports[] = {c.low_freq,  c.high_freq, c.low_gain, c.mid_gain,
                                  c.high_gain, c.order,     c.enabled,  c.headroom};
    control_values v{};
    for (size_t i = 0; i < sizeof ports / sizeof ports[0]; ++i) {
        const float value = ports[i] != nullptr ? *ports[i] : std::numeric_limits<float>::quiet_NaN();
        std::memcpy(&v.bits[i], &value, sizeof value);
    }
    return v;
}

bool enabled_control(const controls &c) { return c.enabled == nullptr || !(*c.enabled <= 0); }

void follow_bypass(eq_instance &eq, bool enabled) {
    eq.bypass.enabled = enabled;
    if (eq.idle) eq.bypass.dry = enabled ? 0 : eq.bypass.frames;
}

// The state of `to` stages for a record that ran `from` stages: stages the
// lower order left alone take the value of its last stage, and the history
// words it did not keep take the last inputs, as the kernel stores them.
void warm_start(tolv3 &r, const float *tail, float down, int from, int to) {
    for (int i = from; i < to; ++i) {
        r.lowstage[i] = r.lowstage[from - 1];
        r.highstage[i] = r.highstage[from - 1];
    }
    for (int k = from - 1; k < to - 1; ++k)
        r.history[k] = static_cast<float>(to_pcm16(tail[kMaxLatency - 1 - k] * down));
}

// The filter memory of a record moved to an input `ratio` times as loud:
// as if the audio so far had come in at the new headroom.
void rescale(tolv3 &r, double ratio) {
    for (int i = 0; i < kOrderMax; ++i) {
        r.lowstage[i] = static_cast<float>(r.lowstage[i] * ratio);
        r.highstage[i] = static_cast<float>(r.highstage[i] * ratio);
    }
    for (float &h : r.history) h = static_cast<float>(to_pcm16(h * ratio / 32768.0));
}

// A new headroom applies at once; while audio plays, the filter memory
// (of the outgoing cascades too) moves with it, else it would come out
// scaled by the new headroom and click.
void follow_headroom(eq_instance &eq, const headroom_scale &h) {
    if (!eq.idle && h.down != eq.headroom.down) {
        const double ratio = static_cast<double>(h.down) / eq.headroom.down;
        for (tolv3 &r : eq.records) rescale(r, ratio);
        if (eq.fade.frames > 0)
            for (tolv3 &r : eq.fade.records) rescale(r, ratio);
    }
    eq.headroom = h;
}

void start_order_fade(eq_instance &eq, const design::settings &s) {
    order_fade &f = eq.fade;
    std::memcpy(f.records, eq.records, sizeof f.records);
    f.order = eq.current.order;
    f.done = 0;
    f.frames = fade_frames(eq.rate_hz);
    // The incoming cascades take the new settings in full: the fade is the
    // ramp.
    eq.ramp = param_ramp{};
    write_params(eq, design::design(s, eq.rate_hz));
    for (int ch = 0; ch < 2; ++ch)
        warm_start(eq.records[ch], eq.tail[ch < eq.channels ? ch : 0], eq.headroom.down, f.order, s.order);
    eq.current = s;
}

// Settings of the same order (or any settings before audio has run).
void start_ramp(eq_instance &eq, const design::settings &s) {
    eq.current = s;
    const design::record_params to = design::design(s, eq.rate_hz);
    const design::record_params from = params_of(eq.records[0]);
    param_ramp &r = eq.ramp;
    r = param_ramp{};
    if (eq.idle || same(from, to)) {
        write_params(eq, to);
        return;
    }
    r.from = from;
    r.to = to;
    r.steps = ramp_steps(eq.rate_hz);
    write_params(eq, from);
}

// The largest magnitudes of a run's 16-bit samples (-32768 counts as
// 32767): an input at the 16-bit limits or an equalizer output at its clamp
// is a clip.
struct clip_scan {
    int16_t in = 0;
    int16_t out = 0;

    void add_input(int16_t peak) { in = peak > in ? peak : in; }
    void add_output(const int16_t *s, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const int m = s[i] < 0 ? (s[i] == -32768 ? 32767 : -s[i]) : s[i];
            out = static_cast<int16_t>(m > out ? m : out);
        }
    }
    [[nodiscard]] bool clipped() const { return in >= 32767 || out >= 32700; }
};

// Frames of the next pass, after moving a running ramp to its next step.
uint32_t next_pass(eq_instance &eq, uint32_t frames) {
    uint32_t n = frames < kChunkFrames ? frames : kChunkFrames;
    param_ramp &r = eq.ramp;
    if (r.left == 0 && r.step < r.steps) {
        ++r.step;
        write_params(eq, ramp_point(r.from, r.to, r.step, r.steps));
        r.left = r.step < r.steps ? kRampSubBlock : 0;
    }
    if (r.left > 0 && n > r.left) n = r.left;
    return n;
}

// Keeps the last inputs of a pass of n frames; before its outputs are
// written, since they may overwrite the inputs.
void keep_tail(eq_instance &eq, const float *const *in, uint32_t n) {
    // A few floats each: plain loops, not calls of memmove.
    for (int ch = 0; ch < eq.channels; ++ch) {
        float *t = eq.tail[ch];
        const float *src = in[ch];
        if (n >= kMaxLatency) {
            for (int k = 0; k < kMaxLatency; ++k) t[k] = src[n - kMaxLatency + k];
            continue;
        }
        for (uint32_t k = 0; k + n < kMaxLatency; ++k) t[k] = t[k + n];
        for (uint32_t k = 0; k < n; ++k) t[kMaxLatency - n + k] = src[k];
    }
}

// The input of each channel, preceded by the tail: dry[ch][kMaxLatency + i
// - latency] is the input of frame i delayed by `latency` frames.
struct dry_input {
    float frames[2][kMaxLatency + kChunkFrames];
};

// One pass while something fades or the equalizer is bypassed: both sets of
// cascades during an order fade, the delayed input during bypass, mixed
// frame by frame.
void run_mixed(eq_instance &eq, const float *const *in, float *const *out, int16_t *pcm, uint32_t n,
               int16_t input, clip_scan &scan) {
    const int channels = eq.channels == 2 ? 2 : 1;
    dry_input dry;
    for (int ch = 0; ch < channels; ++ch) {
        std::memcpy(dry.frames[ch], eq.tail[ch], sizeof eq.tail[ch]);
        std::memcpy(dry.frames[ch] + kMaxLatency, in[ch], n * sizeof(float));
    }
    order_fade &f = eq.fade;
    const bool fading = f.frames > 0;
    int16_t outgoing[2 * kChunkFrames] = {};
    if (fading) {
        std::memcpy(outgoing, pcm, static_cast<size_t>(n) * channels * sizeof *pcm);
        pcm::run_pcm16(outgoing, n, channels, f.records, f.order);
    }
    pcm::run_pcm16(pcm, n, channels, eq.records, eq.current.order);
    bypass_fade &b = eq.bypass;
    // Clipping counts while the equalizer is heard, the outgoing cascades'
    // too.
    if (b.enabled || b.dry < b.frames) {
        const size_t samples = static_cast<size_t>(n) * channels;
        if (fading) scan.add_output(outgoing, samples);
        scan.add_output(pcm, samples);
        scan.add_input(input);
    }
    const float up = eq.headroom.up;
    const uint32_t lag = kMaxLatency - latency(eq);
    const uint32_t old_lag = kMaxLatency - (f.order - 1);
    for (uint32_t i = 0; i < n; ++i) {
        float incoming = 1;
        if (fading) {
            f.done += f.done < f.frames ? 1 : 0;
            incoming = fade_weight(f.done, f.frames);
        }
        if (b.enabled && b.dry > 0) --b.dry;
        if (!b.enabled && b.dry < b.frames) ++b.dry;
        const float dry_weight = fade_weight(b.dry, b.frames);
        for (int ch = 0; ch < channels; ++ch) {
            const size_t k = i * channels + ch;
            // x 1 is exact: without headroom these are the 16-bit samples.
            float wet = from_pcm16(pcm[k]) * up;
            float delayed = dry.frames[ch][i + lag];
            if (fading) {
                wet = mix(from_pcm16(outgoing[k]) * up, wet, incoming);
                delayed = mix(dry.frames[ch][i + old_lag], delayed, incoming);
            }
            out[ch][i] = mix(wet, delayed, dry_weight);
        }
    }
    if (fading && f.done == f.frames) f.frames = 0;
    for (int ch = 0; ch < channels; ++ch) std::memcpy(eq.tail[ch], dry.frames[ch] + n, sizeof eq.tail[ch]);
}

}  // namespace

headroom_scale headroom_of(const controls &c) {
    const double db = clamp_value(c.headroom, kHeadroomMin, kHeadroomMax, kHeadroomDefault);
    if (db == 0) return {};
    const double down = std::pow(10.0, -db / 20.0);
    return {static_cast<float>(down), static_cast<float>(1.0 / down)};
}

uint32_t ramp_steps(double rate_hz) {
    const double steps = std::ceil(rate_hz * kRampSeconds / kRampSubBlock);
    return steps < 1 ? 1 : static_cast<uint32_t>(steps);
}

uint32_t fade_frames(double rate_hz) { return ramp_steps(rate_hz) * kRampSubBlock; }

design::record_params ramp_point(const design::record_params &from, const design::record_params &to,
                                 uint32_t step, uint32_t steps) {
    return {between(from.lowcoef, to.lowcoef, step, steps), between(from.highcoef, to.highcoef, step, steps),
            between(from.lowgain, to.lowgain, step, steps), between(from.midgain, to.midgain, step, steps),
            between(from.highgain, to.highgain, step, steps)};
}

design::settings clamp_settings(const controls &c, double rate_hz) {
    design::settings s;
    s.low_freq_hz = clamp_value(c.low_freq, kLowFreqMin, kLowFreqMax, kLowFreqDefault);
    s.high_freq_hz = clamp_value(c.high_freq, kLv2HighFreqMin, kHighFreqMax, kHighFreqDefault);
    s.low_gain_db = clamp_value(c.low_gain, kGainMin, kGainMax, kGainDefault);
    s.mid_gain_db = clamp_value(c.mid_gain, kGainMin, kGainMax, kGainDefault);
    s.high_gain_db = clamp_value(c.high_gain, kGainMin, kGainMax, kGainDefault);
    s.order = static_cast<int>(std::lround(clamp_value(c.order, kOrderMin, kOrderMax, kOrderDefault)));

    // The design needs 0 < low < high < rate / 2. A crossover the rate cannot
    // carry moves just below Nyquist; a low crossover at or above the high
    // one moves just below it, which leaves an (almost) empty mid band.
    const double top = 0.49 * rate_hz;
    if (s.high_freq_hz > top) s.high_freq_hz = top;
    if (s.low_freq_hz > top) s.low_freq_hz = top;
    if (!(s.low_freq_hz < s.high_freq_hz)) s.low_freq_hz = 0.99 * s.high_freq_hz;
    return s;
}

bool init(eq_instance &eq, double rate_hz, int channels) {
    if (!(rate_hz >= 1.0 && rate_hz < 1e7) || (channels != 1 && channels != 2)) return false;
    eq.rate_hz = rate_hz;
    eq.channels = channels;
    std::memset(eq.records, 0, sizeof eq.records);
    eq.current = clamp_settings(controls{}, rate_hz);
    if (design::check(eq.current, rate_hz) != nullptr) return false;
    eq.ramp = param_ramp{};
    eq.fade = order_fade{};
    eq.bypass = bypass_fade{true, 0, fade_frames(rate_hz)};
    write_params(eq, design::design(eq.current, rate_hz));
    restart(eq);
    return true;
}

void restart(eq_instance &eq) {
    // A ramp or fade that has not finished has nothing left to smooth.
    if (eq.ramp.step < eq.ramp.steps) write_params(eq, eq.ramp.to);
    eq.ramp = param_ramp{};
    eq.fade.frames = 0;
    eq.bypass.dry = eq.bypass.enabled ? 0 : eq.bypass.frames;
    std::memset(eq.tail, 0, sizeof eq.tail);
    reset(&eq.records[0], &eq.records[1]);
    eq.idle = true;
    eq.settled = false;
}

void apply_controls(eq_instance &eq, const controls &c) {
    // Most runs find the controls as the last one left them: nothing to do,
    // unless an order was left waiting for a fade.
    const control_values now = read_controls(c);
    if (eq.settled && std::memcmp(&now, &eq.seen, sizeof now) == 0) return;
    eq.seen = now;
    eq.settled = eq.fade.frames == 0;
    follow_bypass(eq, enabled_control(c));
    follow_headroom(eq, headroom_of(c));
    design::settings s = clamp_settings(c, eq.rate_hz);
    if (eq.fade.frames > 0) s.order = eq.current.order;
    if (s == eq.current) return;
    // clamp_settings always yields a valid design; the check only guards
    // against a future change there letting a bad one through.
    if (design::check(s, eq.rate_hz) != nullptr) return;
    if (s.order != eq.current.order && !eq.idle) {
        start_order_fade(eq, s);
    } else {
        start_ramp(eq, s);
    }
}

void process(eq_instance &eq, const float *const *in, float *const *out, uint32_t frames) {
    int16_t pcm[2 * kChunkFrames];
    const int channels = eq.channels;
    clip_scan scan;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = next_pass(eq, frames - done);
        const float *src[2] = {in[0] + done, in[channels - 1] + done};
        float *dst[2] = {out[0] + done, out[channels - 1] + done};
        // Every input sample of the pass is read before any output is
        // written, so in-place buffers are fine.
        const headroom_scale h = eq.headroom;
        int16_t input = 0;
        pcm::planes_to_pcm16(src, 0, channels, n, pcm, h.down, input);
        if (eq.fade.frames == 0 && eq.bypass.enabled && eq.bypass.dry == 0) {
            scan.add_input(input);
            keep_tail(eq, src, n);
            pcm::run_pcm16(pcm, n, channels, eq.records, eq.current.order);
            pcm::pcm16_to_planes(pcm, channels, n, dst, 0, h.up, scan.out);
        } else {
            run_mixed(eq, src, dst, pcm, n, input, scan);
        }
        if (eq.ramp.left > 0) eq.ramp.left -= n;
        done += n;
    }
    if (frames > 0) eq.idle = false;
    if (scan.clipped()) eq.clipped = true;
}

}  // namespace tolvane::plugin
