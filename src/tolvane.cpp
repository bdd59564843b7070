// The equalizer engine: per-sample band-split kernels, the buffer driver,
// reset, and the module shell.
#include "tolvane.h"

#include <cstring>

#include "block.h"
#include "kernels.h"
#include "scalar.h"

#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__)
#  error "tolvane must not be built with fast-math: its results are specified to the bit"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#  error "tolvane needs true single and double arithmetic: on 32-bit x86 build with -msse2 -mfpmath=sse"
#endif

namespace {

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

template <int N>
inline int16_t band_split(tolv3 *r, int16_t sample) noexcept {
    const float x = sample;  // exact for every 16-bit value
    const double l = cascade<N>(r->lowstage, x, coefficient(r->lowcoef));
    const double high_out = cascade<N>(r->highstage, x, coefficient(r->highcoef));

    // The reference input is the sample of N - 1 steps ago.
    const double d = N == 1 ? static_cast<double>(x) : static_cast<double>(r->history[N - 2]);
    // Shift the history as raw words so every bit pattern survives.
    if (N >= 2) {
        std::memmove(&r->history[1], &r->history[0], sizeof(float) * static_cast<size_t>(N - 2));
        std::memcpy(&r->history[0], &x, sizeof x);
    }

    return mix_bands(l, high_out, d, gain(r->lowgain), gain(r->midgain), gain(r->highgain));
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
    if (use_block_engine(frames, channels, left, right, order)) {
#ifdef TOLVANE_SSE2
        block_sse2(p, frames, channels, left, right, order);
#else
        block_portable(p, frames, channels, left, right, order);
#endif
        return 0;
    }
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
