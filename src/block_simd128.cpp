// The WebAssembly SIMD block engine (see block.h): the SSE2 engine's two
// double lanes in v128 registers, written with the wasm_simd128.h
// intrinsics. WebAssembly's f64x2 and f32x4 lanes are IEEE double and
// single with one rounding mode, to nearest, and its conversions between
// them (promote_low, demote_zero) are exact roundings, so every operation
// here is one the kernels perform. Only the module built for SIMD compiles
// this unit, and without the compiler's own vectorization, which has given
// other results.
#include "block.h"

#ifdef __wasm_simd128__
#  include <wasm_simd128.h>

#  include <cstring>

#  include "group_engine.h"

namespace tolvane::simd128 {

namespace {

TOLVANE_INLINE int32_t word_of(const float *w) noexcept {
    int32_t u = 0;
    std::memcpy(&u, w, sizeof u);
    return u;
}

TOLVANE_INLINE v128_t splat(double v) noexcept { return wasm_f64x2_splat(v); }

// f32x4.demote_f64x2_zero as the one instruction. Through the intrinsic,
// clang 14 folds a rounding whose single result is only widened again into
// lane-by-lane scalar conversions: the same values, at twice the latency on
// the chain. (Its assembler still spells the instruction by its draft name.)
TOLVANE_INLINE v128_t demote(v128_t d) noexcept {
#  if defined(__clang__) && __clang_major__ < 15
    v128_t r;
    __asm__("local.get %1\n\tf32x4.demote_zero_f64x2\n\tlocal.set %0" : "=r"(r) : "r"(d));
    return r;
#  else
    return wasm_f32x4_demote_f64x2_zero(d);
#  endif
}

// scaled / 100000 in two lanes.
TOLVANE_INLINE v128_t quotients(const int32_t *s) noexcept {
    return wasm_f64x2_div(wasm_f64x2_make(s[0], s[1]), splat(100000.0));
}

// Two cascades per register: the lane type of the skewed pipeline. The
// stage words move as integers, so every bit pattern survives.
struct lanes2 {
    static constexpr int width = 2;
    using single_t = v128_t;
    using double_t = v128_t;
    static TOLVANE_INLINE double_t widen(single_t f) noexcept { return wasm_f64x2_promote_low_f32x4(f); }
    static TOLVANE_INLINE single_t narrow(double_t d) noexcept { return demote(d); }
    static TOLVANE_INLINE double_t sub(double_t a, double_t b) noexcept { return wasm_f64x2_sub(a, b); }
    static TOLVANE_INLINE double_t add(double_t a, double_t b) noexcept { return wasm_f64x2_add(a, b); }
    static TOLVANE_INLINE double_t mul(double_t a, double_t b) noexcept { return wasm_f64x2_mul(a, b); }
    // WebAssembly leaves open which NaN an operation on two NaNs gives, so
    // the operand order cannot pin it here; no sample depends on it.
    static TOLVANE_INLINE double_t add_first(double_t a, double_t b) noexcept { return wasm_f64x2_add(a, b); }
    static TOLVANE_INLINE double_t splat(double v) noexcept { return simd128::splat(v); }

    static TOLVANE_INLINE single_t gather(const float *const *w) noexcept {
        return wasm_i32x4_make(word_of(w[0]), word_of(w[1]), 0, 0);
    }
    static TOLVANE_INLINE void scatter(float *const *w, single_t f) noexcept {
        const int32_t a = wasm_i32x4_extract_lane(f, 0);
        const int32_t b = wasm_i32x4_extract_lane(f, 1);
        std::memcpy(w[0], &a, sizeof a);
        std::memcpy(w[1], &b, sizeof b);
    }
    // single(scaled / 100000) widened, one scaled coefficient per lane.
    static TOLVANE_INLINE double_t coefficients(const int32_t *s) noexcept {
        return widen(narrow(quotients(s)));
    }
};

// The mix of one or two channels, one per lane (mono: both lanes channel 0).
struct mix2 {
    static constexpr int width = 2;
    using double_t = v128_t;
    struct gains {
        double_t low, mid, high;
    };
    static TOLVANE_INLINE double_t scaled(const int32_t *s) noexcept { return quotients(s); }
    static TOLVANE_INLINE double_t widen_words(const float *const *w) noexcept {
        return lanes2::widen(lanes2::gather(w));
    }
    // Inputs are whole numbers, exact in single.
    static TOLVANE_INLINE void store_inputs(float *const *w, double_t in) noexcept {
        lanes2::scatter(w, lanes2::narrow(in));
    }
    // Bands, gains, mix, clamp and truncation; the two 16-bit results are
    // the low two lanes of an i16x8.
    static TOLVANE_INLINE v128_t mix(const gains &g, double_t l, double_t hs, double_t d) noexcept {
        const v128_t h = wasm_f64x2_sub(d, hs);
        const v128_t m = wasm_f64x2_sub(d, wasm_f64x2_add(h, l));
        const v128_t y = wasm_f64x2_add(wasm_f64x2_add(wasm_f64x2_mul(g.low, l), wasm_f64x2_mul(g.mid, m)),
                                        wasm_f64x2_mul(g.high, h));
        // pmin(a, b) is b < a ? b : a and pmax(a, b) a < b ? b : a: the
        // kernels' two tests, which a NaN passes.
        const v128_t clamped = wasm_f64x2_pmax(wasm_f64x2_pmin(y, splat(32700.0)), splat(-32700.0));
        // The saturating truncation would make a NaN 0; it is -32768.
        const v128_t named = wasm_v128_bitselect(splat(-32768.0), clamped, wasm_f64x2_ne(clamped, clamped));
        const v128_t q = wasm_i32x4_trunc_sat_f64x2_zero(named);
        return wasm_i16x8_narrow_i32x4(q, q);
    }
};

// Samples are widened in vector registers: V8 converts a scalar integer
// to a double with an instruction that also waits for the old contents of
// its register, which can tie every frame's load to the previous frame's
// chain.
TOLVANE_INLINE v128_t widen_samples(v128_t s) noexcept {
    return wasm_f64x2_convert_low_i32x4(wasm_i32x4_extend_low_i16x8(s));
}

// Mono: lane 0 the low cascade, lane 1 the high one.
struct mono_v128 {
    using lanes = lanes2;
    using mixer = mix2;
    static constexpr int channels = 1;
    static constexpr bool packed = true;
    static TOLVANE_INLINE v128_t load(const unsigned char *frame) noexcept {
        return widen_samples(wasm_v128_load16_splat(frame));
    }
    static TOLVANE_INLINE v128_t to_cascades(v128_t in) noexcept { return in; }
    static TOLVANE_INLINE void halves(v128_t last, v128_t &low, v128_t &high) noexcept {
        low = last;
        high = wasm_i64x2_shuffle(last, last, 1, 1);
    }
    static TOLVANE_INLINE void store(unsigned char *frame, v128_t out) noexcept {
        wasm_v128_store16_lane(frame, out, 0);
    }
};

// Stereo: one register for the low cascades of both channels and one for
// the high ones, lane 0 left, lane 1 right.
struct pair_v128 {
    using lanes = lanes2;
    using mixer = mix2;
    static constexpr int channels = 2;
    static constexpr bool packed = false;
    static TOLVANE_INLINE v128_t load(const unsigned char *frame) noexcept {
        return widen_samples(wasm_v128_load32_zero(frame));
    }
    static TOLVANE_INLINE v128_t to_cascades(v128_t in) noexcept { return in; }
    static TOLVANE_INLINE void store(unsigned char *frame, v128_t out) noexcept {
        wasm_v128_store32_lane(frame, out, 0);
    }
};

}  // namespace

void run_group(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept {
    run_pairs<pair_v128, mono_v128>(first, stride, frames, width, records, order);
}

}  // namespace tolvane::simd128
#endif
