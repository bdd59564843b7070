// ns per sample of writebuff (the engine it chooses), of every block engine
// this CPU runs named explicitly, of the per-sample form (the kernels
// called one sample at a time), of the many-channel entry, and of the
// floor: the stage-1 recurrence alone, s = single(s + ((x - s) + 1e-9) * c),
// whose latency bounds any exact engine. Every benchmark reports its ratio
// to the floor ("x_floor").
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_common.h"
#include "engines.h"
#include "tolvane.h"

namespace {

using namespace bench;

// The floor loop over one 64k-sample block, in ns.
double time_floor_block() {
    static const std::vector<int16_t> x = make_signal(frames);
    static float s = 1e-9F;
    const auto t0 = std::chrono::steady_clock::now();
    s = floor_loop(x.data(), x.size(), s, 0.17665);
    benchmark::DoNotOptimize(s);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

namespace engines = tolvane::engines;
using engines::engine;

using block_fn = void (*)(unsigned char *, int32_t, int32_t, tolv3 *, tolv3 *, int32_t);

void run_writebuff(unsigned char *p, int32_t n, int32_t channels, tolv3 *l, tolv3 *r, int32_t order) {
    writebuff(p, n, channels, l, r, order);
}

// The machine is shared, so the clock speed drifts: every iteration also
// times one floor block (outside the measured time) and the ratio is taken
// between the sums over the same iterations.
struct floor_timer {
    double engine_ns = 0;
    double floor_ns = 0;
    int64_t iterations = 0;
};

// Every run reports the same counters (the CSV output needs them all).
void report(benchmark::State &state, const floor_timer &t, int32_t channels) {
    const double samples = static_cast<double>(t.iterations) * frames * channels;
    const double ns = t.engine_ns / samples;
    const double floor = t.floor_ns / (static_cast<double>(t.iterations) * frames);
    state.counters["ns_per_sample"] = ns;
    state.counters["ns_per_frame"] = ns * channels;
    state.counters["floor_ns"] = floor;
    state.counters["x_floor"] = ns / floor;
}

template <class Body>
void timed_loop(benchmark::State &state, floor_timer &t, Body body) {
    for (auto _ : state) {
        state.PauseTiming();
        t.floor_ns += time_floor_block();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const auto t1 = std::chrono::steady_clock::now();
        t.engine_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        ++t.iterations;
    }
}

// Arguments: order, channels, frames per call.
template <class Fn>
void engine_run(benchmark::State &state, Fn fn) {
    const auto order = static_cast<int32_t>(state.range(0));
    const auto channels = static_cast<int32_t>(state.range(1));
    const auto block = static_cast<int32_t>(state.range(2));
    auto signal = make_signal(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    auto *p = reinterpret_cast<unsigned char *>(signal.data());
    tolv3 left;
    tolv3 right;
    make_records(left, right);
    floor_timer t;
    timed_loop(state, t, [&] {
        // The equalized block is a signal too: run it again in place.
        for (int32_t f = 0; f < frames; f += block) {
            fn(p + static_cast<ptrdiff_t>(f) * channels * 2, std::min(block, frames - f), channels, &left,
               &right, order);
        }
        benchmark::ClobberMemory();
    });
    report(state, t, channels);
}

template <block_fn Fn>
void calls(benchmark::State &state) {
    engine_run(state, Fn);
}

// Interleaved files of any channel count through the many-channel entry,
// one record per channel. Arguments: order, channels, frames per call.
void channels_run(benchmark::State &state, engine e, bool chosen) {
    const auto order = static_cast<int32_t>(state.range(0));
    const auto channels = static_cast<int32_t>(state.range(1));
    const auto block = static_cast<int32_t>(state.range(2));
    auto signal = make_signal(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    auto *p = reinterpret_cast<unsigned char *>(signal.data());
    std::vector<tolv3> records(static_cast<size_t>(channels));
    for (size_t c = 0; c + 1 < records.size(); c += 2) make_records(records[c], records[c + 1]);
    if (channels % 2 == 1) {
        tolv3 spare;
        make_records(records.back(), spare);
    }
    floor_timer t;
    timed_loop(state, t, [&] {
        for (int32_t f = 0; f < frames; f += block) {
            unsigned char *at = p + static_cast<ptrdiff_t>(f) * channels * 2;
            const int32_t n = std::min(block, frames - f);
            if (chosen) {
                engines::equalize_channels(at, n, channels, records.data(), order);
            } else {
                engines::equalize_channels_on(e, at, n, channels, records.data(), order);
            }
        }
        benchmark::ClobberMemory();
    });
    report(state, t, channels);
}

void floor_recurrence(benchmark::State &state) {
    const auto x = make_signal(frames);
    float s = 1e-9F;
    floor_timer t;
    timed_loop(state, t, [&] {
        s = floor_loop(x.data(), x.size(), s, 0.17665);
        benchmark::DoNotOptimize(s);
    });
    report(state, t, 1);
}

void args_64k(benchmark::internal::Benchmark *b) {
    b->ArgNames({"order", "channels", "block"});
    for (int channels = 1; channels <= 2; ++channels) {
        for (int order = 1; order <= 4; ++order) b->Args({order, channels, frames});
    }
}

// Short calls: the pipeline fills and drains on every call.
void args_short(benchmark::internal::Benchmark *b) {
    b->ArgNames({"order", "channels", "block"});
    for (int block : {1, 2, 3, 16}) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (int order : {1, 4}) b->Args({order, channels, block});
        }
    }
}

// The block lengths of the engine choice's cases: every order at each,
// for each engine.
constexpr int kEngineBlocks[] = {frames, 4096, 256, 16};

void args_engine(benchmark::internal::Benchmark *b) {
    b->ArgNames({"order", "channels", "block"});
    for (int block : kEngineBlocks) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (int order = 1; order <= 4; ++order) b->Args({order, channels, block});
        }
    }
}

// Files of 1 to 8 channels in 4096-frame calls, as the tool makes them.
void args_channels(benchmark::internal::Benchmark *b) {
    b->ArgNames({"order", "channels", "block"});
    for (int channels = 1; channels <= 8; ++channels) {
        for (int order = 1; order <= 4; ++order) b->Args({order, channels, 4096});
    }
}

void register_engines() {
    for (engine e : engines::block_engines) {
        if (!engines::runs_here(e)) continue;
        const std::string name = engines::name(e);
        benchmark::RegisterBenchmark(
            ("engine/" + name).c_str(),
            [e](benchmark::State &state) {
                engine_run(state, [e](unsigned char *p, int32_t n, int32_t ch, tolv3 *l, tolv3 *r,
                                      int32_t order) { engines::writebuff_on(e, p, n, ch, l, r, order); });
            })
            ->Apply(args_engine)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("channels/" + name).c_str(),
                                     [e](benchmark::State &state) { channels_run(state, e, false); })
            ->Apply(args_channels)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("channels/chosen",
                                 [](benchmark::State &state) { channels_run(state, engine::kernels, true); })
        ->Apply(args_channels)
        ->Unit(benchmark::kMicrosecond);
}

// The console report, followed by the engine choice per case: the engine
// writebuff takes and the fastest engine named explicitly, each with its
// ratio to the floor, so that a case where the choice is not the fastest
// shows. With repetitions the ratio is their median: a repetition whose
// floor blocks ran in a busier moment than its engine's gives a ratio that
// is merely lucky.
class choice_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            const size_t slash = name.find('/', 7);
            const auto ratio = run.counters.find("x_floor");
            if ((!single && !median) || name.rfind("engine/", 0) != 0 || slash == std::string::npos ||
                ratio == run.counters.end()) {
                continue;
            }
            x_floor_[name.substr(slash + 1)][name.substr(7, slash - 7)] = ratio->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (x_floor_.empty()) return;
        std::printf(
            "\nengine choice per case (x floor; * where another engine is faster by more than 2 %%):\n"
            "| case | chosen | x floor | fastest | x floor | chosen / fastest "
            "|\n|---|---|---|---|---|---|\n");
        for (const auto &[args, timed] : x_floor_) {
            int order = 0;
            int channels = 0;
            int block = 0;
            if (std::sscanf(args.c_str(), "order:%d/channels:%d/block:%d", &order, &channels, &block) != 3)
                continue;
            tolv3 records[2];
            const char *chosen =
                engines::name(engines::for_call(block, channels, &records[0], &records[1], order));
            const auto best = std::min_element(
                timed.begin(), timed.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
            const auto mine = timed.find(chosen);
            if (mine == timed.end()) continue;
            const double ratio = mine->second / best->second;
            std::printf("| %s | %s | %.3f | %s | %.3f | %.3f%s |\n", args.c_str(), chosen, mine->second,
                        best->first.c_str(), best->second, ratio, ratio > 1.02 ? " *" : "");
        }
    }

private:
    // case ("order:1/channels:2/block:16") -> engine -> x floor
    std::map<std::string, std::map<std::string, double>> x_floor_;
};

// Whether the output is the console's (the choice follows it) or a file
// format, which stays as Google Benchmark writes it.
bool console_format(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_format=", 0) == 0 && arg != "--benchmark_format=console") return false;
    }
    return true;
}

}  // namespace

BENCHMARK(floor_recurrence)->Unit(benchmark::kMicrosecond);
BENCHMARK(calls<run_writebuff>)->Name("writebuff")->Apply(args_64k)->Unit(benchmark::kMicrosecond);
BENCHMARK(calls<run_per_sample>)->Name("per_sample")->Apply(args_64k)->Unit(benchmark::kMicrosecond);
BENCHMARK(calls<run_writebuff>)->Name("writebuff_short")->Apply(args_short)->Unit(benchmark::kMicrosecond);
BENCHMARK(calls<run_per_sample>)->Name("per_sample_short")->Apply(args_short)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    register_engines();
    const bool console = console_format(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (console) {
        choice_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
