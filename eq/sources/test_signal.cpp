/*
 * Synthesizes noise or a sine sweep as interleaved 16-bit samples and serves it through the source
 * interface. make_generator fixes the total length and the seed. Each read hands the same
 * generator to generate, which carries on from its position and advances it, so blocks of any size
 * join without a seam.
 */
#include "test_signal.h"

#include <algorithm>
#include <cmath>

#include "kinds.h"

namespace tolvane::cli {

namespace {

constexpr double kPi = 3.14159265358979323846;

// xorshift64*: fast, and the same noise on every platform.
uint64_t next_random(uint64_t &state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
}

}  // namespace

generator make_generator(signal_kind kind, int rate, int channels, double seconds) {
    generator g;
    g.kind = kind;
    g.rate = rate;
    g.channels = channels;
    g.frames = static_cast<int64_t>(std::llround(seconds * rate));
    // Must not be zero: the xorshift steps map zero to zero, which would turn the noise into
    // silence.
    g.noise_state = 0x9E3779B97F4A7C15ULL;
    return g;
}

long generate(generator &g, int16_t *out, long frames) {
    // Clamped to what is left, so the last block may be short and later calls return 0.
    const long n = static_cast<long>(std::min<int64_t>(frames, g.frames - g.position));
    if (g.kind == signal_kind::noise) {
        // Uniform white noise at -12 dBFS peak, independent per channel.
        for (long i = 0; i < n * g.channels; ++i) {
            const auto r = static_cast<int32_t>(next_random(g.noise_state) >> 32);
            out[i] = static_cast<int16_t>(r / (1 << 18));  // +-8192
        }
    } else {
        // Exponential sweep from 20 Hz to 20 kHz (or 0.45 of the rate) at
        // -6 dBFS, the same in every channel.
        const double f0 = 20.0;
        // Stays below half the rate: at 8000 Hz the sweep ends at 3600 Hz.
        const double f1 = std::min(20000.0, 0.45 * g.rate);
        const double length = static_cast<double>(std::max<int64_t>(g.frames, 1)) / g.rate;
        const double k = std::log(f1 / f0);
        for (long i = 0; i < n; ++i) {
            const double t = static_cast<double>(g.position + i) / g.rate;
            // The integral of the frequency f0 * exp(t / length * k), which rises by equal ratios
            // in equal times: 20 Hz to 20 kHz passes about 632 Hz halfway. Taking t from the
            // absolute position keeps the phase continuous across calls.
            const double phase = 2.0 * kPi * f0 * length / k * (std::exp(t / length * k) - 1.0);
            const auto v = static_cast<int16_t>(std::lrint(16384.0 * std::sin(phase)));
            for (int c = 0; c < g.channels; ++c) out[i * g.channels + c] = v;
        }
    }
    g.position += n;
    return n;
}

namespace {

class test_signal final : public source {
public:
    explicit test_signal(const source_request &r)
        : gen_(make_generator(r.generate, r.rate, r.channels, r.seconds)) {
        info_.name = "test signal";
        info_.rate = r.rate;
        info_.channels = r.channels;
        info_.frames = gen_.frames;
    }
    [[nodiscard]] const stream_info &info() const override { return info_; }
    long read(int16_t *out, long frames, decoded &as, std::string & /*error*/) override {
        as = decoded{};
        return generate(gen_, out, frames);
    }
    source_end finish() override { return {}; }
    [[nodiscard]] bool is_file(const std::string & /*path*/) const override { return false; }

private:
    generator gen_;
    stream_info info_;
};

}  // namespace

std::unique_ptr<source> open_test_signal(const source_request &request) {
    return std::make_unique<test_signal>(request);
}

}  // namespace tolvane::cli
