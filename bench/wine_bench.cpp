// A self-timed version of the benchmark for targets without Google
// Benchmark (the Windows builds, run under Wine). It prints the same
// figures: ns per sample of writebuff, of the per-sample form, of every
// block engine this CPU runs and of the floor loop, and the ratios to the
// floor, each the median of 5 repetitions.
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_common.h"
#include "engines.h"
#include "tolvane.h"

#ifdef _WIN32
#  include <windows.h>
#endif

namespace {

using namespace bench;

constexpr int repetitions = 5;

volatile float g_sink;

// writebuff as linked in, or as exported by a DLL named on the command line.
using writebuff_fn = int32_t(TOLVANE_CALL *)(void *, int32_t, int32_t, tolv3 *, tolv3 *, int32_t);
writebuff_fn g_writebuff = writebuff;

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

namespace engines = tolvane::engines;

// ns per sample of writebuff as loaded (`chosen`), of block engine e named
// explicitly, or of the per-sample form (e kernels), in calls of `block`
// frames.
double engine_ns(bool chosen, engines::engine e, int32_t order, int32_t channels, int32_t block) {
    auto signal = make_signal(static_cast<size_t>(frames) * channels);
    auto *p = reinterpret_cast<unsigned char *>(signal.data());
    tolv3 left;
    tolv3 right;
    make_records(left, right);
    return median_ns(
        [&] {
            for (int32_t f = 0; f < frames; f += block) {
                unsigned char *at = p + static_cast<ptrdiff_t>(f) * channels * 2;
                const int32_t n = std::min(block, frames - f);
                if (chosen) {
                    g_writebuff(at, n, channels, &left, &right, order);
                } else if (e == engines::engine::kernels) {
                    run_per_sample(at, n, channels, &left, &right, order);
                } else {
                    engines::writebuff_on(e, at, n, channels, &left, &right, order);
                }
            }
        },
        static_cast<double>(frames) * channels);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
#ifdef _WIN32
        HMODULE dll = LoadLibraryA(argv[1]);
        g_writebuff = dll ? reinterpret_cast<writebuff_fn>(GetProcAddress(dll, "writebuff")) : nullptr;
#else
        g_writebuff = nullptr;
#endif
        if (g_writebuff == nullptr) {
            (void)std::fprintf(stderr, "cannot load writebuff from %s\n", argv[1]);
            return 1;
        }
        std::printf("writebuff from %s\n", argv[1]);
    }
    const double f = floor_ns();
    std::printf("floor: %.2f ns/sample (median of %d)\n\n", f, repetitions);
    std::printf("order channels  writebuff ns  x floor  per-sample ns  x floor\n");
    for (int32_t channels = 1; channels <= 2; ++channels) {
        for (int32_t order = 1; order <= 4; ++order) {
            const double w = engine_ns(true, engines::engine::kernels, order, channels, frames);
            const double k = engine_ns(false, engines::engine::kernels, order, channels, frames);
            std::printf("%5d %8d %13.2f %8.2f %14.2f %8.2f\n", order, channels, w, w / f, k, k / f);
        }
    }
    if (argc > 1) return 0;
    // The engines as linked in, named explicitly: 64k- and 16-frame calls.
    std::printf("\nengine    order channels  64k ns  x floor  16-frame ns  x floor\n");
    for (engines::engine e : engines::block_engines) {
        if (!engines::runs_here(e)) continue;
        for (int32_t channels = 1; channels <= 2; ++channels) {
            for (int32_t order = 1; order <= 4; ++order) {
                const double l = engine_ns(false, e, order, channels, frames);
                const double s = engine_ns(false, e, order, channels, 16);
                std::printf("%-8s %6d %8d %7.2f %8.2f %12.2f %8.2f\n", engines::name(e), order, channels, l,
                            l / f, s, s / f);
            }
        }
    }
    return 0;
}
