#include "process.h"

#include <algorithm>
#include <climits>

namespace tolvane::cli {

namespace {

// writebuff takes little-endian bytes; on a big-endian host the native
// samples are swapped around the call.
constexpr bool kBigEndian =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    true;
#else
    false;
#endif

void swap_bytes(int16_t *s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const auto u = static_cast<uint16_t>(s[i]);
        s[i] = static_cast<int16_t>(static_cast<uint16_t>((u >> 8) | (u << 8)));
    }
}

void filter(int16_t *samples, long frames, int channels, tolv3 *left, tolv3 *right, int order) {
    if (kBigEndian) swap_bytes(samples, static_cast<size_t>(frames) * channels);
    writebuff(samples, static_cast<int32_t>(frames), channels, left, right, order);
    if (kBigEndian) swap_bytes(samples, static_cast<size_t>(frames) * channels);
}

// Copies channels c and c + 1 (or c alone when `width` is 1) of `frames`
// interleaved frames into the scratch buffer, runs them, and copies them back.
void run_channels(equalizer &eq, int16_t *interleaved, long frames, size_t c, int width) {
    const auto step = static_cast<size_t>(eq.channels);
    const auto n = static_cast<size_t>(frames);
    int16_t *pair = eq.scratch.data();
    const int16_t *from = interleaved + c;
    if (width == 2) {
        for (size_t i = 0; i < n; ++i, from += step) {
            pair[2 * i] = from[0];
            pair[2 * i + 1] = from[1];
        }
    } else {
        for (size_t i = 0; i < n; ++i, from += step) pair[i] = from[0];
    }
    filter(pair, frames, width, &eq.records[c], &eq.records[c + static_cast<size_t>(width) - 1], eq.order);
    int16_t *to = interleaved + c;
    if (width == 2) {
        for (size_t i = 0; i < n; ++i, to += step) {
            to[0] = pair[2 * i];
            to[1] = pair[2 * i + 1];
        }
    } else {
        for (size_t i = 0; i < n; ++i, to += step) to[0] = pair[i];
    }
}

// Channel pairs in stripes of frames that stay in the cache between the
// copy in, the filter and the copy out.
void run_pairs(equalizer &eq, int16_t *interleaved, long frames) {
    constexpr long kStripe = 4096;
    eq.scratch.resize(2 * static_cast<size_t>(std::min(frames, kStripe)));
    const auto channels = static_cast<size_t>(eq.channels);
    for (long done = 0; done < frames; done += kStripe) {
        const long n = std::min(kStripe, frames - done);
        int16_t *stripe = interleaved + static_cast<size_t>(done) * channels;
        for (size_t c = 0; c < channels; c += 2) run_channels(eq, stripe, n, c, c + 1 < channels ? 2 : 1);
    }
}

}  // namespace

equalizer make_equalizer(const tolvane::design::record_params &p, int channels, int order) {
    equalizer eq;
    eq.channels = channels;
    eq.order = order;
    tolv3 r{};
    tolvane::design::apply(p, r);
    eq.records.assign(static_cast<size_t>(channels), r);
    for (tolv3 &rec : eq.records) reset(&rec, &rec);
    return eq;
}

void run(equalizer &eq, int16_t *interleaved, long frames) {
    // writebuff counts frames in 32 bits; blocks are far smaller, but stay
    // correct for any caller.
    while (frames > 0) {
        const long n = std::min<long>(frames, INT32_MAX / 2);
        if (eq.channels <= 2) {
            filter(interleaved, n, eq.channels, eq.records.data(), &eq.records[eq.channels - 1], eq.order);
        } else {
            run_pairs(eq, interleaved, n);
        }
        interleaved += static_cast<size_t>(n) * eq.channels;
        frames -= n;
    }
}

uint64_t count_at_clamp(const int16_t *samples, size_t n) {
    // A 32-bit counter over each chunk lets the compiler vectorize the loop
    // (eight times faster at -O3 than a 64-bit one).
    uint64_t count = 0;
    while (n > 0) {
        const size_t chunk = std::min<size_t>(n, size_t{1} << 30);
        uint32_t c = 0;
        for (size_t i = 0; i < chunk; ++i) {
            c += static_cast<uint32_t>(samples[i] == 32700) + static_cast<uint32_t>(samples[i] == -32700);
        }
        count += c;
        samples += chunk;
        n -= chunk;
    }
    return count;
}

}  // namespace tolvane::cli
