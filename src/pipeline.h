// The skewed pipeline both block engines run (see block.h), generic over
// the lane type V: V::single_t and V::double_t hold a set of cascades'
// stage words as stored and widened, and V provides widen, narrow, sub,
// add, mul, add_first and splat on them.
#ifndef TOLVANE_PIPELINE_H
#define TOLVANE_PIPELINE_H

#include <cstdint>

#include "simd.h"

// The stages of a set of cascades, as stored (single) and widened.
template <class V, int N>
struct cascades {
    typename V::double_t w[N];
    typename V::single_t f[N];
};

// One skewed step: stages Lo..Hi (1-based) advance by one sample each, stage
// k on the output stage k - 1 produced in the previous step. x feeds stage 1.
template <class V, int N, int Lo, int Hi>
TOLVANE_INLINE void advance(cascades<V, N> &s, typename V::double_t x, typename V::double_t c) noexcept {
    typename V::single_t next[N];
    if constexpr (Lo == 1) {
        // single(s + ((x - s) + 1e-9) * c). Which operand of the last
        // addition comes first does not matter: if s is a NaN, the product
        // carries s's payload too.
        const typename V::double_t first = s.w[0];
        next[0] = V::narrow(V::add(first, V::mul(V::add(V::sub(x, first), V::splat(1e-9)), c)));
    }
    for (int k = (Lo > 2 ? Lo : 2); k <= Hi; ++k) {
        // single((previous stage - s) * c + s)
        const typename V::double_t st = s.w[k - 1];
        next[k - 1] = V::narrow(V::add_first(V::mul(V::sub(s.w[k - 2], st), c), st));
    }
    for (int k = Lo; k <= Hi; ++k) {
        s.f[k - 1] = next[k - 1];
        s.w[k - 1] = V::widen(next[k - 1]);
    }
}

// Runs a block through an engine E of order N: fill the pipeline, run it
// full, drain it. E::step<Lo, Hi>(i) advances stages Lo..Hi, with stage 1
// (when Lo is 1) on input frame i; E::emit(t) writes output frame t once
// stage N holds it. Needs frames >= N - 1.
template <int N, class E>
TOLVANE_INLINE void run_skewed(E &e, int32_t frames) noexcept {
    if constexpr (N >= 2) {
        e.template step<1, 1>(0);
    }
    if constexpr (N >= 3) {
        e.template step<1, 2>(1);
    }
    if constexpr (N >= 4) {
        e.template step<1, 3>(2);
    }
    if (frames > N - 1) {
        // The last full step is peeled off so that inside the loop only the
        // widened stages are live; the stored form is taken from that step
        // and the drain.
        for (int32_t i = N - 1; i < frames - 1; ++i) {
            e.template step<1, N>(i);
            e.emit(i - (N - 1));
        }
        e.template step<1, N>(frames - 1);
        e.emit(frames - N);
    }
    // Draining: stage 1 has no input left (the frame argument is unused).
    if constexpr (N >= 2) {
        e.template step<2, N>(-1);
        e.emit(frames - N + 1);
    }
    if constexpr (N >= 3) {
        e.template step<3, N>(-1);
        e.emit(frames - N + 2);
    }
    if constexpr (N >= 4) {
        e.template step<4, N>(-1);
        e.emit(frames - 1);
    }
}

// Inputs are kept widened in a ring: the reference input of frame t is the
// input of frame t - N + 1, which the buffer no longer holds when frame t is
// written. Frames -1, -2, -3 are the record's history.
constexpr int32_t ring_size = 8;
TOLVANE_INLINE int32_t ring_slot(int32_t frame) noexcept { return frame & (ring_size - 1); }

#endif
