#include "eq_core.h"

#include <cmath>
#include <cstring>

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

bool same(const design::settings &a, const design::settings &b) {
    return a.low_freq_hz == b.low_freq_hz && a.high_freq_hz == b.high_freq_hz &&
           a.low_gain_db == b.low_gain_db && a.mid_gain_db == b.mid_gain_db &&
           a.high_gain_db == b.high_gain_db && a.order == b.order;
}

// Frames per pass through the 16-bit buffer: small enough for the stack of
// any audio thread.
constexpr uint32_t kChunkFrames = 256;

}  // namespace

uint32_t ramp_steps(double rate_hz) {
    const double steps = std::ceil(rate_hz * kRampSeconds / kRampSubBlock);
    return steps < 1 ? 1 : static_cast<uint32_t>(steps);
}

design::record_params ramp_point(const design::record_params &from, const design::record_params &to,
                                 uint32_t step, uint32_t steps) {
    return {between(from.lowcoef, to.lowcoef, step, steps), between(from.highcoef, to.highcoef, step, steps),
            between(from.lowgain, to.lowgain, step, steps), between(from.midgain, to.midgain, step, steps),
            between(from.highgain, to.highgain, step, steps)};
}

design::settings clamp_settings(const controls &c, double rate_hz) {
    design::settings s;
    s.low_freq_hz = clamp_value(c.low_freq, kLowFreqMin, kLowFreqMax, kLowFreqDefault);
    s.high_freq_hz = clamp_value(c.high_freq, kHighFreqMin, kHighFreqMax, kHighFreqDefault);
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
    write_params(eq, design::design(eq.current, rate_hz));
    restart(eq);
    return true;
}

void restart(eq_instance &eq) {
    // A ramp that has not finished has nothing left to smooth.
    if (eq.ramp.step < eq.ramp.steps) write_params(eq, eq.ramp.to);
    eq.ramp = param_ramp{};
    reset(&eq.records[0], &eq.records[1]);
    eq.idle = true;
}

void apply_controls(eq_instance &eq, const controls &c) {
    const design::settings s = clamp_settings(c, eq.rate_hz);
    if (same(s, eq.current)) return;
    // clamp_settings always yields a valid design; the check only guards
    // against a future change there letting a bad one through.
    if (design::check(s, eq.rate_hz) != nullptr) return;
    const bool new_order = s.order != eq.current.order;
    eq.current = s;
    const design::record_params to = design::design(s, eq.rate_hz);
    design::record_params from = params_of(eq.records[0]);
    if (new_order) {
        from.lowcoef = to.lowcoef;
        from.highcoef = to.highcoef;
    }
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

void process(eq_instance &eq, const float *const *in, float *const *out, uint32_t frames) {
    int16_t pcm[2 * kChunkFrames];
    const int channels = eq.channels;
    for (uint32_t done = 0; done < frames;) {
        uint32_t n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        param_ramp &r = eq.ramp;
        if (r.left == 0 && r.step < r.steps) {
            ++r.step;
            write_params(eq, ramp_point(r.from, r.to, r.step, r.steps));
            r.left = r.step < r.steps ? kRampSubBlock : 0;
        }
        if (r.left > 0 && n > r.left) n = r.left;
        // Every input sample of the chunk is read before any output is
        // written, so in-place buffers are fine.
        host::planes_to_pcm16(in, done, channels, n, pcm);
        host::run_pcm16(pcm, n, channels, eq.records, eq.current.order, nullptr);
        host::pcm16_to_planes(pcm, channels, n, out, done);
        if (r.left > 0) r.left -= n;
        done += n;
    }
    if (frames > 0) eq.idle = false;
}

}  // namespace tolvane::plugin
