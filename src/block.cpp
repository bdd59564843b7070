// The SSE2 block engine, the baseline on every x86 target (see block.h).
#include "block.h"

#ifdef TOLVANE_SSE2
#  include <cstring>

#  include "pipeline.h"

namespace {

// Two double lanes: two cascades side by side (mono: the low and high
// cascade; stereo: the left and right cascade of one band).
struct lanes2 {
    using single_t = __m128;
    using double_t = __m128d;
    static TOLVANE_INLINE double_t widen(single_t f) noexcept { return _mm_cvtps_pd(f); }
    static TOLVANE_INLINE single_t narrow(double_t d) noexcept { return _mm_cvtpd_ps(d); }
    static TOLVANE_INLINE double_t sub(double_t a, double_t b) noexcept { return _mm_sub_pd(a, b); }
    static TOLVANE_INLINE double_t add(double_t a, double_t b) noexcept { return _mm_add_pd(a, b); }
    static TOLVANE_INLINE double_t mul(double_t a, double_t b) noexcept { return _mm_mul_pd(a, b); }
    static TOLVANE_INLINE double_t add_first(double_t a, double_t b) noexcept { return ::add_first(a, b); }
    static TOLVANE_INLINE double_t splat(double v) noexcept { return _mm_set1_pd(v); }
};

// The kernels' parameter arithmetic, performed once per call in the
// caller's rounding mode: single(coef / 100000) widened, gain / 100000.
TOLVANE_INLINE __m128d coefficient_sd(int32_t scaled) noexcept {
    const __m128d q = _mm_div_sd(_mm_cvtsi32_sd(_mm_setzero_pd(), scaled), _mm_set_sd(100000.0));
    return _mm_cvtss_sd(_mm_setzero_pd(), _mm_cvtsd_ss(_mm_setzero_ps(), q));
}

TOLVANE_INLINE __m128d gain_sd(int32_t scaled) noexcept {
    return _mm_div_sd(_mm_cvtsi32_sd(_mm_setzero_pd(), scaled), _mm_set_sd(100000.0));
}

// [lowcoef, highcoef] of one record.
TOLVANE_INLINE __m128d coefficients(const tolv3 *r) noexcept {
    return _mm_unpacklo_pd(coefficient_sd(r->lowcoef), coefficient_sd(r->highcoef));
}

// Two stage words in two lanes: [low, high] of one record, or [left, right]
// of one cascade.
TOLVANE_INLINE __m128 load_pair(const float *left, const float *right) noexcept {
    return _mm_unpacklo_ps(_mm_load_ss(left), _mm_load_ss(right));
}

TOLVANE_INLINE void store_pair(float *left, float *right, __m128 f) noexcept {
    _mm_store_ss(left, f);
    _mm_store_ss(right, _mm_shuffle_ps(f, f, 1));
}

TOLVANE_INLINE double widen_word(const float *w) noexcept {
    return _mm_cvtsd_f64(_mm_cvtss_sd(_mm_setzero_pd(), _mm_load_ss(w)));
}

// An input sample as stored in the history: exact, so no rounding mode
// applies.
TOLVANE_INLINE void store_history(float *w, double x) noexcept {
    _mm_store_ss(w, _mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(x)));
}

// Gains of the two channels, lane 0 left, lane 1 right (mono: both left).
struct gains {
    __m128d low, mid, high;
};

TOLVANE_INLINE gains load_gains(const tolv3 *left, const tolv3 *right) noexcept {
    return {_mm_unpacklo_pd(gain_sd(left->lowgain), gain_sd(right->lowgain)),
            _mm_unpacklo_pd(gain_sd(left->midgain), gain_sd(right->midgain)),
            _mm_unpacklo_pd(gain_sd(left->highgain), gain_sd(right->highgain))};
}

// Bands, gains, mix, clamp and truncation for two lanes at once: l and hs
// are the last stages of the low and high cascades, d the reference inputs.
// Returns the two 16-bit results in the low 32 bits.
TOLVANE_INLINE __m128i mix(const gains &g, __m128d l, __m128d hs, __m128d d) noexcept {
    const __m128d h = _mm_sub_pd(d, hs);
    const __m128d m = _mm_sub_pd(d, _mm_add_pd(h, l));
    const __m128d y =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(g.low, l), _mm_mul_pd(g.mid, m)), _mm_mul_pd(g.high, h));
    // min/max return their second operand when one is a NaN, so a NaN mix
    // passes both bounds; truncation gives 0x80000000 for it, which the
    // saturating pack turns into -32768.
    const __m128d clamped = _mm_max_pd(_mm_set1_pd(-32700.0), _mm_min_pd(_mm_set1_pd(32700.0), y));
    const __m128i q = _mm_cvttpd_epi32(clamped);
    return _mm_packs_epi32(q, q);
}

TOLVANE_INLINE int32_t load_word(const unsigned char *p) noexcept {
    uint32_t u = 0;
    std::memcpy(&u, p, sizeof u);
    return static_cast<int32_t>(u);
}

TOLVANE_INLINE int16_t load_sample16(const unsigned char *p) noexcept {
    uint16_t u = 0;
    std::memcpy(&u, p, sizeof u);
    return static_cast<int16_t>(u);
}

TOLVANE_INLINE void store_word(unsigned char *p, __m128i v) noexcept {
    const int32_t u = _mm_cvtsi128_si32(v);
    std::memcpy(p, &u, sizeof u);
}

TOLVANE_INLINE void store_sample16(unsigned char *p, __m128i v) noexcept {
    const auto u = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &u, sizeof u);
}

// Both samples of a stereo frame, widened: [left, right].
TOLVANE_INLINE __m128d load_frame(const unsigned char *p) noexcept {
    const __m128i v = _mm_cvtsi32_si128(load_word(p));
    return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
}

// Mono: one vector pair per stage, lane 0 the low cascade, lane 1 the high.
template <int N>
struct mono_engine {
    unsigned char *p;
    double *ring;
    cascades<lanes2, N> s;
    __m128d c;
    gains g;

    template <int Lo, int Hi>
    TOLVANE_INLINE void step(int32_t i) noexcept {
        __m128d x = _mm_setzero_pd();
        if constexpr (Lo == 1) {
            const double in = load_sample16(p + 2 * static_cast<ptrdiff_t>(i));
            ring[ring_slot(i)] = in;
            x = _mm_set1_pd(in);
        }
        advance<lanes2, N, Lo, Hi>(s, x, c);
    }

    TOLVANE_INLINE void emit(int32_t t) noexcept {
        const __m128d last = s.w[N - 1];
        const __m128d d = _mm_set1_pd(ring[ring_slot(t - (N - 1))]);
        store_sample16(p + 2 * static_cast<ptrdiff_t>(t), mix(g, last, _mm_unpackhi_pd(last, last), d));
    }
};

template <int N>
void mono_block(unsigned char *p, int32_t frames, tolv3 *r) noexcept {
    alignas(16) double ring[ring_size];
    mono_engine<N> e{p, ring, {}, coefficients(r), load_gains(r, r)};
    for (int k = 0; k < N; ++k) {
        e.s.f[k] = load_pair(&r->lowstage[k], &r->highstage[k]);
        e.s.w[k] = _mm_cvtps_pd(e.s.f[k]);
    }
    for (int j = 0; j < N - 1; ++j) ring[ring_slot(-1 - j)] = widen_word(&r->history[j]);

    run_skewed<N>(e, frames);

    for (int k = 0; k < N; ++k) store_pair(&r->lowstage[k], &r->highstage[k], e.s.f[k]);
    for (int j = 0; j < N - 1; ++j) store_history(&r->history[j], ring[ring_slot(frames - 1 - j)]);
}

// Stereo: one vector pair per stage for the low cascades of both channels
// and one for the high cascades (lane 0 left, lane 1 right), so that inputs,
// reference inputs and the mix all line up with the lanes as they are.
template <int N>
struct stereo_engine {
    unsigned char *p;
    __m128d *ring;  // [left, right] inputs
    cascades<lanes2, N> low, high;
    __m128d cl, ch;
    gains g;

    template <int Lo, int Hi>
    TOLVANE_INLINE void step(int32_t i) noexcept {
        __m128d x = _mm_setzero_pd();
        if constexpr (Lo == 1) {
            x = load_frame(p + 4 * static_cast<ptrdiff_t>(i));
            ring[ring_slot(i)] = x;
        }
        advance<lanes2, N, Lo, Hi>(low, x, cl);
        advance<lanes2, N, Lo, Hi>(high, x, ch);
    }

    TOLVANE_INLINE void emit(int32_t t) noexcept {
        store_word(p + 4 * static_cast<ptrdiff_t>(t),
                   mix(g, low.w[N - 1], high.w[N - 1], ring[ring_slot(t - (N - 1))]));
    }
};

template <int N>
void stereo_block(unsigned char *p, int32_t frames, tolv3 *left, tolv3 *right) noexcept {
    __m128d ring[ring_size];
    stereo_engine<N> e{p,
                       ring,
                       {},
                       {},
                       _mm_unpacklo_pd(coefficient_sd(left->lowcoef), coefficient_sd(right->lowcoef)),
                       _mm_unpacklo_pd(coefficient_sd(left->highcoef), coefficient_sd(right->highcoef)),
                       load_gains(left, right)};
    for (int k = 0; k < N; ++k) {
        e.low.f[k] = load_pair(&left->lowstage[k], &right->lowstage[k]);
        e.low.w[k] = _mm_cvtps_pd(e.low.f[k]);
        e.high.f[k] = load_pair(&left->highstage[k], &right->highstage[k]);
        e.high.w[k] = _mm_cvtps_pd(e.high.f[k]);
    }
    for (int j = 0; j < N - 1; ++j) {
        ring[ring_slot(-1 - j)] = _mm_setr_pd(widen_word(&left->history[j]), widen_word(&right->history[j]));
    }

    run_skewed<N>(e, frames);

    for (int k = 0; k < N; ++k) {
        store_pair(&left->lowstage[k], &right->lowstage[k], e.low.f[k]);
        store_pair(&left->highstage[k], &right->highstage[k], e.high.f[k]);
    }
    for (int j = 0; j < N - 1; ++j) {
        const __m128d in = ring[ring_slot(frames - 1 - j)];
        store_history(&left->history[j], _mm_cvtsd_f64(in));
        store_history(&right->history[j], _mm_cvtsd_f64(_mm_unpackhi_pd(in, in)));
    }
}

}  // namespace

void block_sse2(unsigned char *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                int32_t order) noexcept {
    if (channels == 2) {
        switch (order) {
            case 1: stereo_block<1>(buffer, frames, left, right); break;
            case 2: stereo_block<2>(buffer, frames, left, right); break;
            case 3: stereo_block<3>(buffer, frames, left, right); break;
            case 4: stereo_block<4>(buffer, frames, left, right); break;
            default: break;
        }
    } else {
        switch (order) {
            case 1: mono_block<1>(buffer, frames, left); break;
            case 2: mono_block<2>(buffer, frames, left); break;
            case 3: mono_block<3>(buffer, frames, left); break;
            case 4: mono_block<4>(buffer, frames, left); break;
            default: break;
        }
    }
}
#endif
