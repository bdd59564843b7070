// A block engine for a group of adjacent channels of interleaved frames,
// generic over its layout L, on the skewed pipeline of pipeline.h. A layout
// says how the group's cascades sit in registers:
//   packed: one register per stage holds the low cascades of the group's
//           channels in its lower lanes and their high cascades above;
//   split:  one register per stage for the low cascades, one for the high.
// L provides: lanes (the cascade lane type: widen, narrow, sub, add, mul,
// add_first, splat, gather, scatter, coefficients and width), mixer (one
// lane per channel: scaled, widen_words, store_inputs, mix, gains, width),
// channels, packed, load(frame) -> the group's inputs widened, one per mixer
// lane; to_cascades(inputs) -> the cascade input; halves(last, low, high)
// for packed layouts; store(frame, mixed).
#ifndef TOLVANE_GROUP_ENGINE_H
#define TOLVANE_GROUP_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "block.h"
#include "pipeline.h"
#include "tolvane.h"

namespace tolvane {

// Where cascade lane j of register set `set` lives: the channel, and
// whether it is the high cascade. Lanes beyond the group's channels repeat
// its last channel: they compute what that channel's own lane computes, so
// storing them back changes nothing, and their mix is not stored.
template <class L>
constexpr int lane_channel(int j) noexcept {
    if (L::packed) return j % L::channels;
    return j < L::channels ? j : L::channels - 1;
}
template <class L>
constexpr bool lane_is_high(int set, int j) noexcept {
    return L::packed ? j >= L::channels : set == 1;
}
// The channel of mixer lane j, on the same rule.
template <class L>
constexpr int mix_channel(int j) noexcept {
    return j < L::channels ? j : L::channels - 1;
}

// The record words behind each lane, for loading and storing the state.
template <class L>
struct group_words {
    using V = typename L::lanes;
    using M = typename L::mixer;
    tolv3 *const *records;

    [[nodiscard]] TOLVANE_INLINE tolv3 *of(int channel) const noexcept { return records[channel]; }

    TOLVANE_INLINE void stage(int set, int k, float **w) const noexcept {
        for (int j = 0; j < V::width; ++j) {
            tolv3 *r = of(lane_channel<L>(j));
            w[j] = lane_is_high<L>(set, j) ? &r->highstage[k] : &r->lowstage[k];
        }
    }
    TOLVANE_INLINE void coefficients(int set, int32_t *s) const noexcept {
        for (int j = 0; j < V::width; ++j) {
            const tolv3 *r = of(lane_channel<L>(j));
            s[j] = lane_is_high<L>(set, j) ? r->highcoef : r->lowcoef;
        }
    }
    TOLVANE_INLINE void history(int j, float **w) const noexcept {
        for (int lane = 0; lane < M::width; ++lane) w[lane] = &of(mix_channel<L>(lane))->history[j];
    }
    [[nodiscard]] TOLVANE_INLINE typename M::gains gains() const noexcept {
        int32_t low[M::width];
        int32_t mid[M::width];
        int32_t high[M::width];
        for (int lane = 0; lane < M::width; ++lane) {
            const tolv3 *r = of(mix_channel<L>(lane));
            low[lane] = r->lowgain;
            mid[lane] = r->midgain;
            high[lane] = r->highgain;
        }
        return {M::scaled(low), M::scaled(mid), M::scaled(high)};
    }
};

// One group of order N on the frames at p, `stride` bytes apart.
template <class L, int N>
struct group_engine {
    using V = typename L::lanes;
    using M = typename L::mixer;
    static constexpr int channels = L::channels;
    static constexpr int sets = L::packed ? 1 : 2;

    // The inputs, one lane per channel, indexed by frame: kept apart from
    // the engine, whose members then all sit at fixed places, so that the
    // compiler can hold every one of them in registers (WebAssembly's
    // stack is memory that any store through the buffer might change).
    struct inputs {
        typename M::double_t ring[ring_size];
    };

    // The most aligned members first, so that none needs padding before it.
    typename V::double_t c[sets];
    cascades<V, N> s[sets];
    typename M::gains g;
    typename M::double_t *ring;
    unsigned char *p;
    ptrdiff_t stride;

    TOLVANE_INLINE void load(tolv3 *const *records) noexcept {
        const group_words<L> words{records};
        g = words.gains();
        for (int set = 0; set < sets; ++set) {
            int32_t scaled[V::width];
            words.coefficients(set, scaled);
            c[set] = V::coefficients(scaled);
            for (int k = 0; k < N; ++k) {
                float *w[V::width];
                words.stage(set, k, w);
                s[set].f[k] = V::gather(w);
                s[set].w[k] = V::widen(s[set].f[k]);
            }
        }
        for (int j = 0; j < N - 1; ++j) {
            float *w[M::width];
            words.history(j, w);
            ring[ring_slot(-1 - j)] = M::widen_words(w);
        }
    }

    // The history is written only from this block's inputs (a block has at
    // least N - 1 frames).
    TOLVANE_INLINE void store(tolv3 *const *records, int32_t frames) const noexcept {
        const group_words<L> words{records};
        for (int set = 0; set < sets; ++set) {
            for (int k = 0; k < N; ++k) {
                float *w[V::width];
                words.stage(set, k, w);
                V::scatter(w, s[set].f[k]);
            }
        }
        for (int j = 0; j < N - 1; ++j) {
            float *w[M::width];
            words.history(j, w);
            M::store_inputs(w, ring[ring_slot(frames - 1 - j)]);
        }
    }

    template <int Lo, int Hi>
    TOLVANE_INLINE void step(int32_t i) noexcept {
        typename V::double_t x{};
        if constexpr (Lo == 1) {
            const typename M::double_t in = L::load(p + stride * i);
            ring[ring_slot(i)] = in;
            x = L::to_cascades(in);
        }
        for (int k = 0; k < sets; ++k) advance<V, N, Lo, Hi>(s[k], x, c[k]);
    }

    TOLVANE_INLINE void emit(int32_t t) noexcept {
        typename M::double_t low;
        typename M::double_t high;
        if constexpr (L::packed) {
            L::halves(s[0].w[N - 1], low, high);
        } else {
            low = s[0].w[N - 1];
            high = s[1].w[N - 1];
        }
        L::store(p + stride * t, M::mix(g, low, high, ring[ring_slot(t - (N - 1))]));
    }
};

// Two engines in one pass over the same frames: the second one's channels
// follow the first one's. Their dependent chains are independent, so the
// CPU overlaps them.
template <class A, class B>
struct joined {
    static constexpr int channels = A::channels + B::channels;
    struct inputs {
        typename A::inputs a;
        typename B::inputs b;
    };
    A a;
    B b;

    TOLVANE_INLINE void load(tolv3 *const *records) noexcept {
        a.load(records);
        b.load(records + A::channels);
    }
    TOLVANE_INLINE void store(tolv3 *const *records, int32_t frames) const noexcept {
        a.store(records, frames);
        b.store(records + A::channels, frames);
    }
    template <int Lo, int Hi>
    TOLVANE_INLINE void step(int32_t i) noexcept {
        a.template step<Lo, Hi>(i);
        b.template step<Lo, Hi>(i);
    }
    TOLVANE_INLINE void emit(int32_t t) noexcept {
        a.emit(t);
        b.emit(t);
    }
};

template <class E>
TOLVANE_INLINE void place(E &e,
                          unsigned char *p,  // NOLINT(readability-non-const-parameter): written through e
                          ptrdiff_t stride, typename E::inputs &in) noexcept {
    e.p = p;
    e.stride = stride;
    e.ring = in.ring;
}

template <class A, class B>
TOLVANE_INLINE void place(joined<A, B> &e, unsigned char *p, ptrdiff_t stride,
                          typename joined<A, B>::inputs &in) noexcept {
    place(e.a, p, stride, in.a);
    place(e.b, p + 2 * A::channels, stride, in.b);
}

// Runs `frames` frames `stride` bytes apart through engine E (a group or
// joined groups), channel k with records[k]. Needs frames >= order - 1 and
// records that do not overlap. A function of its own for each engine:
// inlined into one switch over every width and order, an unoptimized build
// needs a stack frame of most of a megabyte.
template <class E, int N>
TOLVANE_NOINLINE void run_engine(unsigned char *p, ptrdiff_t stride, int32_t frames,
                                 tolv3 *const *records) noexcept {
    E e;
    typename E::inputs in;
    place(e, p, stride, in);
    e.load(records);
    run_skewed<N>(e, frames);
    e.store(records, frames);
}

// The order chosen at run time; E<N> is the engine of order N.
template <template <int> class E>
TOLVANE_INLINE void run_order(unsigned char *p, ptrdiff_t stride, int32_t frames, tolv3 *const *records,
                              int32_t order) noexcept {
    switch (order) {
        case 1: run_engine<E<1>, 1>(p, stride, frames, records); break;
        case 2: run_engine<E<2>, 2>(p, stride, frames, records); break;
        case 3: run_engine<E<3>, 3>(p, stride, frames, records); break;
        case 4: run_engine<E<4>, 4>(p, stride, frames, records); break;
        default: break;
    }
}

// Engine templates of one group, and of two groups in one pass.
template <class L>
struct group_of {
    template <int N>
    using engine = group_engine<L, N>;
};
template <class LA, class LB>
struct groups_of {
    template <int N>
    using engine = joined<group_engine<LA, N>, group_engine<LB, N>>;
};

// One pass of `width` channels (1 to kMaxGroupWidth) on two-lane
// registers: a stereo pair, a mono channel, or both, or two pairs, whose
// chains overlap; sixteen registers hold no more than four channels'
// cascades, so more take two passes.
template <class Pair, class Mono>
void run_pairs(unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width, tolv3 *const *records,
               int32_t order) noexcept {
    switch (width) {
        case 1: run_order<group_of<Mono>::template engine>(first, stride, frames, records, order); break;
        case 2: run_order<group_of<Pair>::template engine>(first, stride, frames, records, order); break;
        case 3:
            run_order<groups_of<Pair, Mono>::template engine>(first, stride, frames, records, order);
            break;
        case 4:
            run_order<groups_of<Pair, Pair>::template engine>(first, stride, frames, records, order);
            break;
        default:
            if (width > 4 && width <= kMaxGroupWidth) {
                run_pairs<Pair, Mono>(first, stride, frames, 4, records, order);
                run_pairs<Pair, Mono>(first + 8, stride, frames, width - 4, records + 4, order);
            }
            break;
    }
}

}  // namespace tolvane

#endif
