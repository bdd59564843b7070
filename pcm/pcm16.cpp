#include "pcm16.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <emmintrin.h>
#  define TOLVANE_HOST_SSE2 1
#elif defined(__wasm_simd128__)
#  include <wasm_simd128.h>
#  define TOLVANE_HOST_WASM_SIMD 1
#endif

namespace tolvane::pcm {

namespace {

// The few lane operations a pass needs, per instruction set.
#if defined(TOLVANE_HOST_SSE2)

using f32x4 = __m128;
using i16x8 = __m128i;

f32x4 times(f32x4 x, float k) { return _mm_mul_ps(x, _mm_set1_ps(k)); }
i16x8 zero16() { return _mm_setzero_si128(); }
i16x8 lower16(i16x8 a, i16x8 b) { return _mm_min_epi16(a, b); }
i16x8 upper16(i16x8 a, i16x8 b) { return _mm_max_epi16(a, b); }

// The largest of hi's lanes and of lo's negated (saturated: -32768 counts
// as 32767), halves folded onto each other down to one lane.
int16_t magnitude(i16x8 lo, i16x8 hi) {
    __m128i m = _mm_max_epi16(hi, _mm_subs_epi16(_mm_setzero_si128(), lo));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    return static_cast<int16_t>(_mm_extract_epi16(m, 0));
}

#  define TOLVANE_HOST_SIMD 1
#elif defined(TOLVANE_HOST_WASM_SIMD)

using f32x4 = v128_t;
using i16x8 = v128_t;

f32x4 times(f32x4 x, float k) { return wasm_f32x4_mul(x, wasm_f32x4_splat(k)); }
i16x8 zero16() { return wasm_i16x8_splat(0); }
i16x8 lower16(i16x8 a, i16x8 b) { return wasm_i16x8_min(a, b); }
i16x8 upper16(i16x8 a, i16x8 b) { return wasm_i16x8_max(a, b); }

int16_t magnitude(i16x8 lo, i16x8 hi) {
    v128_t m = wasm_i16x8_max(hi, wasm_i16x8_sub_sat(wasm_i16x8_splat(0), lo));
    m = wasm_i16x8_max(m, wasm_i16x8_shuffle(m, m, 4, 5, 6, 7, 4, 5, 6, 7));
    m = wasm_i16x8_max(m, wasm_i16x8_shuffle(m, m, 2, 3, 2, 3, 2, 3, 2, 3));
    m = wasm_i16x8_max(m, wasm_i16x8_shuffle(m, m, 1, 1, 1, 1, 1, 1, 1, 1));
    return wasm_i16x8_extract_lane(m, 0);
}

#  define TOLVANE_HOST_SIMD 1
#endif

// What a conversion does besides the rules of to_pcm16/from_pcm16: scale
// the floats (kScaled; before the conversion to 16 bits, after the one
// back) and note the largest magnitude of the 16-bit samples (kRange).
template <bool kScaled, bool kRange>
struct pass {
    float scale = 1;
    int16_t lo = 0;
    int16_t hi = 0;
#if defined(TOLVANE_HOST_SIMD)
    i16x8 vlo = zero16();
    i16x8 vhi = zero16();

    void note(i16x8 v) {
        if (!kRange) return;
        vlo = lower16(vlo, v);
        vhi = upper16(vhi, v);
    }
    f32x4 in(f32x4 x) const { return kScaled ? times(x, scale) : x; }
    f32x4 out(f32x4 x) const { return kScaled ? times(x, scale) : x; }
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
#if defined(TOLVANE_HOST_SIMD)
        const int16_t lanes = magnitude(vlo, vhi);
        top = lanes > top ? lanes : top;
#endif
        peak = top > peak ? top : peak;
    }
};

// Doubles are neither scaled nor measured.
using plain = pass<false, false>;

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

// A scale applies first, in float, as the one-sample path applies it.
template <class Pass>
__m128i round8(const float *in, Pass &p) {
    const __m128i v = _mm_packs_epi32(round4(p.in(_mm_loadu_ps(in))), round4(p.in(_mm_loadu_ps(in + 4))));
    p.note(v);
    return v;
}

// Four 32-bit samples (sign-extended) to floats.
template <class Pass>
void store4(__m128i s, float *out, const Pass &p) {
    _mm_storeu_ps(out, p.out(_mm_mul_ps(_mm_cvtepi32_ps(s), _mm_set1_ps(1.0F / 32768.0F))));
}

void store8(int16_t *out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v); }

template <class Pass>
void widen8(const int16_t *in, float *out, Pass &p) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    p.note(s);
    store4(_mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16), out, p);
    store4(_mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16), out + 4, p);
}

// Eight left and eight right samples as eight frames.
void interleave8(__m128i l, __m128i r, int16_t *out) {
    store8(out, _mm_unpacklo_epi16(l, r));
    store8(out + 8, _mm_unpackhi_epi16(l, r));
}

// Four frames into their channels: a frame is one 32-bit word, left in its
// low half.
template <class Pass>
void split4(const int16_t *in, float *left, float *right, Pass &p) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    p.note(f);
    store4(_mm_srai_epi32(_mm_slli_epi32(f, 16), 16), left, p);
    store4(_mm_srai_epi32(f, 16), right, p);
}

// Doubles take the one-sample rule.
size_t to_pcm16_vector(const double *, size_t, int16_t *, plain &) { return 0; }
size_t from_pcm16_vector(const int16_t *, size_t, double *, plain &) { return 0; }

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

template <class Pass>
v128_t round8(const float *in, Pass &p) {
    const v128_t v =
        wasm_i16x8_narrow_i32x4(round4(p.in(wasm_v128_load(in))), round4(p.in(wasm_v128_load(in + 4))));
    p.note(v);
    return v;
}

template <class Pass>
void store4(v128_t s, float *out, const Pass &p) {
    wasm_v128_store(out,
                    p.out(wasm_f32x4_mul(wasm_f32x4_convert_i32x4(s), wasm_f32x4_splat(1.0F / 32768.0F))));
}

void store8(int16_t *out, v128_t v) { wasm_v128_store(out, v); }

template <class Pass>
void widen8(const int16_t *in, float *out, Pass &p) {
    const v128_t s = wasm_v128_load(in);
    p.note(s);
    store4(wasm_i32x4_extend_low_i16x8(s), out, p);
    store4(wasm_i32x4_extend_high_i16x8(s), out + 4, p);
}

void interleave8(v128_t l, v128_t r, int16_t *out) {
    store8(out, wasm_i16x8_shuffle(l, r, 0, 8, 1, 9, 2, 10, 3, 11));
    store8(out + 8, wasm_i16x8_shuffle(l, r, 4, 12, 5, 13, 6, 14, 7, 15));
}

template <class Pass>
void split4(const int16_t *in, float *left, float *right, Pass &p) {
    const v128_t f = wasm_v128_load(in);
    p.note(f);
    store4(wasm_i32x4_shr(wasm_i32x4_shl(f, 16), 16), left, p);
    store4(wasm_i32x4_shr(f, 16), right, p);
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

v128_t round8(const double *in, plain &) { return wasm_i16x8_narrow_i32x4(round4(in), round4(in + 4)); }

// Four 32-bit samples to doubles (s / 32768 is exact, as is the product).
void store4(v128_t s, double *out) {
    const v128_t scale = wasm_f64x2_splat(1.0 / 32768.0);
    wasm_v128_store(out, wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(s), scale));
    wasm_v128_store(
        out + 2, wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(s, s, 2, 3, 2, 3)), scale));
}

void widen8(const int16_t *in, double *out, plain &) {
    const v128_t s = wasm_v128_load(in);
    store4(wasm_i32x4_extend_low_i16x8(s), out);
    store4(wasm_i32x4_extend_high_i16x8(s), out + 4);
}

#endif

#if defined(TOLVANE_HOST_SIMD)

// The first `n` samples of a span: multiples of 8 in vectors, the rest one
// by one. The pass is copied so that it stays in registers through the loop.
template <class T, class Pass>
size_t to_pcm16_vector(const T *in, size_t n, int16_t *out, Pass &caller) {
    Pass p = caller;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) store8(out + i, round8(in + i, p));
    caller = p;
    return i;
}

template <class T, class Pass>
size_t from_pcm16_vector(const int16_t *in, size_t n, T *out, Pass &caller) {
    Pass p = caller;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) widen8(in + i, out + i, p);
    caller = p;
    return i;
}

template <class Pass>
size_t stereo_to_pcm16(const float *left, const float *right, size_t frames, int16_t *out, Pass &caller) {
    Pass p = caller;
    size_t i = 0;
    for (; i + 8 <= frames; i += 8) interleave8(round8(left + i, p), round8(right + i, p), out + 2 * i);
    caller = p;
    return i;
}

template <class Pass>
size_t stereo_from_pcm16(const int16_t *in, size_t frames, float *left, float *right, Pass &caller) {
    Pass p = caller;
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) split4(in + 2 * i, left + i, right + i, p);
    caller = p;
    return i;
}

#else

template <class T, class Pass>
size_t to_pcm16_vector(const T *, size_t, int16_t *, Pass &) {
    return 0;
}
template <class T, class Pass>
size_t from_pcm16_vector(const int16_t *, size_t, T *, Pass &) {
    return 0;
}
template <class Pass>
size_t stereo_to_pcm16(const float *, const float *, size_t, int16_t *, Pass &) {
    return 0;
}
template <class Pass>
size_t stereo_from_pcm16(const int16_t *, size_t, float *, float *, Pass &) {
    return 0;
}

#endif

template <class Pass>
int16_t one_to_pcm16(float x, Pass &p) {
    const int16_t s = to_pcm16(p.in(x));
    p.note(s);
    return s;
}

template <class Pass>
float one_from_pcm16(int16_t s, Pass &p) {
    p.note(s);
    return p.out(from_pcm16(s));
}

template <class Pass>
void planes_to(const float *const *in, size_t offset, int channels, size_t frames, int16_t *out, Pass &p) {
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

template <class Pass>
void to_planes(const int16_t *in, int channels, size_t frames, float *const *out, size_t offset, Pass &p) {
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
    plain p;
    for (size_t i = to_pcm16_vector(in, n, out, p); i < n; ++i) out[i] = to_pcm16(in[i]);
}

void to_pcm16(const double *in, size_t n, int16_t *out) {
    plain p;
    for (size_t i = to_pcm16_vector(in, n, out, p); i < n; ++i) out[i] = to_pcm16(in[i]);
}

void from_pcm16(const int16_t *in, size_t n, float *out) {
    plain p;
    for (size_t i = from_pcm16_vector(in, n, out, p); i < n; ++i) out[i] = from_pcm16(in[i]);
}

void from_pcm16(const int16_t *in, size_t n, double *out) {
    plain p;
    for (size_t i = from_pcm16_vector(in, n, out, p); i < n; ++i) out[i] = from_pcm16_double(in[i]);
}

void planes_to_pcm16(const float *const *in, size_t offset, int channels, size_t frames, int16_t *out) {
    plain p;
    planes_to(in, offset, channels, frames, out, p);
}

void pcm16_to_planes(const int16_t *in, int channels, size_t frames, float *const *out, size_t offset) {
    plain p;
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

}  // namespace tolvane::pcm
