// The one rule by which tolvane-eq turns samples with more than 16 bits of
// precision (24- and 32-bit PCM, float, double, lossy decoders) into the
// 16-bit samples the equalizer takes: scale to 16-bit units, apply the input
// gain, optionally add TPDF dither, round to nearest (ties to even) and clip
// to -32768..32767. Every reader uses it, so no type is truncated where
// another is rounded.
#ifndef TOLVANE_EQ_CONVERSION_H
#define TOLVANE_EQ_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane::cli {

// Rounds `v`, in 16-bit units (full scale is +-32768), to the nearest
// sample, ties to even, whatever the floating-point rounding mode. Values
// outside the 16-bit range give its ends and set `clipped`; a NaN gives 0.
int16_t round_to_16_bits(double v, bool &clipped);

// Gain, dither and clip count of one stream's conversion.
struct conversion {
    double gain = 1.0;  // linear factor, applied before rounding
    bool dither = false;
    uint64_t dither_state = 0;
    uint64_t clipped = 0;   // samples clipped to the 16-bit range so far
    uint64_t position = 0;  // the next sample's index in the stream
    // The indices of the samples clipped since the caller last took them.
    std::vector<uint64_t> clipped_at;
};

conversion make_conversion(double gain_db, bool dither, uint64_t seed);

// True when the conversion changes 16-bit samples (a gain other than 0 dB).
bool changes_16_bit_samples(const conversion &c);

// One sample: `v` is in 16-bit units.
int16_t convert_sample(conversion &c, double v);

// `n` samples whose full scale is +-1.0 (libsndfile's normalised doubles).
void convert_normalised(conversion &c, const double *in, size_t n, int16_t *out);

// `n` integer samples of `bits` significant bits (1..32), right-aligned:
// 24-bit PCM holds -8388608..8388607.
void convert_pcm(conversion &c, const int32_t *in, size_t n, int bits, int16_t *out);

// `n` 16-bit samples, in place: only the gain and dither act on them.
void convert_16_bit(conversion &c, int16_t *samples, size_t n);

}  // namespace tolvane::cli

#endif
