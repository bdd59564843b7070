#include "pcm16.h"

namespace tolvane::host {

void to_pcm16(const float *in, size_t n, int16_t *out) {
    for (size_t i = 0; i < n; ++i) out[i] = to_pcm16(in[i]);
}

void to_pcm16(const double *in, size_t n, int16_t *out) {
    for (size_t i = 0; i < n; ++i) out[i] = to_pcm16(in[i]);
}

void from_pcm16(const int16_t *in, size_t n, float *out) {
    for (size_t i = 0; i < n; ++i) out[i] = from_pcm16(in[i]);
}

void from_pcm16(const int16_t *in, size_t n, double *out) {
    for (size_t i = 0; i < n; ++i) out[i] = from_pcm16_double(in[i]);
}

void planes_to_pcm16(const float *const *in, size_t offset, int channels, size_t frames, int16_t *out) {
    const auto step = static_cast<size_t>(channels);
    for (size_t ch = 0; ch < step; ++ch) {
        const float *src = in[ch] + offset;
        for (size_t i = 0; i < frames; ++i) out[i * step + ch] = to_pcm16(src[i]);
    }
}

void pcm16_to_planes(const int16_t *in, int channels, size_t frames, float *const *out, size_t offset) {
    const auto step = static_cast<size_t>(channels);
    for (size_t ch = 0; ch < step; ++ch) {
        float *dst = out[ch] + offset;
        for (size_t i = 0; i < frames; ++i) dst[i] = from_pcm16(in[i * step + ch]);
    }
}

}  // namespace tolvane::host
