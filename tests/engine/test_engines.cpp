// Which engine a call takes, and the many-channel entry on every engine.
// The build passes what it was configured with (TOLVANE_TEST_ENGINE, the
// TOLVANE_ENGINE setting, and TOLVANE_TEST_ENGINES, the engines it built),
// so these tests prove that a pin reaches the library and that the CPU
// check agrees with the CPU's own report.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engines.h"
#include "fp_control.h"
#include "kernel_driver.h"
#include "support.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#  include <cpuid.h>
#  include <immintrin.h>
#  define HAVE_CPUID 1
#endif

namespace {

#if defined(__i386__) || defined(_M_IX86)
constexpr bool kX86_32 = true;
#else
constexpr bool kX86_32 = false;
#endif

namespace engines = tolvane::engines;
using engines::engine;

bool built(engine e) {
    std::istringstream list(TOLVANE_TEST_ENGINES);
    std::string name;
    while (list >> name) {
        if (name == engines::name(e)) return true;
    }
    return false;
}

#ifdef HAVE_CPUID
uint64_t xgetbv(unsigned index) {
    unsigned lo = 0;
    unsigned hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// What CPUID and the operating system's enabled register state say,
// independently of the compiler runtime the library asks.
bool cpu_reports(engine e) {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (e != engine::avx2 && e != engine::avx512) return true;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    const uint64_t enabled = xgetbv(0);
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    if (e == engine::avx2) return (enabled & 0x6U) == 0x6U && (b & bit_AVX2) != 0;
    return (enabled & 0xE6U) == 0xE6U && (b & bit_AVX512F) != 0;
}
#else
bool cpu_reports(engine e) { return e == engine::portable || e == engine::sse2; }
#endif

TEST(EngineChoice, PinIsTheConfiguredOne) {
    const std::string configured = TOLVANE_TEST_ENGINE;
    if (configured == "auto") {
        EXPECT_EQ(engines::pinned(), engine::kernels);
    } else {
        EXPECT_EQ(engines::name(engines::pinned()), configured);
    }
}

// An x86 build (this unit is compiled with the flags the library gets)
// has the SSE2 engine unless another one is pinned, and with GCC or clang
// the wider ones too: a configure check that misses them leaves writebuff
// on the portable engine with the right results, only slower.
TEST(EngineChoice, X86BuildsHaveTheirEngines) {
#if defined(__SSE2__) && !defined(__EMSCRIPTEN__)
    const std::string configured = TOLVANE_TEST_ENGINE;
    if (configured == "auto" || configured == "sse2") EXPECT_TRUE(built(engine::sse2));
#  if defined(__GNUC__) || defined(__clang__)
    if (configured == "auto") {
        EXPECT_TRUE(built(engine::avx2));
        EXPECT_TRUE(built(engine::avx512));
    }
#  endif
#else
    GTEST_SKIP() << "not an x86 build";
#endif
}

TEST(EngineChoice, RunsHereWhereBuiltAndTheCpuHasIt) {
    EXPECT_TRUE(engines::runs_here(engine::kernels));
    EXPECT_TRUE(engines::runs_here(engine::portable));
    for (engine e : engines::block_engines) {
        EXPECT_EQ(engines::runs_here(e), built(e) && cpu_reports(e)) << engines::name(e);
    }
}

// The documented choice: the pin where the CPU runs it (else the kernels);
// without a pin, for one or two channels the table's engine for the case
// where the CPU runs it, else AVX2 (not on 32-bit x86) then SSE2 then
// portable, and for more AVX-512 then AVX2 first.
engine expected_for(int32_t frames, int32_t width, int32_t order) {
    if (engines::pinned() != engine::kernels) {
        return engines::runs_here(engines::pinned()) ? engines::pinned() : engine::kernels;
    }
    std::vector<engine> preference = {engine::sse2, engine::portable};
    if (width > 2) {
        preference.insert(preference.begin(), {engine::avx512, engine::avx2});
    } else if (!kX86_32) {
        preference.insert(preference.begin(), {engines::preferred(frames, width, order), engine::avx2});
    }
    for (engine e : preference) {
        if (e != engine::kernels && engines::runs_here(e)) return e;
    }
    return engine::kernels;
}

// A 64-bit x86 build that chooses per call has an engine in its table for
// one and two channels at every order and block length, and one the build
// has; other builds have no table.
TEST(EngineChoice, TableCoversEveryTwoLaneCase) {
    const bool has_table = !kX86_32 && engines::pinned() == engine::kernels && built(engine::avx2);
    for (int32_t width = 1; width <= 2; ++width) {
        for (int32_t order = 1; order <= 4; ++order) {
            for (int32_t frames : {1, 16, 255, 256, 4096, 65536}) {
                const engine e = engines::preferred(frames, width, order);
                if (has_table) {
                    EXPECT_TRUE(e != engine::kernels && built(e))
                        << width << " channels, order " << order << ", " << frames
                        << " frames: " << engines::name(e);
                } else {
                    EXPECT_EQ(e, engine::kernels);
                }
            }
        }
    }
    EXPECT_EQ(engines::preferred(4096, 3, 2), engine::kernels);
    EXPECT_EQ(engines::preferred(4096, 1, 5), engine::kernels);
}

TEST(EngineChoice, WritebuffCalls) {
    tolv3 records[2] = {support::make_record(1, 2, 3, 4, 5), support::make_record(1, 2, 3, 4, 5)};
    tolv3 *l = &records[0];
    tolv3 *r = &records[1];
    const struct {
        int32_t frames, channels, order;
        bool shared;
        bool block;  // suits a block engine
    } table[] = {
        {4096, 1, 1, false, true}, {4096, 2, 4, false, true}, {1, 1, 1, false, true},
        {1, 2, 2, false, true},    {2, 1, 3, false, true},    {3, 2, 4, false, true},
        {2, 2, 4, false, false},   {1, 1, 3, false, false},   {4096, 2, 2, true, false},
        {0, 1, 1, false, false},   {-3, 2, 1, false, false},  {64, 3, 1, false, false},
        {64, 0, 1, false, false},  {64, 1, 0, false, false},  {64, 2, 5, false, false},
    };
    for (const auto &c : table) {
        const engine want = c.block ? expected_for(c.frames, c.channels, c.order) : engine::kernels;
        EXPECT_EQ(engines::for_call(c.frames, c.channels, l, c.shared ? l : r, c.order), want)
            << c.frames << " frames, " << c.channels << " channels, order " << c.order;
    }
    // Two records that overlap, as stereo through one record does.
    EXPECT_EQ(engines::for_call(64, 2, l, reinterpret_cast<tolv3 *>(reinterpret_cast<char *>(l) + 4), 1),
              engine::kernels);
}

TEST(EngineChoice, ChannelPasses) {
    for (int32_t width = 1; width <= 8; ++width) {
        EXPECT_EQ(engines::for_group(4096, width, 2), expected_for(4096, width, 2)) << width;
        EXPECT_EQ(engines::for_group(2, width, 4), engine::kernels) << width;
        EXPECT_EQ(engines::for_group(3, width, 4), expected_for(3, width, 4)) << width;
    }
    EXPECT_EQ(engines::for_group(4096, 9, 2), engine::kernels);  // one pass takes at most eight
}

// equalize_channels against the kernels run channel by channel.
void reference(unsigned char *p, int32_t frames, int32_t channels, std::vector<tolv3> &recs, int32_t order) {
    const kernel_driver::kernel_fn k = kernel_driver::kernel_for(order);
    if (k == nullptr || frames < 1 || channels < 1) return;
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < channels; ++c, p += 2)
            kernel_driver::store(p, k(&recs[c], kernel_driver::load(p)));
    }
}

struct channel_engine {
    const char *name;
    engine e;
    bool chosen;  // equalize_channels' own choice
};

void PrintTo(const channel_engine &c, std::ostream *os) { *os << c.name; }

const channel_engine kChannelEngines[] = {
    {"auto", engine::kernels, true},       {"kernels", engine::kernels, false},
    {"portable", engine::portable, false}, {"sse2", engine::sse2, false},
    {"avx2", engine::avx2, false},         {"avx512", engine::avx512, false},
};

class Channels : public ::testing::TestWithParam<channel_engine> {
protected:
    void SetUp() override {
        if (!engines::runs_here(GetParam().e)) GTEST_SKIP() << "not in this build or not run by this CPU";
    }
    static void run(void *p, int32_t frames, int32_t channels, std::vector<tolv3> &recs, int32_t order) {
        if (GetParam().chosen) {
            engines::equalize_channels(p, frames, channels, recs.data(), order);
        } else {
            engines::equalize_channels_on(GetParam().e, p, frames, channels, recs.data(), order);
        }
    }
};

int32_t random_frames(std::mt19937 &rng) {
    switch (rng() % 4) {
        case 0: return static_cast<int32_t>(1 + rng() % 4);  // around the pipeline's length
        case 1: return static_cast<int32_t>(rng() % 40);
        default: return static_cast<int32_t>(rng() % 3000);
    }
}

// Streams of calls with every channel count up to 11 (every pass width and
// mix of them), random lengths and orders, filter memory of any bit pattern
// and buffers at odd addresses; guard bytes around the buffer must stay as
// they were.
TEST_P(Channels, MatchKernelsChannelByChannel) {
    constexpr size_t kGuard = 16;
    for (const auto &mode : support::rounding_modes()) {
        support::scoped_rounding rounding(mode.mode);
        for (int32_t channels = 1; channels <= 11; ++channels) {
            std::mt19937 rng(static_cast<uint32_t>(100 + channels));
            std::vector<tolv3> mine;
            mine.reserve(static_cast<size_t>(channels));
            for (int32_t c = 0; c < channels; ++c) mine.push_back(support::random_record(rng, c % 3 == 1));
            std::vector<tolv3> ref = mine;
            const fpenv::fp_control before = fpenv::read_control();
            for (int call = 0; call < 12; ++call) {
                const int32_t frames = random_frames(rng);
                const auto order = static_cast<int32_t>(1 + rng() % 4);
                const size_t offset = rng() % 2;
                const auto block = support::random_block(rng, static_cast<size_t>(frames) * channels);
                std::vector<unsigned char> a(block.size() + 2 * kGuard + 1, 0xA5);
                if (!block.empty()) std::memcpy(a.data() + kGuard + offset, block.data(), block.size());
                std::vector<unsigned char> b = a;
                run(a.data() + kGuard + offset, frames, channels, mine, order);
                reference(b.data() + kGuard + offset, frames, channels, ref, order);
                ASSERT_EQ(fpenv::read_control(), before);
                ASSERT_TRUE(a == b) << mode.name << ", " << channels << " channels, call " << call << ", "
                                    << frames << " frames, order " << order;
                for (int32_t c = 0; c < channels; ++c) {
                    ASSERT_TRUE(support::same_bytes(mine[c], ref[c]))
                        << mode.name << ", record " << c << " of " << channels << ", call " << call;
                }
            }
        }
    }
}

TEST_P(Channels, InvalidSelectorsDoNothing) {
    std::mt19937 rng(3);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a fixed seed keeps the test repeatable
    std::vector<tolv3> recs = {support::random_record(rng, false), support::random_record(rng, false)};
    const std::vector<tolv3> before = recs;
    const auto block = support::random_block(rng, 64);
    const struct {
        int32_t frames, channels, order;
    } table[] = {{0, 2, 1}, {-5, 2, 1}, {16, 0, 1}, {16, -2, 1}, {16, 2, 0}, {16, 2, 5}, {INT32_MIN, 1, 2}};
    for (const auto &c : table) {
        auto buffer = block;
        run(buffer.data(), c.frames, c.channels, recs, c.order);
        EXPECT_TRUE(buffer == block) << c.frames << " " << c.channels << " " << c.order;
        EXPECT_TRUE(support::same_bytes(recs[0], before[0]) && support::same_bytes(recs[1], before[1]));
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Channels, ::testing::ValuesIn(kChannelEngines),
                         [](const auto &info) { return std::string(info.param.name); });

#ifdef HAVE_CPUID
// The wide engines leave the upper halves of the vector registers clean
// (vzeroupper), so SSE code after them pays no transition. XINUSE, read by
// XGETBV with ECX = 1, says whether the upper halves are in use.
bool xinuse_readable() {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    return __get_cpuid_count(0xD, 1, &a, &b, &c, &d) != 0 && (a & 0x4U) != 0;
}

__attribute__((target("avx"), noinline)) void clear_upper_halves() { _mm256_zeroupper(); }

constexpr uint64_t kYmmUpperInUse = 0x4;

TEST(UpperHalves, CleanAfterEveryWideEngine) {
    if (!xinuse_readable()) GTEST_SKIP() << "this CPU does not report XINUSE";
    std::mt19937 rng(8);  // NOLINT(cert-msc32-c,cert-msc51-cpp): a fixed seed keeps the test repeatable
    for (engine e : {engine::avx2, engine::avx512}) {
        if (!engines::runs_here(e)) continue;
        for (int32_t channels : {1, 2, 4}) {
            std::vector<tolv3> recs(4, support::make_record(20000, 60000, 150000, 80000, 120000));
            auto block = support::random_block(rng, size_t{512} * 4);
            clear_upper_halves();
            if (channels <= 2) {
                engines::writebuff_on(e, block.data(), 512, channels, recs.data(), &recs[1], 3);
            } else {
                engines::equalize_channels_on(e, block.data(), 512, channels, recs.data(), 3);
            }
            EXPECT_EQ(xgetbv(1) & kYmmUpperInUse, 0U) << engines::name(e) << ", " << channels << " channels";
        }
    }
}
#endif

}  // namespace
