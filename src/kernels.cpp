// The per-sample band-split kernels and the per-sample driver over them.
#include <cstring>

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
            unsigned char *sample = p + 2 * static_cast<ptrdiff_t>(k);
            store_sample(sample, band_split<N>(records[k], load_sample(sample)));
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
