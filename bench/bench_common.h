// Setup shared by the benchmarks: the signal, the records, the floor loop
// and the per-sample form of writebuff.
#ifndef TOLVANE_BENCH_COMMON_H
#define TOLVANE_BENCH_COMMON_H

#include <emmintrin.h>

#include <cstring>
#include <random>
#include <vector>

#include "kernels.h"
#include "tolvane.h"

namespace bench {

constexpr int32_t frames = 65536;

inline std::vector<int16_t> make_signal(size_t samples) {
    std::mt19937 rng(7);
    std::vector<int16_t> v(samples);
    for (auto &s : v) s = static_cast<int16_t>(static_cast<int>(rng() % 40000) - 20000);
    return v;
}

inline void make_records(tolv3 &left, tolv3 &right) {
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

// The stage-1 recurrence alone: the latency that bounds any exact engine.
__attribute__((noinline)) inline float floor_loop(const int16_t *x, size_t n, float s, double c) {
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

// Out of line, so that on short blocks it pays a call per block as writebuff does.
__attribute__((noinline)) inline void run_per_sample(unsigned char *p, int32_t n, int32_t channels, tolv3 *l,
                                                     tolv3 *r, int32_t order) {
    switch (order) {
        case 1: per_sample<tolvcalcul1>(p, n, channels, l, r); break;
        case 2: per_sample<tolvcalcul2>(p, n, channels, l, r); break;
        case 3: per_sample<tolvcalcul3>(p, n, channels, l, r); break;
        default: per_sample<tolvcalcul4>(p, n, channels, l, r); break;
    }
}

}  // namespace bench

#endif
