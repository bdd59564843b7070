// What the engine targets read from a fuzz input: selectors that are mostly
// valid and sometimes neighbours of the valid range or anything at all,
// records bit for bit, and split points that cut a block into pieces.
#ifndef TOLVANE_FUZZ_ENGINE_INPUTS_H
#define TOLVANE_FUZZ_ENGINE_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_reader.h"
#include "tolvane.h"

namespace tolvane::fuzz {

constexpr int32_t kMaxFrames = 1024;

inline int32_t pick_order(byte_reader &in) {
    const uint8_t b = in.byte();
    switch (b % 8) {
        case 4: return 0;
        case 5: return 5;
        case 6: return -1;
        case 7: return static_cast<int32_t>(in.word());
        default: return b % 8 + 1;
    }
}

inline int32_t pick_frames(byte_reader &in) {
    const uint16_t v = in.half();
    switch (in.byte() % 8) {
        case 0: return 0;
        case 1: return -1 - static_cast<int32_t>(v);
        case 2: return INT32_MIN;
        default: return static_cast<int32_t>(v % (kMaxFrames + 1));
    }
}

// Any 21 words; "plain" records get parameters in a useful range and
// sample-sized state, so the comparison also covers ordinary audio values.
inline tolv3 pick_record(byte_reader &in, bool plain) {
    uint32_t w[21];
    for (uint32_t &x : w) x = in.word();
    if (plain) {
        for (int i : {5, 10, 18, 19, 20})
            w[i] = static_cast<uint32_t>(static_cast<int32_t>(w[i] % 250001U) - 50000);
        for (int i = 0; i < 21; ++i) {
            if (i == 0 || i == 5 || i == 10 || i >= 18) continue;
            const float f = static_cast<int16_t>(w[i] & 0xFFFFU);
            std::memcpy(&w[i], &f, sizeof f);
        }
    }
    tolv3 r;
    std::memcpy(&r, w, sizeof r);
    return r;
}

struct piece {
    int32_t start;
    int32_t order;
};

// Pieces cut at sorted frame positions; the first keeps `order`.
inline std::vector<piece> pick_pieces(byte_reader &in, int32_t frames, int32_t order) {
    std::vector<piece> pieces{{0, order}};
    const int cuts = frames > 0 ? in.byte() % 9 : 0;
    for (int i = 0; i < cuts; ++i) {
        const int32_t at = in.half() % (frames + 1);
        const int32_t o = pick_order(in);
        auto pos = pieces.begin() + 1;
        while (pos != pieces.end() && pos->start <= at) ++pos;
        pieces.insert(pos, piece{at, o});
    }
    return pieces;
}

inline int32_t piece_frames(const std::vector<piece> &pieces, size_t i, int32_t frames) {
    return i + 1 < pieces.size() ? pieces[i + 1].start - pieces[i].start : frames - pieces[i].start;
}

// Records compared word for word, NaN payloads included: the bits are what
// must match. WebAssembly leaves open which NaN an operation on two NaNs
// gives, so there a NaN word matches any NaN word (no sample depends on
// it).
inline bool same_records(const tolv3 *a, const tolv3 *b, size_t count) {
#ifdef __EMSCRIPTEN__
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    for (size_t at = 0; at < count * sizeof(tolv3); at += 4) {
        uint32_t u = 0;
        uint32_t v = 0;
        std::memcpy(&u, x + at, 4);
        std::memcpy(&v, y + at, 4);
        const auto nan = [](uint32_t w) { return (w & 0x7F800000U) == 0x7F800000U && (w & 0x7FFFFFU) != 0; };
        if (u != v && !(nan(u) && nan(v))) return false;
    }
    return true;
#else
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison,cert-exp42-c,cert-flp37-c)
    return std::memcmp(a, b, count * sizeof(tolv3)) == 0;
#endif
}

}  // namespace tolvane::fuzz

#endif
