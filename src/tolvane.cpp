// The equalizer engine: per-sample band-split kernels, the buffer driver,
// reset, and the module shell.
#include "tolvane.h"

#include <cstring>

#include "block.h"
#include "kernels.h"
#include "simd.h"

#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#  error "tolvane must not be built with fast-math: its results are specified to the bit"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#  error "tolvane needs true single and double arithmetic: on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

namespace {

// Rounds to single precision in the current rounding mode. On x86 this is
// an explicit cvtsd2ss: the optimizer has been seen to drop a plain
// double -> float -> double round trip when it vectorizes.
inline float to_single(double v) noexcept {
#ifdef TOLVANE_SSE2
    return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v)));
#else
    return static_cast<float>(v);
#endif
}

// A scaled coefficient as the single-precision smoothing factor.
inline double coefficient(int32_t scaled) noexcept {
    return to_single(static_cast<double>(scaled) / 100000.0);
}

inline double gain(int32_t scaled) noexcept { return static_cast<double>(scaled) / 100000.0; }

// Advances an order-N cascade by one input; returns the last stage's output.
// Only stage 1 carries the 1e-9 term.
template <int N>
inline double cascade(float *stage, double x, double c) noexcept {
    const double first = stage[0];
    stage[0] = to_single(first + ((x - first) + 1e-9) * c);
    double prev = stage[0];
    for (int i = 1; i < N; ++i) {
        const double s = stage[i];
        stage[i] = to_single(add_first((prev - s) * c, s));
        prev = stage[i];
    }
    return prev;
}

// Clamps to +-32700 and truncates toward zero. The conversion instruction
// truncates whatever rounding mode is set; a NaN passes the clamp and is
// mapped explicitly, since converting it is undefined in C++.
inline int16_t to_sample(double y) noexcept {
    if (y > 32700.0) {
        y = 32700.0;
    }
    if (y < -32700.0) {
        y = -32700.0;
    }
    if (y != y) {
        return -32768;
    }
    return static_cast<int16_t>(static_cast<int32_t>(y));
}

template <int N>
inline int16_t band_split(tolv3 *r, int16_t sample) noexcept {
    const float x = sample;  // exact for every 16-bit value
    const double l = cascade<N>(r->lowstage, x, coefficient(r->lowcoef));
    const double high_out = cascade<N>(r->highstage, x, coefficient(r->highcoef));

    // The reference input is the sample of N - 1 steps ago.
    const double d = N == 1 ? static_cast<double>(x) : static_cast<double>(r->history[N - 2]);
    const double h = d - high_out;
    const double m = d - (h + l);

    const double low_band = gain(r->lowgain) * l;
    const double mid_band = gain(r->midgain) * m;
    const double high_band = gain(r->highgain) * h;

    // Shift the history as raw words so every bit pattern survives.
    if (N >= 2) {
        std::memmove(&r->history[1], &r->history[0], sizeof(float) * static_cast<size_t>(N - 2));
        std::memcpy(&r->history[0], &x, sizeof x);
    }

    return to_sample((low_band + mid_band) + high_band);
}

inline int16_t load_sample(const unsigned char *p) noexcept {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void store_sample(unsigned char *p, int16_t v) noexcept {
    const auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u & 0xFFU);
    p[1] = static_cast<unsigned char>(u >> 8);
}

template <int N>
void filter_samples(unsigned char *p, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right) noexcept {
    // Walk by pointer so no byte offset is ever formed in a narrow type.
    if (channels == 2) {
        for (int32_t f = 0; f < frames; ++f, p += 4) {
            store_sample(p, band_split<N>(left, load_sample(p)));
            store_sample(p + 2, band_split<N>(right, load_sample(p + 2)));
        }
    } else {
        for (int32_t f = 0; f < frames; ++f, p += 2) {
            store_sample(p, band_split<N>(left, load_sample(p)));
        }
    }
}

#ifdef TOLVANE_SSE2
// The block engine takes blocks long enough to fill its pipeline. Stereo
// through one record (or two overlapping ones) must interleave the channels
// sample by sample, so it stays on the per-sample path.
bool use_block_engine(int32_t frames, int32_t channels, const tolv3 *left, const tolv3 *right,
                      int32_t order) noexcept {
    if (frames < block_min_frames(order)) {
        return false;
    }
    if (channels == 1) {
        return true;
    }
    const auto a = reinterpret_cast<uintptr_t>(left);
    const auto b = reinterpret_cast<uintptr_t>(right);
    return a >= b + sizeof(tolv3) || b >= a + sizeof(tolv3);
}
#endif

void reset_record(tolv3 *r) noexcept {
    const float start = 1e-9F;  // bit pattern 0x3089705F
    for (float &w : r->sparestage) {
        w = start;
    }
    for (float &w : r->lowstage) {
        w = start;
    }
    for (float &w : r->highstage) {
        w = start;
    }
    for (float &w : r->history) {
        w = start;
    }
}

}  // namespace

int16_t tolvcalcul1(tolv3 *record, int16_t sample) noexcept { return band_split<1>(record, sample); }
int16_t tolvcalcul2(tolv3 *record, int16_t sample) noexcept { return band_split<2>(record, sample); }
int16_t tolvcalcul3(tolv3 *record, int16_t sample) noexcept { return band_split<3>(record, sample); }
int16_t tolvcalcul4(tolv3 *record, int16_t sample) noexcept { return band_split<4>(record, sample); }

extern "C" int32_t TOLVANE_CALL writebuff(void *buffer, int32_t frames, int32_t channels, tolv3 *left,
                                          tolv3 *right, int32_t order) {
    if (frames <= 0 || (channels != 1 && channels != 2)) {
        return 0;
    }
    if (order < 1 || order > 4) {
        return 0;
    }
    auto *p = static_cast<unsigned char *>(buffer);
#ifdef TOLVANE_SSE2
    if (use_block_engine(frames, channels, left, right, order)) {
        block_sse2(p, frames, channels, left, right, order);
        return 0;
    }
#endif
    switch (order) {
        case 1: filter_samples<1>(p, frames, channels, left, right); break;
        case 2: filter_samples<2>(p, frames, channels, left, right); break;
        case 3: filter_samples<3>(p, frames, channels, left, right); break;
        case 4: filter_samples<4>(p, frames, channels, left, right); break;
        default: break;
    }
    return 0;
}

extern "C" int32_t TOLVANE_CALL reset(tolv3 *left, tolv3 *right) {
    reset_record(left);
    reset_record(right);
    return 0;
}

DllClass::DllClass() {}   // NOLINT(modernize-use-equals-default): must be an out-of-line export
DllClass::~DllClass() {}  // NOLINT(modernize-use-equals-default)

#if defined(_WIN32) && !defined(TOLVANE_STATIC)
#  include <windows.h>

// Nothing to set up or tear down: the engine has no global state.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
