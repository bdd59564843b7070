#include "pcm16.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <emmintrin.h>
#  define TOLVANE_HOST_SSE2 1
#elif defined(__wasm_simd128__)
#  include <wasm_simd128.h>
#  define TOLVANE_HOST_WASM_SIMD 1
#endif

namespace tolvane::host {

namespace {

#if defined(TOLVANE_HOST_SSE2)

// Eight floats to 16 bits by the rules of to_pcm16(float), four at a time.
// x * 32768 is exact in float as in double (a power of two; an overflow to
// infinity clips as the double would), so is the part after the point of
// the clipped value, and the truncation ignores the rounding mode: the
// result is the one-sample rule's, bit for bit.
__m128i round4(__m128 x) {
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

__m128i round8(const float *in) {
    return _mm_packs_epi32(round4(_mm_loadu_ps(in)), round4(_mm_loadu_ps(in + 4)));
}

// Four 32-bit samples (sign-extended) to floats.
void store4(__m128i s, float *out) {
    _mm_storeu_ps(out, _mm_mul_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(1.0F / 32768.0F)));
}

void store8(int16_t *out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v); }

void widen8(const int16_t *in, float *out) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    store4(_mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16), out);
    store4(_mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16), out + 4);
}

// Eight left and eight right samples as eight frames.
void interleave8(__m128i l, __m128i r, int16_t *out) {
    store8(out, _mm_unpacklo_epi16(l, r));
    store8(out + 8, _mm_unpackhi_epi16(l, r));
}

// Four frames into their channels: a frame is one 32-bit word, left in its
// low half.
void split4(const int16_t *in, float *left, float *right) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    store4(_mm_srai_epi32(_mm_slli_epi32(f, 16), 16), left);
    store4(_mm_srai_epi32(f, 16), right);
}

// Doubles take the one-sample rule.
size_t to_pcm16_vector(const double *, size_t, int16_t *) { return 0; }
size_t from_pcm16_vector(const int16_t *, size_t, double *) { return 0; }

#elif defined(TOLVANE_HOST_WASM_SIMD)

// The same in WebAssembly SIMD. pmax(a, b) is a < b ? b : a and pmin(a, b)
// b < a ? b : a: a NaN passes both, and the mask of ordered values makes it
// 0. The saturating truncation and conversions are exact in this range.
v128_t round4(v128_t x) {
    const v128_t s = wasm_f32x4_mul(x, wasm_f32x4_splat(32768.0F));
    const v128_t clipped = wasm_v128_and(
        wasm_f32x4_pmin(wasm_f32x4_pmax(s, wasm_f32x4_splat(-32768.0F)), wasm_f32x4_splat(32767.0F)),
        wasm_f32x4_eq(s, s));
    const v128_t whole = wasm_i32x4_trunc_sat_f32x4(clipped);
    const v128_t part = wasm_f32x4_sub(clipped, wasm_f32x4_convert_i32x4(whole));
    const v128_t up = wasm_f32x4_ge(part, wasm_f32x4_splat(0.5F));
    const v128_t down = wasm_f32x4_le(part, wasm_f32x4_splat(-0.5F));
    return wasm_i32x4_add(wasm_i32x4_sub(whole, up), down);
}

v128_t round8(const float *in) {
    return wasm_i16x8_narrow_i32x4(round4(wasm_v128_load(in)), round4(wasm_v128_load(in + 4)));
}

void store4(v128_t s, float *out) {
    wasm_v128_store(out, wasm_f32x4_mul(wasm_f32x4_convert_i32x4(s), wasm_f32x4_splat(1.0F / 32768.0F)));
}

void store8(int16_t *out, v128_t v) { wasm_v128_store(out, v); }

void widen8(const int16_t *in, float *out) {
    const v128_t s = wasm_v128_load(in);
    store4(wasm_i32x4_extend_low_i16x8(s), out);
    store4(wasm_i32x4_extend_high_i16x8(s), out + 4);
}

void interleave8(v128_t l, v128_t r, int16_t *out) {
    store8(out, wasm_i16x8_shuffle(l, r, 0, 8, 1, 9, 2, 10, 3, 11));
    store8(out + 8, wasm_i16x8_shuffle(l, r, 4, 12, 5, 13, 6, 14, 7, 15));
}

void split4(const int16_t *in, float *left, float *right) {
    const v128_t f = wasm_v128_load(in);
    store4(wasm_i32x4_shr(wasm_i32x4_shl(f, 16), 16), left);
    store4(wasm_i32x4_shr(f, 16), right);
}

// Doubles by the rules of to_pcm16(double): the part after the point of the
// clipped value is exact, and adding or taking one where it reaches a half
// is round()'s rounding away from zero.
v128_t round2(const double *in) {
    const v128_t s = wasm_f64x2_mul(wasm_v128_load(in), wasm_f64x2_splat(32768.0));
    const v128_t clipped = wasm_v128_and(
        wasm_f64x2_pmin(wasm_f64x2_pmax(s, wasm_f64x2_splat(-32768.0)), wasm_f64x2_splat(32767.0)),
        wasm_f64x2_eq(s, s));
    const v128_t whole = wasm_f64x2_trunc(clipped);
    const v128_t part = wasm_f64x2_sub(clipped, whole);
    const v128_t one = wasm_f64x2_splat(1.0);
    const v128_t step = wasm_f64x2_sub(wasm_v128_and(wasm_f64x2_ge(part, wasm_f64x2_splat(0.5)), one),
                                       wasm_v128_and(wasm_f64x2_le(part, wasm_f64x2_splat(-0.5)), one));
    return wasm_i32x4_trunc_sat_f64x2_zero(wasm_f64x2_add(whole, step));
}

v128_t round4(const double *in) { return wasm_i32x4_shuffle(round2(in), round2(in + 2), 0, 1, 4, 5); }

v128_t round8(const double *in) { return wasm_i16x8_narrow_i32x4(round4(in), round4(in + 4)); }

// Four 32-bit samples to doubles (s / 32768 is exact, as is the product).
void store4(v128_t s, double *out) {
    const v128_t scale = wasm_f64x2_splat(1.0 / 32768.0);
    wasm_v128_store(out, wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(s), scale));
    wasm_v128_store(
        out + 2, wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(s, s, 2, 3, 2, 3)), scale));
}

void widen8(const int16_t *in, double *out) {
    const v128_t s = wasm_v128_load(in);
    store4(wasm_i32x4_extend_low_i16x8(s), out);
    store4(wasm_i32x4_extend_high_i16x8(s), out + 4);
}

#endif

#if defined(TOLVANE_HOST_SSE2) || defined(TOLVANE_HOST_WASM_SIMD)

// The first `n` samples of a span: multiples of 8 in vectors, the rest one
// by one.
template <class T>
size_t to_pcm16_vector(const T *in, size_t n, int16_t *out) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store8(out + i, round8(in + i));
    return i;
}

template <class T>
size_t from_pcm16_vector(const int16_t *in, size_t n, T *out) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) widen8(in + i, out + i);
    return i;
}

size_t stereo_to_pcm16(const float *left, const float *right, size_t frames, int16_t *out) {
    size_t i = 0;
    for (; i + 8 <= frames; i += 8) interleave8(round8(left + i), round8(right + i), out + 2 * i);
    return i;
}

size_t stereo_from_pcm16(const int16_t *in, size_t frames, float *left, float *right) {
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) split4(in + 2 * i, left + i, right + i);
    return i;
}

#else

size_t to_pcm16_vector(const float *, size_t, int16_t *) { return 0; }
size_t from_pcm16_vector(const int16_t *, size_t, float *) { return 0; }
size_t stereo_to_pcm16(const float *, const float *, size_t, int16_t *) { return 0; }
size_t stereo_from_pcm16(const int16_t *, size_t, float *, float *) { return 0; }
size_t to_pcm16_vector(const double *, size_t, int16_t *) { return 0; }
size_t from_pcm16_vector(const int16_t *, size_t, double *) { return 0; }

#endif

}  // namespace

void to_pcm16(const float *in, size_t n, int16_t *out) {
    for (size_t i = to_pcm16_vector(in, n, out); i < n; ++i) out[i] = to_pcm16(in[i]);
}

void to_pcm16(const double *in, size_t n, int16_t *out) {
    for (size_t i = to_pcm16_vector(in, n, out); i < n; ++i) out[i] = to_pcm16(in[i]);
}

void from_pcm16(const int16_t *in, size_t n, float *out) {
    for (size_t i = from_pcm16_vector(in, n, out); i < n; ++i) out[i] = from_pcm16(in[i]);
}

void from_pcm16(const int16_t *in, size_t n, double *out) {
    for (size_t i = from_pcm16_vector(in, n, out); i < n; ++i) out[i] = from_pcm16_double(in[i]);
}

void planes_to_pcm16(const float *const *in, size_t offset, int channels, size_t frames, int16_t *out) {
    if (channels == 1) {
        to_pcm16(in[0] + offset, frames, out);
        return;
    }
    const auto step = static_cast<size_t>(channels);
    const size_t done = channels == 2 ? stereo_to_pcm16(in[0] + offset, in[1] + offset, frames, out) : 0;
    for (size_t ch = 0; ch < step; ++ch) {
        const float *src = in[ch] + offset;
        for (size_t i = done; i < frames; ++i) out[i * step + ch] = to_pcm16(src[i]);
    }
}

void pcm16_to_planes(const int16_t *in, int channels, size_t frames, float *const *out, size_t offset) {
    if (channels == 1) {
        from_pcm16(in, frames, out[0] + offset);
        return;
    }
    const auto step = static_cast<size_t>(channels);
    const size_t done = channels == 2 ? stereo_from_pcm16(in, frames, out[0] + offset, out[1] + offset) : 0;
    for (size_t ch = 0; ch < step; ++ch) {
        float *dst = out[ch] + offset;
        for (size_t i = done; i < frames; ++i) dst[i] = from_pcm16(in[i * step + ch]);
    }
}

}  // namespace tolvane::host
