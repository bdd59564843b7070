// The block engines against the per-sample kernels called one sample at a
// time: output samples and both records must agree to the bit after every
// call. writebuff is tested with whichever engine it picks, and every block
// engine this build has and this CPU runs is also named explicitly, as
// writebuff would call it.
#include <gtest/gtest.h>

#include <tuple>

#include "engines.h"
#include "fp_control.h"
#include "kernel_driver.h"
#include "support.h"

#if defined(__SSE2__) || defined(_M_X64)
#  include <xmmintrin.h>
// Guards the test that sets the SSE control register. 64-bit MSVC does not define __SSE2__, hence
// the second condition above.
#  define HAVE_MXCSR 1
#endif

namespace {

using tolvane::engines::engine;

// The filter state of one side of a comparison. Each test keeps two, one for the engine and one
// for the reference, which start equal and carry over from call to call.
struct records {
    tolv3 left;
    tolv3 right;
};

using engine_fn = void (*)(unsigned char *, int32_t, int32_t, tolv3 *, tolv3 *, int32_t);

// Binds the engine at compile time, so that each instantiation is a plain function that fits
// engine_fn and can sit in the kEngines table.
template <engine E>
void on_engine(unsigned char *p, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right, int32_t order) {
    tolvane::engines::writebuff_on(E, p, frames, channels, left, right, order);
}

void through_writebuff(unsigned char *p, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                       int32_t order) {
    writebuff(p, frames, channels, left, right, order);
}

// One row of the engine table. run makes the call; named is only what SKIP_IF_NOT_HERE asks
// runs_here about.
struct engine_case {
    const char *name;
    engine_fn run;
    engine named;  // kernels for writebuff's own choice
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const engine_case &e, std::ostream *os) { *os << e.name; }

// The names become parts of test names, so they must be unique and made of letters, digits or
// underscores. A new engine is tested once it has a row here.
const engine_case kEngines[] = {
    {"writebuff", through_writebuff, engine::kernels},
    {"portable", on_engine<engine::portable>, engine::portable},
    {"sse2", on_engine<engine::sse2>, engine::sse2},
    {"avx2", on_engine<engine::avx2>, engine::avx2},
    {"avx512", on_engine<engine::avx512>, engine::avx512},
};

// Engines this build lacks or this CPU cannot run are skipped, visibly.
#define SKIP_IF_NOT_HERE(e)                                                               \
  if (!tolvane::engines::runs_here((e).named)) {                                          \
    GTEST_SKIP() << "engine " << (e).name << " not in this build or not run by this CPU"; \
  }

// Runs one call both ways from equal states and compares everything.
// `shared` passes the left record as both channels. The buffer starts at
// an odd address when `odd` is set.
::testing::AssertionResult same_call(const engine_case &e, records &engine, records &ref,
                                     const std::vector<unsigned char> &block, int32_t frames,
                                     int32_t channels, int32_t order, bool shared, bool odd) {
    // One byte more than the block, zero in both buffers. It lies before the block when odd is set
    // and after it otherwise, and the comparison covers it, so a write one byte outside the block
    // on that side shows up too.
    std::vector<unsigned char> a(block.size() + 1);
    std::vector<unsigned char> b(block.size() + 1);
    // A call of 0 frames gives an empty block, whose data() may be null, and memcpy must not get a
    // null pointer even for a size of 0.
    if (!block.empty()) {
        std::memcpy(a.data() + (odd ? 1 : 0), block.data(), block.size());
        std::memcpy(b.data() + (odd ? 1 : 0), block.data(), block.size());
    }
    unsigned char *pa = a.data() + (odd ? 1 : 0);
    unsigned char *pb = b.data() + (odd ? 1 : 0);
    e.run(pa, frames, channels, &engine.left, shared ? &engine.left : &engine.right, order);
    kernel_driver::run(pb, frames, channels, &ref.left, shared ? &ref.left : &ref.right, order);
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return ::testing::AssertionFailure() << e.name << ": byte " << i << " of " << frames
                                                 << " frames, channels " << channels << ", order " << order;
        }
    }
    // Compared as integers, not floats: a NaN is unequal even to itself, and 0.0 equals -0.0, so a
    // float comparison would fail on matching NaNs and miss a wrong sign of zero. The right record
    // is compared in shared mode too, where neither side was given it.
    const auto wl = support::words(engine.left);
    const auto rl = support::words(ref.left);
    const auto wr = support::words(engine.right);
    const auto rr = support::words(ref.right);
    for (size_t i = 0; i < wl.size(); ++i) {
        if (wl[i] != rl[i] || wr[i] != rr[i]) {
            return ::testing::AssertionFailure()
                   << e.name << ": record word " << i << std::hex << ": left " << wl[i] << " vs " << rl[i]
                   << ", right " << wr[i] << " vs " << rr[i] << std::dec << " after " << frames
                   << " frames, channels " << channels << ", order " << order;
        }
    }
    return ::testing::AssertionSuccess();
}

// Half the calls draw up to 5999 frames, the other half are short, where starting and draining a
// pipeline matters most. The last two cases can give 0 frames.
int32_t random_frames(std::mt19937 &rng) {
    switch (rng() % 6) {
        case 0: return static_cast<int32_t>(1 + rng() % 3);  // 1, 2, 3: shorter than the pipeline
        case 1: return static_cast<int32_t>(4 + rng() % 8);
        case 2: return static_cast<int32_t>(rng() % 64);
        default: return static_cast<int32_t>(rng() % 6000);
    }
}

struct stream_case {
    uint32_t seed;
    bool wild_state;  // any bit pattern in the filter memory
    bool shared;      // stereo through one record
};

// Feeds one stream to both sides in random pieces. Records are not reset between calls, so a wrong
// word left behind by one call is caught there or carried into the next. A failed ASSERT leaves
// only this function; callers have to look at HasFatalFailure.
void run_stream(const engine_case &e, const stream_case &c, int calls) {
    std::mt19937 rng(c.seed);
    // Braces evaluate their elements from left to right, so the two draws from rng come in a fixed
    // order and a seed gives the same left and right record with every compiler.
    records engine{support::random_record(rng, c.wild_state), support::random_record(rng, c.wild_state)};
    records ref = engine;
    for (int call = 0; call < calls; ++call) {
        const int32_t channels = c.shared ? 2 : static_cast<int32_t>(1 + rng() % 2);
        // Drawn anew for each call, so the state also has to survive changes of order and of
        // channel count in mid-stream.
        const auto order = static_cast<int32_t>(1 + rng() % 4);
        const int32_t frames = random_frames(rng);
        const auto block = support::random_block(rng, static_cast<size_t>(frames) * channels);
        ASSERT_TRUE(same_call(e, engine, ref, block, frames, channels, order, c.shared, rng() % 4 == 0))
            << "seed " << c.seed << " call " << call;
        // Now and then the host changes a parameter or pokes the state.
        if (rng() % 6 == 0) {
            // One draw is assigned to both sides. Calling random_param once for each side would
            // give them different values and a false mismatch.
            engine.left.highcoef = ref.left.highcoef = support::random_param(rng);
            engine.right.midgain = ref.right.midgain = support::random_param(rng);
        }
        if (c.wild_state && rng() % 8 == 0) {
            const int k = static_cast<int>(rng() % 4);
            engine.right.lowstage[k] = ref.right.lowstage[k] = support::random_state(rng);
        }
    }
}

// Runs each test for every pairing of an engine with a rounding mode, since an engine that rounds
// at other points than the kernels may agree in one mode only.
class BlockStreams : public ::testing::TestWithParam<std::tuple<engine_case, support::rounding_mode>> {
protected:
    [[nodiscard]] static const engine_case &eng() { return std::get<0>(GetParam()); }
    [[nodiscard]] static const support::rounding_mode &rounding() { return std::get<1>(GetParam()); }
};

TEST_P(BlockStreams, MatchKernelsOnLongStreamsWithRandomSplits) {
    // The skip returns from the function it stands in, so the macro belongs directly in the test
    // body, ahead of any change to the floating-point mode.
    SKIP_IF_NOT_HERE(eng());
    // Has to be a named object: a temporary would be destroyed at the semicolon, before any stream
    // runs. Engine and reference both run under this mode.
    support::scoped_rounding mode(rounding().mode);
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        // Multiples of 3 get wild filter memory and multiples of 4 share one record, so seeds 12
        // and 24 combine both. 24 seeds of 40 calls make 960 calls for each pairing.
        run_stream(eng(), {seed, seed % 3 == 0, seed % 4 == 0}, 40);
        if (HasFatalFailure()) return;
    }
}

// Non-finite and subnormal filter memory: NaNs with different payloads and
// signs in neighbouring stages (where the operand order decides which payload
// survives), signalling NaNs, infinities, subnormals.
struct state_words {
    // Bit patterns are kept as integers because a float literal cannot spell a NaN payload. For
    // example, 0x7F800001 has all exponent bits set and the quiet bit clear, a signalling NaN;
    // 0x7FC12345 has the quiet bit set.
    const char *name;
    uint32_t low[4];
    uint32_t high[4];
    uint32_t history[3];
};

const state_words kStates[] = {
    {"payloads",
     {0x7FC12345U, 0xFFC54321U, 0x7FE00001U, 0xFFD0F0F0U},
     {0xFFC00001U, 0x7FC00002U, 0xFFC00003U, 0x7FC00004U},
     {0x7FC0BEEFU, 0xFFC0CAFEU, 0x7FC00BADU}},
    {"signalling",
     {0x7F800001U, 0xFF812345U, 0x7FA00000U, 0x7F800F00U},
     {0xFFBFFFFFU, 0x7F800002U, 0x7FC00001U, 0xFF900000U},
     {0x7F800001U, 0xFF800123U, 0x7FB00000U}},
    {"infinities",
     {0x7F800000U, 0xFF800000U, 0x7F800000U, 0x7FC00000U},
     {0xFF800000U, 0x46000000U, 0x7F800000U, 0xFF800000U},
     {0x7F800000U, 0xFF800000U, 0x00000000U}},
    {"late nan",
     {0x3089705FU, 0x45000000U, 0xC5000000U, 0x7FC0ABCDU},
     {0x3089705FU, 0x7FC01234U, 0xC6000000U, 0x7FC05678U},
     {0x3089705FU, 0x3089705FU, 0x3089705FU}},
    {"subnormal",
     {0x00000001U, 0x80000001U, 0x007FFFFFU, 0x80400000U},
     {0x00000002U, 0x807FFFFFU, 0x00000000U, 0x80000000U},
     {0x00000001U, 0x80000003U, 0x00400000U}},
    {"huge",
     {0x7F7FFFFFU, 0xFF7FFFFFU, 0x7F7FFFFFU, 0xFF7FFFFFU},
     {0xFF7FFFFFU, 0x7F7FFFFFU, 0xFF7FFFFFU, 0x7F7FFFFFU},
     {0x7F7FFFFFU, 0xFF7FFFFFU, 0x7F7FFFFFU}},
};

// Derives three different gains from one: 120000 gives 120000, -20000 and 60000, so no two bands
// are weighted alike and one is inverted. The filter memory is written after make_record so that
// the state's words are the ones that remain.
tolv3 with_state(const state_words &s, int32_t lowcoef, int32_t highcoef, int32_t gain) {
    tolv3 r = support::make_record(lowcoef, highcoef, gain, 100000 - gain, gain / 2);
    for (int k = 0; k < 4; ++k) {
        r.lowstage[k] = support::from_bits(s.low[k]);
        r.highstage[k] = support::from_bits(s.high[k]);
    }
    for (int j = 0; j < 3; ++j) r.history[j] = support::from_bits(s.history[j]);
    return r;
}

void check_states(const engine_case &e, const char *label) {
    // Goes beyond the usual 0 to 100000 on both sides. The caller's 100000 - coef still fits for
    // INT32_MAX: it is -2147383647, just above INT32_MIN.
    const int32_t coefs[] = {0, 1, 50000, 100000, -70000, INT32_MAX};
    const int32_t lengths[] = {1, 2, 3, 4, 5, 9, 100};
    // Seeded afresh on each call, so every engine and every mode meets the same blocks and the
    // same right-hand states.
    std::mt19937 rng(5);
    for (const auto &s : kStates) {
        for (int32_t coef : coefs) {
            for (int order = 1; order <= 4; ++order) {
                for (int32_t channels = 1; channels <= 2; ++channels) {
                    for (int32_t frames : lengths) {
                        // The right record takes a random row and other coefficients, so mixing up
                        // the channels shows. The 6 is the number of rows in kStates; with more
                        // rows, the added ones would not be drawn here.
                        records engine{with_state(s, coef, 100000 - coef, 120000),
                                       with_state(kStates[rng() % 6], coef / 3, coef, -50000)};
                        records ref = engine;
                        const auto block = support::random_block(rng, static_cast<size_t>(frames) * channels);
                        // Twice, so the second call starts from what the first left.
                        for (int pass = 0; pass < 2; ++pass) {
                            ASSERT_TRUE(
                                same_call(e, engine, ref, block, frames, channels, order, false, false))
                                << label << ", state " << s.name << ", coef " << coef << ", pass " << pass;
                        }
                    }
                }
            }
        }
    }
}

TEST_P(BlockStreams, MatchKernelsOnNonFiniteState) {
    SKIP_IF_NOT_HERE(eng());
    support::scoped_rounding mode(rounding().mode);
    check_states(eng(), rounding().name);
}

// Builds names such as "sse2_" followed by the mode's name, so one engine or mode can be picked
// with a test filter.
INSTANTIATE_TEST_SUITE_P(EnginesAndRoundingModes, BlockStreams,
                         ::testing::Combine(::testing::ValuesIn(kEngines),
                                            ::testing::ValuesIn(support::rounding_modes())),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// Parameterized by engine alone: these tests either set the floating-point control register
// themselves or run in the mode they find.
class BlockEngine : public ::testing::TestWithParam<engine_case> {};

#ifdef HAVE_MXCSR
// Flush-to-zero and denormals-are-zero change what the conversions return;
// the engine must convert exactly where the kernels do.
TEST_P(BlockEngine, MatchKernelsWithFlushToZeroAndDenormalsAreZero) {
    SKIP_IF_NOT_HERE(GetParam());
    const unsigned saved = _mm_getcsr();
    const struct {
        unsigned bits;
        const char *name;
    } modes[] = {
        {0x8000U, "FTZ"}, {0x0040U, "DAZ"}, {0x8040U, "FTZ+DAZ"}, {0x8040U | 0x6000U, "FTZ+DAZ+trunc"}};
    for (const auto &m : modes) {
        // 0xE040 covers flush-to-zero (0x8000), the two rounding bits (0x6000) and
        // denormals-are-zero (0x0040). Clearing them first makes each mode start from
        // round-to-nearest, while the exception masks stay as saved.
        _mm_setcsr((saved & ~0xE040U) | m.bits);
        check_states(GetParam(), m.name);
        for (uint32_t seed = 100; seed < 106 && !HasFatalFailure(); ++seed)
            run_stream(GetParam(), {seed, true, seed % 2 == 0}, 20);
        // Restored before the failure check, since returning first would leave later tests in this
        // mode. For the same reason a failure in check_states only ends the seed loop above
        // instead of returning at once.
        _mm_setcsr(saved);
        if (HasFatalFailure()) return;
    }
}
#endif

#ifdef TOLVANE_TESTS_FPCR
// The same on aarch64, where FZ flushes subnormal inputs and results alike
// and DN makes every NaN result the default NaN, dropping payloads.
TEST_P(BlockEngine, MatchKernelsWithFpcrFlushToZeroAndDefaultNan) {
    SKIP_IF_NOT_HERE(GetParam());
    using namespace fpenv;
    const fp_control saved = read_control();
    const uint64_t fields = fpcr_flush_to_zero | fpcr_default_nan | fpcr_rounding_mask;
    const struct {
        uint64_t bits;
        const char *name;
    } modes[] = {{fpcr_flush_to_zero, "FZ"},
                 {fpcr_default_nan, "DN"},
                 {fpcr_flush_to_zero | fpcr_default_nan, "FZ+DN"},
                 {fpcr_flush_to_zero | fpcr_default_nan | fpcr_rounding_mask, "FZ+DN+trunc"}};
    for (const auto &m : modes) {
        fp_control c = saved;
        c.fpcr = (saved.fpcr & ~fields) | m.bits;
        write_control(c);
        // Read back because a field that the processor ignores would leave the test running in the
        // ordinary mode and passing without having tested this one.
        ASSERT_EQ(read_control().fpcr, c.fpcr) << m.name;
        check_states(GetParam(), m.name);
        for (uint32_t seed = 100; seed < 106 && !HasFatalFailure(); ++seed)
            run_stream(GetParam(), {seed, true, seed % 2 == 0}, 20);
        write_control(saved);
        if (HasFatalFailure()) return;
    }
}
#endif

// Stereo with both channels on one record, blocks of every short length and
// a long one: the channels must still interleave sample by sample.
TEST_P(BlockEngine, OneRecordForBothChannels) {
    SKIP_IF_NOT_HERE(GetParam());
    std::mt19937 rng(9);
    for (int order = 1; order <= 4; ++order) {
        for (int32_t frames : {1, 2, 3, 4, 5, 17, 3000}) {
            // The right record stays zeroed and is not passed. With one record, left and right
            // samples form a single stream of 2 * frames samples, each depending on the one
            // before, so filtering the channels side by side would give other results.
            records engine{support::make_record(30000, 80000, 150000, 60000, 90000), {}};
            records ref = engine;
            const auto block = support::random_block(rng, static_cast<size_t>(frames) * 2);
            // Odd lengths also start at an odd address, so both alignments are covered without
            // another loop.
            ASSERT_TRUE(same_call(GetParam(), engine, ref, block, frames, 2, order, true, frames % 2 == 1));
        }
    }
}

// Order changes between calls keep the words the new order does not use,
// including words the engine never loads.
TEST_P(BlockEngine, EveryOrderChangeAtEverySplit) {
    SKIP_IF_NOT_HERE(GetParam());
    std::mt19937 rng(13);
    for (int from = 1; from <= 4; ++from) {
        for (int to = 1; to <= 4; ++to) {
            for (int32_t first : {1, 2, 3, 4, 50}) {
                for (int32_t channels = 1; channels <= 2; ++channels) {
                    // Only the left record starts from wild words, so in stereo one call handles a
                    // wild and an ordinary channel together.
                    records engine{support::random_record(rng, true), support::random_record(rng, false)};
                    records ref = engine;
                    const auto a = support::random_block(rng, static_cast<size_t>(first) * channels);
                    const auto b = support::random_block(rng, static_cast<size_t>(40) * channels);
                    // The first call leaves the state at order from, after as few as one frame;
                    // the second continues at order to. Pairs with equal orders are included, so a
                    // plain split is covered as well.
                    ASSERT_TRUE(same_call(GetParam(), engine, ref, a, first, channels, from, false, false));
                    ASSERT_TRUE(same_call(GetParam(), engine, ref, b, 40, channels, to, false, false))
                        << from << " -> " << to << " after " << first;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BlockEngine, ::testing::ValuesIn(kEngines),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
