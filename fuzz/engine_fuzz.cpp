// Runs writebuff, the portable block engine and the per-sample kernels side
// by side on copies of the same buffer and records and requires identical
// bytes. The input bytes pick
// every argument, both records bit for bit, the buffer contents and its
// alignment, the rounding mode and a list of split points (each piece may
// use its own order), so block engines, tails and state carried across calls
// are all compared with the plain driver over the kernels (kernel_driver.h).
#include <sys/mman.h>
#include <unistd.h>

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "block.h"
#include "byte_reader.h"
#include "fp_control.h"
#include "kernel_driver.h"
#include "tolvane.h"

namespace {

constexpr int32_t kMaxFrames = 1024;
constexpr size_t kGuard = 32;

using reader = tolvane::fuzz::byte_reader;

// Mostly valid selectors, sometimes neighbours of the valid range or any
// 32-bit value at all.
int32_t pick_order(reader &in) {
    const uint8_t b = in.byte();
    switch (b % 8) {
        case 4: return 0;
        case 5: return 5;
        case 6: return -1;
        case 7: return static_cast<int32_t>(in.word());
        default: return b % 8 + 1;
    }
}

int32_t pick_channels(reader &in) {
    const uint8_t b = in.byte();
    switch (b % 8) {
        case 0:
        case 1:
        case 2: return 1;
        case 6: return (b & 0x80) != 0 ? 0 : 3;
        case 7: return static_cast<int32_t>(in.word());
        default: return 2;
    }
}

int32_t pick_frames(reader &in) {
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
tolv3 pick_record(reader &in, bool plain) {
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

// An address inside an inaccessible page, for the `right` of mono calls.
void *fault_address() {
    static void *page = [] {
        void *p = mmap(nullptr, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }();
    return page;
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "engine_fuzz: %s\n", what);
    std::abort();
}

struct piece {
    int32_t start;
    int32_t order;
};

// The portable engine where writebuff would use a block engine, the kernels
// elsewhere; x86 builds reach it only this way.
void run_portable(unsigned char *p, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                  int32_t order) {
    const bool valid = order >= 1 && order <= 4 && (channels == 1 || channels == 2);
    if (valid && frames >= block_min_frames(order) && (channels == 1 || left != right)) {
        block_portable(p, frames, channels, left, right, order);
    } else {
        kernel_driver::run(p, frames, channels, left, right, order);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    const int32_t order = pick_order(in);
    const int32_t channels = pick_channels(in);
    const int32_t frames = pick_frames(in);
    const uint8_t flags = in.byte();
    const bool alias = (flags & 1U) != 0;
    const bool plain = (flags & 2U) != 0;
    static const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    const int mode = modes[(flags >> 2) & 3U];
    const size_t offset = flags >> 4;
    const tolv3 left = pick_record(in, plain);
    const tolv3 right = pick_record(in, plain);

    // Pieces cut at sorted frame positions; the first keeps `order`.
    std::vector<piece> pieces{{0, order}};
    const int cuts = frames > 0 ? in.byte() % 9 : 0;
    for (int i = 0; i < cuts; ++i) {
        const int32_t at = in.half() % (frames + 1);
        const int32_t o = pick_order(in);
        auto pos = pieces.begin() + 1;
        while (pos != pieces.end() && pos->start <= at) ++pos;
        pieces.insert(pos, piece{at, o});
    }

    // Invalid channel counts are given room for stereo, so a driver that
    // wrongly processes them is caught by the guard bytes, not by luck.
    const size_t stride = channels == 1 ? 2 : 4;
    const size_t span = frames > 0 ? static_cast<size_t>(frames) * stride : 0;
    std::vector<unsigned char> original(kGuard + offset + span + kGuard);
    for (size_t i = 0; i < original.size(); ++i) {
        original[i] = in.n != 0 ? in.byte() : static_cast<unsigned char>(0xA5U ^ i);
    }

    std::vector<unsigned char> got = original;
    std::vector<unsigned char> want = original;
    std::vector<unsigned char> port = original;
    tolv3 got_l = left, got_r = right, want_l = left, want_r = right, port_l = left, port_r = right;
    tolv3 *const mono_right = static_cast<tolv3 *>(fault_address());
    tolv3 *gr = channels == 1 ? mono_right : alias ? &got_l : &got_r;
    tolv3 *wr = channels == 1 ? mono_right : alias ? &want_l : &want_r;
    tolv3 *pr = channels == 1 ? mono_right : alias ? &port_l : &port_r;

    std::fesetround(mode);
    const fpenv::fp_control before = fpenv::read_control();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int32_t start = pieces[i].start;
        const int32_t count = i + 1 < pieces.size() ? pieces[i + 1].start - start : frames - start;
        const size_t at = kGuard + offset + static_cast<size_t>(start) * stride;
        if (writebuff(got.data() + at, count, channels, &got_l, gr, pieces[i].order) != 0) {
            fail("writebuff returned non-zero");
        }
        kernel_driver::run(want.data() + at, count, channels, &want_l, wr, pieces[i].order);
        run_portable(port.data() + at, count, channels, &port_l, pr, pieces[i].order);
        if (fpenv::read_control() != before) fail("floating-point control changed");
    }
    std::fesetround(FE_TONEAREST);

    // Bytes the call may write: the first frames * channels * 2 of the buffer.
    const bool valid_channels = channels == 1 || channels == 2;
    const size_t lo = kGuard + offset;
    const size_t hi = lo + (valid_channels ? span : 0);
    for (size_t i = 0; i < got.size(); ++i) {
        if ((i < lo || i >= hi) && got[i] != original[i]) fail("byte outside the buffer changed");
    }
    if (std::memcmp(got.data(), want.data(), got.size()) != 0) fail("samples differ from the kernels");
    if (std::memcmp(&got_l, &want_l, sizeof got_l) != 0) fail("left record differs from the kernels");
    if (std::memcmp(&got_r, &want_r, sizeof got_r) != 0) fail("right record differs from the kernels");
    if (std::memcmp(port.data(), want.data(), port.size()) != 0) fail("portable engine: samples differ");
    if (std::memcmp(&port_l, &want_l, sizeof port_l) != 0) fail("portable engine: left record differs");
    if (std::memcmp(&port_r, &want_r, sizeof port_r) != 0) fail("portable engine: right record differs");
    return 0;
}
