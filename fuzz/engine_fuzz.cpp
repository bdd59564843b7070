// Runs writebuff, every block engine this CPU runs (named explicitly) and
// the per-sample kernels side by side on copies of the same buffer and
// records and requires identical bytes. The input bytes pick every
// argument, both records bit for bit, the buffer contents and its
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

#include "byte_reader.h"
#include "engine_inputs.h"
#include "engines.h"
#include "fp_control.h"
#include "kernel_driver.h"
#include "tolvane.h"

namespace {

constexpr size_t kGuard = 32;

using reader = tolvane::fuzz::byte_reader;
using tolvane::fuzz::pick_frames;
using tolvane::fuzz::pick_order;
using tolvane::fuzz::pick_pieces;
using tolvane::fuzz::pick_record;
using tolvane::fuzz::piece_frames;
namespace engines = tolvane::engines;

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
    (void)std::fprintf(stderr, "engine_fuzz: %s\n", what);
    std::abort();
}

bool same_words(const tolv3 &a, const tolv3 &b) { return tolvane::fuzz::same_records(&a, &b, 1); }

// One copy of the buffer and the records, run by one engine.
struct run {
    const char *name;
    engines::engine e;
    std::vector<unsigned char> bytes;
    tolv3 left, right;
};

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
    const auto pieces = pick_pieces(in, frames, order);

    // Invalid channel counts are given room for stereo, so a driver that
    // wrongly processes them is caught by the guard bytes, not by luck.
    const size_t stride = channels == 1 ? 2 : 4;
    const size_t span = frames > 0 ? static_cast<size_t>(frames) * stride : 0;
    std::vector<unsigned char> original(kGuard + offset + span + kGuard);
    for (size_t i = 0; i < original.size(); ++i) {
        original[i] = in.n != 0 ? in.byte() : static_cast<unsigned char>(0xA5U ^ i);
    }

    // The kernels first: the reference.
    std::vector<run> runs{{"kernels", engines::engine::kernels, original, left, right}};
    for (engines::engine e : engines::block_engines) {
        if (engines::runs_here(e)) runs.push_back({engines::name(e), e, original, left, right});
    }
    runs.push_back({"writebuff", engines::engine::kernels, original, left, right});
    auto *const mono_right = static_cast<tolv3 *>(fault_address());

    std::fesetround(mode);
    const fpenv::fp_control before = fpenv::read_control();
    for (size_t k = 0; k < runs.size(); ++k) {
        run &r = runs[k];
        tolv3 *rr = channels == 1 ? mono_right : alias ? &r.left : &r.right;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const int32_t count = piece_frames(pieces, i, frames);
            unsigned char *at =
                r.bytes.data() + kGuard + offset + static_cast<size_t>(pieces[i].start) * stride;
            if (k == 0) {
                kernel_driver::run(at, count, channels, &r.left, rr, pieces[i].order);
            } else if (k + 1 == runs.size()) {
                if (writebuff(at, count, channels, &r.left, rr, pieces[i].order) != 0) {
                    fail("writebuff returned non-zero");
                }
            } else {
                engines::writebuff_on(r.e, at, count, channels, &r.left, rr, pieces[i].order);
            }
            if (fpenv::read_control() != before) fail("floating-point control changed");
        }
    }
    std::fesetround(FE_TONEAREST);

    // Bytes the call may write: the first frames * channels * 2 of the buffer.
    const bool valid_channels = channels == 1 || channels == 2;
    const size_t lo = kGuard + offset;
    const size_t hi = lo + (valid_channels ? span : 0);
    const run &want = runs.front();
    for (size_t i = 0; i < want.bytes.size(); ++i) {
        if ((i < lo || i >= hi) && want.bytes[i] != original[i]) fail("byte outside the buffer changed");
    }
    for (size_t k = 1; k < runs.size(); ++k) {
        const run &got = runs[k];
        if (got.bytes != want.bytes) {
            (void)std::fprintf(stderr, "engine_fuzz: %s\n", got.name);
            fail("samples differ from the kernels");
        }
        if (!same_words(got.left, want.left) || !same_words(got.right, want.right)) {
            (void)std::fprintf(stderr, "engine_fuzz: %s\n", got.name);
            fail("a record differs from the kernels");
        }
    }
    return 0;
}
