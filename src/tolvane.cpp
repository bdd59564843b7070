// The equalizer engine: per-sample band-split kernels, the buffer driver,
// reset, and the module shell. engines.cpp chooses the block engine.
#include "tolvane.h"

#include <cstring>

#include "engines.h"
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

// Frame by frame, channel 0 before channel 1 and so on, each result stored
// before the next sample is read, so that channels sharing a record
// interleave as they must. Walks by pointer so no byte offset is ever
// formed in a narrow type. W is the width where it is fixed (writebuff's
// mono and stereo), 0 where it is `width`.
template <int N, int W>
void filter_samples(unsigned char *p, ptrdiff_t stride, int32_t frames, int32_t width,
                    tolv3 *const *records) noexcept {
    const int32_t channels = W > 0 ? W : width;
    for (int32_t f = 0; f < frames; ++f, p += stride) {
        for (int32_t k = 0; k < channels; ++k) {
            store_sample(p + 2 * k, band_split<N>(records[k], load_sample(p + 2 * k)));
        }
    }
}

template <int W>
void filter_order(unsigned char *p, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
                  int32_t order) noexcept {
    switch (order) {
        case 1: filter_samples<1, W>(p, stride, frames, width, records); break;
        case 2: filter_samples<2, W>(p, stride, frames, width, records); break;
        case 3: filter_samples<3, W>(p, stride, frames, width, records); break;
        case 4: filter_samples<4, W>(p, stride, frames, width, records); break;
        default: break;
    }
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

void run_kernels(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
                 int32_t order) noexcept {
    switch (width) {
        case 1: filter_order<1>(first, stride, frames, width, records, order); break;
        case 2: filter_order<2>(first, stride, frames, width, records, order); break;
        default: filter_order<0>(first, stride, frames, width, records, order); break;
    }
}

namespace tolvane::engines {

int32_t writebuff_on(engine e, void *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                     int32_t order) noexcept {
    if (frames <= 0 || (channels != 1 && channels != 2)) {
        return 0;
    }
    if (order < 1 || order > 4) {
        return 0;
    }
    auto *p = static_cast<unsigned char *>(buffer);
    tolv3 *const records[2] = {left, right};
    const ptrdiff_t stride = 2 * static_cast<ptrdiff_t>(channels);
    if (suits_block_engine(frames, channels, left, right, order)) {
        run_group_on(e, p, stride, frames, channels, records, order);
    } else {
        run_kernels(p, stride, frames, channels, records, order);
    }
    return 0;
}

}  // namespace tolvane::engines

extern "C" int32_t TOLVANE_CALL writebuff(void *buffer, int32_t frames, int32_t channels, tolv3 *left,
                                          tolv3 *right, int32_t order) {
    namespace engines = tolvane::engines;
    return engines::writebuff_on(engines::best_for_width(channels), buffer, frames, channels, left, right,
                                 order);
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
