#include "eq_core.h"

#include <cmath>
#include <cstring>

namespace tolvane::plugin {

namespace {

double clamp_value(const float *p, double lo, double hi, double fallback) {
    if (p == nullptr) return fallback;
    const double v = *p;
    if (std::isnan(v)) return fallback;
    return v < lo ? lo : (v > hi ? hi : v);
}

void write_params(eq_instance &eq) {
    const design::record_params p = design::design(eq.current, eq.rate_hz);
    for (tolv3 &r : eq.records) {
        design::apply(p, r);
    }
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
    write_params(eq);
    restart(eq);
    return true;
}

void restart(eq_instance &eq) { reset(&eq.records[0], &eq.records[1]); }

void apply_controls(eq_instance &eq, const controls &c) {
    const design::settings s = clamp_settings(c, eq.rate_hz);
    if (same(s, eq.current)) return;
    // clamp_settings always yields a valid design; the check only guards
    // against a future change there letting a bad one through.
    if (design::check(s, eq.rate_hz) != nullptr) return;
    eq.current = s;
    write_params(eq);
}

void process(eq_instance &eq, const float *const *in, float *const *out, uint32_t frames) {
    int16_t pcm[2 * kChunkFrames];
    const int channels = eq.channels;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        // Every input sample of the chunk is read before any output is
        // written, so in-place buffers are fine.
        for (int ch = 0; ch < channels; ++ch) {
            const float *src = in[ch] + done;
            for (uint32_t i = 0; i < n; ++i) pcm[i * channels + ch] = to_pcm16(src[i]);
        }
        writebuff(pcm, static_cast<int32_t>(n), channels, &eq.records[0], &eq.records[1], eq.current.order);
        for (int ch = 0; ch < channels; ++ch) {
            float *dst = out[ch] + done;
            for (uint32_t i = 0; i < n; ++i) dst[i] = from_pcm16(pcm[i * channels + ch]);
        }
        done += n;
    }
}

}  // namespace tolvane::plugin
