// Which block engine a call takes (see engines.h), and the passes of
// equalize_channels. The build says which engines it has: TOLVANE_WITH_SSE2,
// TOLVANE_WITH_AVX2 and TOLVANE_WITH_AVX512 for the x86 units it compiled,
// TOLVANE_WITH_SIMD128 for the WebAssembly SIMD one,
// and TOLVANE_PINNED_ENGINE when it is configured to use one engine alone.
#include "engines.h"

#include "block.h"
#include "kernels.h"

namespace tolvane::engines {

namespace {

// Engines by preference, best first, for passes over one or two channels
// and over more. One or two channels are at their best on two-lane
// registers (see x86_ymm.h), where the AVX2 engine's three-operand form
// saves register copies; with the eight registers of 32-bit x86 the SSE2
// form spills less. Wider registers pay from three channels on.
#ifdef TOLVANE_PINNED_ENGINE
constexpr engine kPinned = engine::TOLVANE_PINNED_ENGINE;
constexpr engine kNarrow[] = {kPinned};
constexpr engine kWide[] = {kPinned};
#else
constexpr engine kPinned = engine::kernels;
#  if defined(__EMSCRIPTEN__)
constexpr engine kNarrow[] = {engine::simd128, engine::portable};
#  elif defined(__i386__) || defined(_M_IX86)
constexpr engine kNarrow[] = {engine::sse2, engine::portable};
#  else
constexpr engine kNarrow[] = {engine::avx2, engine::sse2, engine::portable};
#  endif
constexpr engine kWide[] = {engine::avx512, engine::avx2, engine::sse2, engine::simd128, engine::portable};
#endif

// One or two channels on 64-bit x86 (not pinned): the fastest engine per
// order and block length, as the benchmark's engine choice measured it on
// the development machine (docs/performance.md, "Which engine a call
// takes"). Where the CPU cannot run the table's engine, kNarrow decides.
#if !defined(TOLVANE_PINNED_ENGINE) && defined(TOLVANE_WITH_AVX2) && !defined(__i386__) && !defined(_M_IX86)
#  define TOLVANE_CHOICE_TABLE 1
// Blocks of at least this many frames are long: the pipeline's fill and
// drain no longer show.
constexpr int32_t kLongBlock = 256;
struct by_length {
    engine short_blocks, long_blocks;
};
// [channels - 1][order - 1]
constexpr by_length kTwoLaneChoice[2][4] = {
    {{engine::avx2, engine::avx2},
     {engine::avx2, engine::avx2},
     {engine::sse2, engine::sse2},
     {engine::sse2, engine::sse2}},
    {{engine::avx2, engine::avx2},
     {engine::avx2, engine::avx2},
     {engine::avx2, engine::avx2},
     {engine::avx2, engine::avx2}},
};
#endif

group_fn code_for(engine e) noexcept {
    switch (e) {
        case engine::portable: return portable::run_group;
#ifdef TOLVANE_WITH_SSE2
        case engine::sse2: return sse2::run_group;
#endif
#ifdef TOLVANE_WITH_AVX2
        case engine::avx2: return avx2::run_group;
#endif
#ifdef TOLVANE_WITH_AVX512
        case engine::avx512: return avx512::run_group;
#endif
#ifdef TOLVANE_WITH_SIMD128
        case engine::simd128: return simd128::run_group;
#endif
        default: return nullptr;
    }
}

// A read of the CPU model the compiler's runtime filled in when it was
// loaded: cheap enough for every call.
bool cpu_runs(engine e) noexcept {
    switch (e) {
#ifdef TOLVANE_WITH_AVX2
        case engine::avx2: return __builtin_cpu_supports("avx2") != 0;
#endif
#ifdef TOLVANE_WITH_AVX512
        case engine::avx512: return __builtin_cpu_supports("avx512f") != 0;
#endif
        default: return true;
    }
}

template <size_t Count>
engine first_running(const engine (&preferred)[Count]) noexcept {
    for (engine e : preferred) {
        if (runs_here(e)) return e;
    }
    return engine::kernels;
}

// A pass of equalize_channels: `width` channels from `first` on.
void channel_pass(engine e, unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width,
                  tolv3 *records, int32_t order) noexcept {
    tolv3 *group[kMaxGroupWidth] = {};
    for (int32_t k = 0; k < width; ++k) group[k] = records + k;
    if (frames >= block_min_frames(order)) {
        run_group_on(e, first, stride, frames, width, group, order);
    } else {
        run_kernels(first, stride, frames, width, group, order);
    }
}

// Passes of up to kMaxGroupWidth channels; `pick` gives each pass its
// engine.
template <class Pick>
void equalize_all(void *buffer, int32_t frames, int32_t channels, tolv3 *records, int32_t order,
                  Pick pick) noexcept {
    if (frames < 1 || channels < 1 || order < 1 || order > 4) return;
    auto *p = static_cast<unsigned char *>(buffer);
    const ptrdiff_t stride = 2 * static_cast<ptrdiff_t>(channels);
    for (int32_t c = 0; c < channels;) {
        const int32_t width = channels - c < kMaxGroupWidth ? channels - c : kMaxGroupWidth;
        channel_pass(pick(width), p + 2 * static_cast<ptrdiff_t>(c), stride, frames, width, records + c,
                     order);
        c += width;
    }
}

}  // namespace

const char *name(engine e) noexcept {
    switch (e) {
        case engine::kernels: return "kernels";
        case engine::portable: return "portable";
        case engine::sse2: return "sse2";
        case engine::avx2: return "avx2";
        case engine::avx512: return "avx512";
        case engine::simd128: return "simd128";
    }
    return "?";
}

bool runs_here(engine e) noexcept {
    if (e == engine::kernels) return true;
    return code_for(e) != nullptr && cpu_runs(e);
}

engine pinned() noexcept { return kPinned; }

engine preferred(int32_t frames, int32_t width, int32_t order) noexcept {
#ifdef TOLVANE_CHOICE_TABLE
    if ((width == 1 || width == 2) && order >= 1 && order <= 4) {
        const by_length &c = kTwoLaneChoice[width - 1][order - 1];
        return frames >= kLongBlock ? c.long_blocks : c.short_blocks;
    }
#else
    (void)frames;
    (void)width;
    (void)order;
#endif
    return engine::kernels;
}

engine best_for(int32_t frames, int32_t width, int32_t order) noexcept {
    switch (width) {
        case 1:
        case 2: {
            const engine e = preferred(frames, width, order);
            return e != engine::kernels && runs_here(e) ? e : first_running(kNarrow);
        }
        default: return width > 2 && width <= kMaxGroupWidth ? first_running(kWide) : engine::kernels;
    }
}

bool suits_block_engine(int32_t frames, int32_t channels, const tolv3 *left, const tolv3 *right,
                        int32_t order) noexcept {
    if (frames < block_min_frames(order)) {
        return false;
    }
    if (channels == 1) {
        return true;
    }
    const auto a = reinterpret_cast<uintptr_t>(left);
    const auto b = reinterpret_cast<uintptr_t>(right);
    return a >= b + sizeof(tolv3) || b >= a + sizeof(tolv3);
}

engine for_call(int32_t frames, int32_t channels, const tolv3 *left, const tolv3 *right,
                int32_t order) noexcept {
    if (frames <= 0 || (channels != 1 && channels != 2) || order < 1 || order > 4) return engine::kernels;
    if (!suits_block_engine(frames, channels, left, right, order)) return engine::kernels;
    return best_for(frames, channels, order);
}

engine for_group(int32_t frames, int32_t width, int32_t order) noexcept {
    if (frames < block_min_frames(order) || order < 1 || order > 4) return engine::kernels;
    return best_for(frames, width, order);
}

void run_group_on(engine e, unsigned char *first, ptrdiff_t stride, int32_t frames, int32_t width,
                  tolv3 *const *records, int32_t order) noexcept {
    const group_fn run = code_for(e);
    if (run != nullptr) {
        run(first, stride, frames, width, records, order);
    } else {
        run_kernels(first, stride, frames, width, records, order);
    }
}

int32_t writebuff_on(engine e, void *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                     int32_t order) noexcept {
    if (frames <= 0 || (channels != 1 && channels != 2)) {
        return 0;
    }
    if (order < 1 || order > 4) {
        return 0;
    }
    auto *p = static_cast<unsigned char *>(buffer);
    tolv3 *const records[2] = {left, right};
    const ptrdiff_t stride = 2 * static_cast<ptrdiff_t>(channels);
    if (suits_block_engine(frames, channels, left, right, order)) {
        run_group_on(e, p, stride, frames, channels, records, order);
    } else {
        run_kernels(p, stride, frames, channels, records, order);
    }
    return 0;
}

void equalize_channels(void *buffer, int32_t frames, int32_t channels, tolv3 *records,
                       int32_t order) noexcept {
    equalize_all(buffer, frames, channels, records, order,
                 [frames, order](int32_t width) { return best_for(frames, width, order); });
}

void equalize_channels_on(engine e, void *buffer, int32_t frames, int32_t channels, tolv3 *records,
                          int32_t order) noexcept {
    equalize_all(buffer, frames, channels, records, order, [e](int32_t) { return e; });
}

}  // namespace tolvane::engines
