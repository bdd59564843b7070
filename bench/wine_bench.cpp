// A self-timed version of the benchmark for targets without Google
// Benchmark (the 32-bit Windows build, run under Wine). It prints the same
// figures: ns per sample of writebuff, of the per-sample form and of the
// floor loop, and the ratios to the floor, each the median of 5 repetitions.
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "kernels.h"
#include "tolvane.h"

namespace {

constexpr int32_t frames = 65536;
constexpr int repetitions = 5;

std::vector<int16_t> make_signal(size_t samples) {
    std::mt19937 rng(7);
    std::vector<int16_t> v(samples);
    for (auto &s : v) s = static_cast<int16_t>(static_cast<int>(rng() % 40000) - 20000);
    return v;
}

void make_records(tolv3 &left, tolv3 &right) {
    std::memset(&left, 0, sizeof left);
    left.lowcoef = 17665;
    left.highcoef = 64534;
    left.lowgain = 199526;
    left.midgain = 50119;
    left.highgain = 141254;
    right = left;
    right.lowcoef = 20000;
    reset(&left, &right);
}

volatile float g_sink;

__attribute__((noinline)) float floor_loop(const int16_t *x, size_t n, float s, double c) {
    const __m128d cv = _mm_set_sd(c);
    const __m128d eps = _mm_set_sd(1e-9);
    __m128 sf = _mm_set_ss(s);
    for (size_t i = 0; i < n; ++i) {
        const __m128d xv = _mm_set_sd(x[i]);
        const __m128d sd = _mm_cvtss_sd(_mm_setzero_pd(), sf);
        const __m128d t = _mm_mul_sd(_mm_add_sd(_mm_sub_sd(xv, sd), eps), cv);
        sf = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_add_sd(sd, t));
    }
    return _mm_cvtss_f32(sf);
}

template <int16_t (*Kernel)(tolv3 *, int16_t)>
void per_sample(unsigned char *p, int32_t n, int32_t channels, tolv3 *left, tolv3 *right) {
    for (int32_t f = 0; f < n; ++f) {
        for (int32_t ch = 0; ch < channels; ++ch, p += 2) {
            int16_t s = 0;
            std::memcpy(&s, p, 2);
            s = Kernel(ch == 0 ? left : right, s);
            std::memcpy(p, &s, 2);
        }
    }
}

void run_per_sample(unsigned char *p, int32_t n, int32_t channels, tolv3 *l, tolv3 *r, int32_t order) {
    switch (order) {
        case 1: per_sample<tolvcalcul1>(p, n, channels, l, r); break;
        case 2: per_sample<tolvcalcul2>(p, n, channels, l, r); break;
        case 3: per_sample<tolvcalcul3>(p, n, channels, l, r); break;
        default: per_sample<tolvcalcul4>(p, n, channels, l, r); break;
    }
}

// Median over the repetitions of the mean ns per sample of `body`, each
// repetition running it for about 0.2 s.
template <class F>
double median_ns(F body, double samples_per_call) {
    using clock = std::chrono::steady_clock;
    double reps[repetitions];
    for (double &rep : reps) {
        long calls = 0;
        const auto t0 = clock::now();
        auto t1 = t0;
        do {
            body();
            ++calls;
            t1 = clock::now();
        } while (t1 - t0 < std::chrono::milliseconds(200));
        rep = std::chrono::duration<double, std::nano>(t1 - t0).count() /
              (static_cast<double>(calls) * samples_per_call);
    }
    std::sort(reps, reps + repetitions);
    return reps[repetitions / 2];
}

double floor_ns() {
    static const std::vector<int16_t> x = make_signal(frames);
    float s = 1e-9F;
    const double ns = median_ns([&] { s = floor_loop(x.data(), x.size(), s, 0.17665); }, frames);
    g_sink = s;
    return ns;
}

double engine_ns(bool block_engine, int32_t order, int32_t channels) {
    auto signal = make_signal(static_cast<size_t>(frames) * channels);
    auto *p = reinterpret_cast<unsigned char *>(signal.data());
    tolv3 left;
    tolv3 right;
    make_records(left, right);
    return median_ns(
        [&] {
            if (block_engine) {
                writebuff(p, frames, channels, &left, &right, order);
            } else {
                run_per_sample(p, frames, channels, &left, &right, order);
            }
        },
        static_cast<double>(frames) * channels);
}

}  // namespace

int main() {
    const double f = floor_ns();
    std::printf("floor: %.2f ns/sample (median of %d)\n\n", f, repetitions);
    std::printf("order channels  writebuff ns  x floor  per-sample ns  x floor\n");
    for (int32_t channels = 1; channels <= 2; ++channels) {
        for (int32_t order = 1; order <= 4; ++order) {
            const double w = engine_ns(true, order, channels);
            const double k = engine_ns(false, order, channels);
            std::printf("%5d %8d %13.2f %8.2f %14.2f %8.2f\n", order, channels, w, w / f, k, k / f);
        }
    }
    return 0;
}
