// Silence after a loud burst must cost no more than ordinary audio. Filter
// state that decays into subnormal numbers would make every sample of a
// quiet stretch take a slow microcode path; the library must not hide that
// with flush-to-zero (it would change results), so this measures it.
//
// Both cases start from the state a full-scale burst leaves behind, then
// process kBlocks stereo blocks: silence, or ordinary programme material.
// Compare the per_block counters of the two cases for each order and
// setting: the silent one should be at most twice the normal one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tolvane.h"

namespace {

constexpr int32_t kFrames = 512;
constexpr int kBlocks = 512;  // about six seconds at 44.1 kHz

struct setting {
    int32_t lowcoef, highcoef, lowgain, midgain, highgain;
};

// 0: a typical three-band setting; 1: very low crossovers, so the cascades
// decay slowly through every magnitude after the burst.
const setting kSettings[] = {
    {17665, 64534, 199526, 50119, 141254},
    {100, 1000, 150000, 100000, 70000},
};

tolv3 make(const setting &s) {
    tolv3 r{};
    r.lowcoef = s.lowcoef;
    r.highcoef = s.highcoef;
    r.lowgain = s.lowgain;
    r.midgain = s.midgain;
    r.highgain = s.highgain;
    return r;
}

std::vector<int16_t> noise(size_t samples, int amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> v(samples);
    for (auto &s : v) s = static_cast<int16_t>(d(rng));
    return v;
}

// Moderate programme material: a tone plus noise around -20 dBFS.
std::vector<int16_t> programme(size_t frames) {
    auto v = noise(frames * 2, 1500, 7);
    for (size_t f = 0; f < frames; ++f) {
        const auto tone = static_cast<int>(2000.0 * std::sin(0.0712 * static_cast<double>(f)));
        v[2 * f] = static_cast<int16_t>(v[2 * f] + tone);
        v[2 * f + 1] = static_cast<int16_t>(v[2 * f + 1] - tone);
    }
    return v;
}

void after_burst(benchmark::State &state, bool silent) {
    const auto order = static_cast<int32_t>(state.range(0));
    const setting &s = kSettings[state.range(1)];
    tolv3 left = make(s);
    tolv3 right = make(s);
    reset(&left, &right);
    auto burst = noise(8192 * 2, 32767, 3);
    writebuff(burst.data(), 8192, 2, &left, &right, order);

    const std::vector<int16_t> source =
        silent ? std::vector<int16_t>(kFrames * 2, 0) : programme(static_cast<size_t>(kFrames) * kBlocks);
    std::vector<int16_t> block(kFrames * 2);
    for (auto _ : state) {
        tolv3 l = left;
        tolv3 r = right;
        for (int b = 0; b < kBlocks; ++b) {
            const int16_t *from =
                silent ? source.data() : source.data() + static_cast<size_t>(b) * kFrames * 2;
            std::memcpy(block.data(), from, block.size() * sizeof(int16_t));
            writebuff(block.data(), kFrames, 2, &l, &r, order);
            benchmark::DoNotOptimize(block.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["per_block"] = benchmark::Counter(
        kBlocks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_NormalAfterBurst(benchmark::State &state) { after_burst(state, false); }
void BM_SilenceAfterBurst(benchmark::State &state) { after_burst(state, true); }

// Reference point for what subnormal state costs on the machine at hand:
// coefficients 0 freeze every stage at a subnormal value, so each sample
// rounds subnormals to single precision. Hosts cannot reach this state
// from reset (the stages settle at 1e-9 in silence); it only shows whether
// the comparison above could see a subnormal slowdown here at all.
void BM_FrozenSubnormalState(benchmark::State &state) {
    const auto order = static_cast<int32_t>(state.range(0));
    tolv3 left = make({0, 0, 100000, 100000, 100000});
    reset(&left, &left);
    const uint32_t tiny = 0x00012345U;
    for (int i = 0; i < 4; ++i) {
        std::memcpy(&left.lowstage[i], &tiny, sizeof tiny);
        std::memcpy(&left.highstage[i], &tiny, sizeof tiny);
    }
    tolv3 right = left;
    std::vector<int16_t> block(kFrames * 2);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            std::memset(block.data(), 0, block.size() * sizeof(int16_t));
            writebuff(block.data(), kFrames, 2, &left, &right, order);
            benchmark::DoNotOptimize(block.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["per_block"] = benchmark::Counter(
        kBlocks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void orders_and_settings(benchmark::internal::Benchmark *b) {
    b->ArgNames({"order", "setting"});
    for (int setting = 0; setting < 2; ++setting) {
        for (int order = 1; order <= 4; ++order) b->Args({order, setting});
    }
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_NormalAfterBurst)->Apply(orders_and_settings);
BENCHMARK(BM_SilenceAfterBurst)->Apply(orders_and_settings);
BENCHMARK(BM_FrozenSubnormalState)->ArgName("order")->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
