// Float audio to 16-bit samples and back, as the plugins, the Python module
// and the command-line tool feed float audio through the 16-bit equalizer.
#ifndef TOLVANE_PCM_PCM16_H
#define TOLVANE_PCM_PCM16_H

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tolvane::pcm {

// Float samples to 16 bits: x 32768, rounded to nearest (halves away from
// zero, whatever the rounding mode), clipped to -32768 ... 32767; NaN is 0.
inline int16_t to_pcm16(float x) {
    const double s = static_cast<double>(x) * 32768.0;
    if (!(s > -32768.0)) return s <= -32768.0 ? static_cast<int16_t>(-32768) : static_cast<int16_t>(0);
    if (s >= 32767.0) return 32767;
    return static_cast<int16_t>(s >= 0 ? s + 0.5 : s - 0.5);
}

// The same for doubles. s +- 0.5 is exact for every float-derived value but
// not for all doubles (0.49999999999999994 would round up), so this one
// uses round(), which agrees on every float input.
inline int16_t to_pcm16(double x) {
    const double s = x * 32768.0;
    if (!(s > -32768.0)) return s <= -32768.0 ? static_cast<int16_t>(-32768) : static_cast<int16_t>(0);
    if (s >= 32767.0) return 32767;
    return static_cast<int16_t>(std::round(s));
}

inline float from_pcm16(int16_t s) { return static_cast<float>(s) * (1.0F / 32768.0F); }

inline double from_pcm16_double(int16_t s) { return static_cast<double>(s) / 32768.0; }

// The same over `n` consecutive samples.
void to_pcm16(const float *in, size_t n, int16_t *out);
void to_pcm16(const double *in, size_t n, int16_t *out);
void from_pcm16(const int16_t *in, size_t n, float *out);
void from_pcm16(const int16_t *in, size_t n, double *out);

// `frames` frames of `channels` separate buffers (each read from `offset`)
// into interleaved 16-bit samples, and back.
void planes_to_pcm16(const float *const *in, size_t offset, int channels, size_t frames, int16_t *out);
void pcm16_to_planes(const int16_t *in, int channels, size_t frames, float *const *out, size_t offset);

// The same with the floats scaled, to_pcm16(x * scale) in and
// from_pcm16(s) * scale out (a scale of 1 changes nothing), raising `peak`
// to the largest magnitude of the 16-bit samples written or read (-32768
// counts as 32767).
void planes_to_pcm16(const float *const *in, size_t offset, int channels, size_t frames, int16_t *out,
                     float scale, int16_t &peak);
void pcm16_to_planes(const int16_t *in, int channels, size_t frames, float *const *out, size_t offset,
                     float scale, int16_t &peak);

}  // namespace tolvane::pcm

#endif
