#include "pcm16.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <emmintrin.h>
#  define TOLVANE_HOST_SSE2 1
#endif

namespace tolvane::host {

namespace {

// What a conversion does besides the rules of to_pcm16/from_pcm16: scale
// the floats (kScaled; before the conversion to 16 bits, after the one
// back) and note the largest magnitude of the 16-bit samples (kRange).
template <bool kScaled, bool kRange>
struct pass {
    float scale = 1;
    int16_t lo = 0;
    int16_t hi = 0;
#if defined(TOLVANE_HOST_SSE2)
    __m128i vlo = _mm_setzero_si128();
    __m128i vhi = _mm_setzero_si128();

    void note(__m128i v) {
        if (!kRange) return;
        vlo = _mm_min_epi16(vlo, v);
        vhi = _mm_max_epi16(vhi, v);
    }
#endif
    void note(int16_t s) {
        if (!kRange) return;
        lo = s < lo ? s : lo;
        hi = s > hi ? s : hi;
    }
    float in(float x) const { return kScaled ? x * scale : x; }
    float out(float x) const { return kScaled ? x * scale : x; }

    // Raises `peak` to the largest magnitude noted.
    void report(int16_t &peak) {
        int16_t top = hi;
        // -lo, saturated: -32768 counts as 32767.
        const int16_t bottom = static_cast<int16_t>(lo == -32768 ? 32767 : -lo);
        top = bottom > top ? bottom : top;
#if defined(TOLVANE_HOST_SSE2)
        // Lane by lane, then halves folded onto each other down to one lane.
        __m128i m = _mm_max_epi16(vhi, _mm_subs_epi16(_mm_setzero_si128(), vlo));
        m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
        m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
        m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
        const auto lanes = static_cast<int16_t>(_mm_extract_epi16(m, 0));
        top = lanes > top ? lanes : top;
#endif
        peak = top > peak ? top : peak;
    }
};

#if defined(TOLVANE_HOST_SSE2)

// Eight floats to 16 bits by the rules of to_pcm16(float), four at a time.
// x * 32768 is exact in float as in double (a power of two; an overflow to
// infinity clips as the double would), so is the part after the point of
// the clipped value, and the truncation ignores the rounding mode: the
// result is the one-sample rule's, bit for bit. A scale applies first, in
// float, as the one-sample path applies it.
template <bool kScaled, bool kRange>
__m128i round4(__m128 x, const pass<kScaled, kRange> &p) {
    if (kScaled) x = _mm_mul_ps(x, _mm_set1_ps(p.scale));
    const __m128 s = _mm_mul_ps(x, _mm_set1_ps(32768.0F));
    // max() gives its second operand for a NaN, so NaN clips to -32768 and
    // the mask of ordered values then makes it 0.
    __m128 clipped = _mm_min_ps(_mm_max_ps(s, _mm_set1_ps(-32768.0F)), _mm_set1_ps(32767.0F));
    clipped = _mm_and_ps(clipped, _mm_cmpord_ps(s, s));
    const __m128i whole = _mm_cvttps_epi32(clipped);
    const __m128 part = _mm_sub_ps(clipped, _mm_cvtepi32_ps(whole));
    // Halves away from zero: the masks are -1 where true.
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(part, _mm_set1_ps(0.5F)));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(part, _mm_set1_ps(-0.5F)));
    return _mm_add_epi32(_mm_sub_epi32(whole, up), down);
}

template <bool kScaled, bool kRange>
__m128i round8(const float *in, pass<kScaled, kRange> &p) {
    const __m128i v = _mm_packs_epi32(round4(_mm_loadu_ps(in), p), round4(_mm_loadu_ps(in + 4), p));
    p.note(v);
    return v;
}

// Four 32-bit samples (sign-extended) to floats.
template <bool kScaled, bool kRange>
void store4(__m128i s, float *out, const pass<kScaled, kRange> &p) {
    __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(1.0F / 32768.0F));
    if (kScaled) x = _mm_mul_ps(x, _mm_set1_ps(p.scale));
    _mm_storeu_ps(out, x);
}

// The first `n` samples of a span: multiples of 8 in vectors, the rest one
// by one.
template <bool kScaled, bool kRange>
size_t to_pcm16_vector(const float *in, size_t n, int16_t *out, pass<kScaled, kRange> &caller) {
    pass<kScaled, kRange> p = caller;  // in registers through the loop
    size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), round8(in + i, p));
    caller = p;
    return i;
}

template <bool kScaled, bool kRange>
size_t from_pcm16_vector(const int16_t *in, size_t n, float *out, pass<kScaled, kRange> &caller) {
    pass<kScaled, kRange> p = caller;  // in registers through the loop
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        p.note(s);
        store4(_mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16), out + i, p);
        store4(_mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16), out + i + 4, p);
    }
    caller = p;
    return i;
}

template <bool kScaled, bool kRange>
size_t stereo_to_pcm16(const float *left, const float *right, size_t frames, int16_t *out,
                       pass<kScaled, kRange> &caller) {
    pass<kScaled, kRange> p = caller;  // in registers through the loop
    size_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m128i l = round8(left + i, p);
        const __m128i r = round8(right + i, p);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 2 * i + 8), _mm_unpackhi_epi16(l, r));
    }
    caller = p;
    return i;
}

template <bool kScaled, bool kRange>
size_t stereo_from_pcm16(const int16_t *in, size_t frames, float *left, float *right,
                         pass<kScaled, kRange> &caller) {
    pass<kScaled, kRange> p = caller;  // in registers through the loop
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        // A frame is one 32-bit word, left in its low half.
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 2 * i));
        p.note(f);
        store4(_mm_srai_epi32(_mm_slli_epi32(f, 16), 16), left + i, p);
        store4(_mm_srai_epi32(f, 16), right + i, p);
    }
    caller = p;
    return i;
}

#else

template <bool kScaled, bool kRange>
size_t to_pcm16_vector(const float *, size_t, int16_t *, pass<kScaled, kRange> &) {
    return 0;
}
template <bool kScaled, bool kRange>
size_t from_pcm16_vector(const int16_t *, size_t, float *, pass<kScaled, kRange> &) {
    return 0;
}
template <bool kScaled, bool kRange>
size_t stereo_to_pcm16(const float *, const float *, size_t, int16_t *, pass<kScaled, kRange> &) {
    return 0;
}
template <bool kScaled, bool kRange>
size_t stereo_from_pcm16(const int16_t *, size_t, float *, float *, pass<kScaled, kRange> &) {
    return 0;
}

#endif

template <bool kScaled, bool kRange>
int16_t one_to_pcm16(float x, pass<kScaled, kRange> &p) {
    const int16_t s = to_pcm16(p.in(x));
    p.note(s);
    return s;
}

template <bool kScaled, bool kRange>
float one_from_pcm16(int16_t s, pass<kScaled, kRange> &p) {
    p.note(s);
    return p.out(from_pcm16(s));
}

template <bool kScaled, bool kRange>
void planes_to(const float *const *in, size_t offset, int channels, size_t frames, int16_t *out,
               pass<kScaled, kRange> &p) {
    if (channels == 1) {
        const float *src = in[0] + offset;
        for (size_t i = to_pcm16_vector(src, frames, out, p); i < frames; ++i)
            out[i] = one_to_pcm16(src[i], p);
        return;
    }
    const auto step = static_cast<size_t>(channels);
    const size_t done = channels == 2 ? stereo_to_pcm16(in[0] + offset, in[1] + offset, frames, out, p) : 0;
    for (size_t ch = 0; ch < step; ++ch) {
        const float *src = in[ch] + offset;
        for (size_t i = done; i < frames; ++i) out[i * step + ch] = one_to_pcm16(src[i], p);
    }
}

template <bool kScaled, bool kRange>
void to_planes(const int16_t *in, int channels, size_t frames, float *const *out, size_t offset,
               pass<kScaled, kRange> &p) {
    if (channels == 1) {
        float *dst = out[0] + offset;
        for (size_t i = from_pcm16_vector(in, frames, dst, p); i < frames; ++i)
            dst[i] = one_from_pcm16(in[i], p);
        return;
    }
    const auto step = static_cast<size_t>(channels);
    const size_t done =
        channels == 2 ? stereo_from_pcm16(in, frames, out[0] + offset, out[1] + offset, p) : 0;
    for (size_t ch = 0; ch < step; ++ch) {
        float *dst = out[ch] + offset;
        for (size_t i = done; i < frames; ++i) dst[i] = one_from_pcm16(in[i * step + ch], p);
    }
}

// Runs `convert` on the pass for `scale` (none for 1), noting the peak.
template <typename Convert>
void with_peak(float scale, int16_t &peak, Convert convert) {
    if (scale == 1) {
        pass<false, true> p;
        convert(p);
        p.report(peak);
        return;
    }
    pass<true, true> p;
    p.scale = scale;
    convert(p);
    p.report(peak);
}

}  // namespace

void to_pcm16(const float *in, size_t n, int16_t *out) {
    pass<false, false> p;
    for (size_t i = to_pcm16_vector(in, n, out, p); i < n; ++i) out[i] = to_pcm16(in[i]);
}

void to_pcm16(const double *in, size_t n, int16_t *out) {
    for (size_t i = 0; i < n; ++i) out[i] = to_pcm16(in[i]);
}

void from_pcm16(const int16_t *in, size_t n, float *out) {
    pass<false, false> p;
    for (size_t i = from_pcm16_vector(in, n, out, p); i < n; ++i) out[i] = from_pcm16(in[i]);
}

void from_pcm16(const int16_t *in, size_t n, double *out) {
    for (size_t i = 0; i < n; ++i) out[i] = from_pcm16_double(in[i]);
}

void planes_to_pcm16(const float *const *in, size_t offset, int channels, size_t frames, int16_t *out) {
    pass<false, false> p;
    planes_to(in, offset, channels, frames, out, p);
}

void pcm16_to_planes(const int16_t *in, int channels, size_t frames, float *const *out, size_t offset) {
    pass<false, false> p;
    to_planes(in, channels, frames, out, offset, p);
}

void planes_to_pcm16(const float *const *in, size_t offset, int channels, size_t frames, int16_t *out,
                     float scale, int16_t &peak) {
    with_peak(scale, peak, [&](auto &p) { planes_to(in, offset, channels, frames, out, p); });
}

void pcm16_to_planes(const int16_t *in, int channels, size_t frames, float *const *out, size_t offset,
                     float scale, int16_t &peak) {
    with_peak(scale, peak, [&](auto &p) { to_planes(in, channels, frames, out, offset, p); });
}

}  // namespace tolvane::host
