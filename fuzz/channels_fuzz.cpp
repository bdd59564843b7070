// Runs the many-channel entry (equalize_channels, and equalize_channels_on
// on every block engine this CPU runs) beside the per-sample kernels run
// channel by channel, on copies of the same buffer and records, and
// requires identical bytes. The input picks the channel count (mostly
// 1 to 11, sometimes none or a negative one), the order, the frames, one
// record per channel bit for bit, the rounding mode, the buffer's contents
// and alignment and a list of split points (each piece with its own order).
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
    switch (b % 16) {
        case 12: return 0;
        case 13: return -1;
        default: return b % 16 < 12 ? b % 16 : 1 + b % 11;
    }
}

[[noreturn]] void fail(const char *what, const char *engine) {
    (void)std::fprintf(stderr, "channels_fuzz: %s: %s\n", engine, what);
    std::abort();
}

// The kernels channel by channel: what every engine must compute.
void reference(unsigned char *p, int32_t frames, int32_t channels, std::vector<tolv3> &records,
               int32_t order) {
    const kernel_driver::kernel_fn k = kernel_driver::kernel_for(order);
    if (k == nullptr || frames < 1 || channels < 1) return;
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < channels; ++c, p += 2)
            kernel_driver::store(p, k(&records[static_cast<size_t>(c)], kernel_driver::load(p)));
    }
}

struct run {
    const char *name;
    engines::engine e;
    bool chosen;  // equalize_channels' own choice
    std::vector<unsigned char> bytes;
    std::vector<tolv3> records;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    const int32_t channels = pick_channels(in);
    const int32_t order = pick_order(in);
    const int32_t frames = pick_frames(in);
    const uint8_t flags = in.byte();
    const bool plain = (flags & 1U) != 0;
    static const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
    const int mode = modes[(flags >> 1) & 3U];
    const size_t offset = flags >> 4;
    std::vector<tolv3> records(static_cast<size_t>(channels > 0 ? channels : 0));
    for (tolv3 &r : records) r = pick_record(in, plain);
    const auto pieces = pick_pieces(in, frames, order);

    const size_t stride = 2 * static_cast<size_t>(channels > 0 ? channels : 1);
    const size_t span = frames > 0 && channels > 0 ? static_cast<size_t>(frames) * stride : 0;
    std::vector<unsigned char> original(kGuard + offset + span + kGuard);
    for (size_t i = 0; i < original.size(); ++i) {
        original[i] = in.n != 0 ? in.byte() : static_cast<unsigned char>(0x5AU ^ i);
    }

    std::vector<run> runs{{"kernels", engines::engine::kernels, false, original, records},
                          {"chosen", engines::engine::kernels, true, original, records}};
    for (engines::engine e : engines::block_engines) {
        if (engines::runs_here(e)) runs.push_back({engines::name(e), e, false, original, records});
    }

    std::fesetround(mode);
    const fpenv::fp_control before = fpenv::read_control();
    for (size_t k = 0; k < runs.size(); ++k) {
        run &r = runs[k];
        for (size_t i = 0; i < pieces.size(); ++i) {
            const int32_t count = piece_frames(pieces, i, frames);
            unsigned char *at =
                r.bytes.data() + kGuard + offset + static_cast<size_t>(pieces[i].start) * stride;
            if (k == 0) {
                reference(at, count, channels, r.records, pieces[i].order);
            } else if (r.chosen) {
                engines::equalize_channels(at, count, channels, r.records.data(), pieces[i].order);
            } else {
                engines::equalize_channels_on(r.e, at, count, channels, r.records.data(), pieces[i].order);
            }
            if (fpenv::read_control() != before) fail("floating-point control changed", r.name);
        }
    }
    std::fesetround(FE_TONEAREST);

    const run &want = runs.front();
    const size_t lo = kGuard + offset;
    for (size_t i = 0; i < want.bytes.size(); ++i) {
        if ((i < lo || i >= lo + span) && want.bytes[i] != original[i])
            fail("byte outside the buffer", "kernels");
    }
    for (size_t k = 1; k < runs.size(); ++k) {
        const run &got = runs[k];
        if (got.bytes != want.bytes) fail("samples differ from the kernels", got.name);
        if (!records.empty() &&
            !tolvane::fuzz::same_records(got.records.data(), want.records.data(), records.size())) {
            fail("a record differs from the kernels", got.name);
        }
    }
    return 0;
}
