// This build reproduces the committed reference streams, so every build
// (native in each build type, Windows, aarch64) agrees with the x86-64
// build that wrote them: byte for byte, except that where the hardware's
// default NaN is another pattern, NaN record words compare as NaNs.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>

#include "engines.h"
#include "vectors.h"

namespace {

using tolvane::engines::engine;

TEST(Vectors, CommittedFileMatchesThisBuild) {
    std::vector<unsigned char> committed;
    ASSERT_TRUE(vectors::read_file(TOLVANE_VECTOR_FILE, committed)) << TOLVANE_VECTOR_FILE;
    std::vector<vectors::stream> streams;
    ASSERT_TRUE(vectors::parse(committed, streams)) << "malformed " << TOLVANE_VECTOR_FILE;
    size_t by_class = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        // Each stream in its own rounding mode, as it was written.
        const int saved = std::fegetround();
        std::fesetround(vectors::rounding_mode(streams[i].rounding));
        const std::string diff = vectors::check(streams[i], {writebuff, reset}, &by_class);
        std::fesetround(saved);
        EXPECT_EQ(diff, "") << "stream " << i;
    }
    const auto regenerated = vectors::generate({writebuff, reset});
    if (vectors::default_nan() == vectors::kReferenceDefaultNan) {
        EXPECT_EQ(by_class, 0U);
        EXPECT_TRUE(vectors::serialize(regenerated) == committed)
            << "this build does not reproduce " << TOLVANE_VECTOR_FILE
            << "; if the change of results is intended, rewrite it with tolvane_make_vectors";
    } else {
        EXPECT_EQ(vectors::difference(streams, regenerated), "");
    }
    std::printf("default NaN %08x; %zu record words matched as NaNs of another pattern\n",
                static_cast<unsigned>(vectors::default_nan()), by_class);
}

// The comparison rule itself: bit for bit, except NaN for NaN where this
// platform's default NaN is not the reference one.
TEST(Vectors, RecordWordsMatchBitForBitExceptDefaultNans) {
    const bool lenient = vectors::default_nan() != vectors::kReferenceDefaultNan;
    const struct {
        uint32_t want, got;
        bool nan_for_nan;  // matches only where the default NaNs differ
    } table[] = {
        {0x3089705FU, 0x3089705FU, false}, {0xFFC00000U, 0x7FC00000U, true},
        {0x7FC12345U, 0xFFC00000U, true},  {0x3089705FU, 0x3089705EU, false},
        {0x7F800000U, 0x7FC00000U, false}, {0xFFC00000U, 0xFF800000U, false},
        {0x00000000U, 0x80000000U, false},
    };
    for (const auto &c : table) {
        const bool expected = c.want == c.got || (lenient && c.nan_for_nan);
        EXPECT_EQ(vectors::words_match(c.want, c.got), expected) << std::hex << c.want << " " << c.got;
    }
}

// The committed streams through each block engine this CPU runs, named
// explicitly: every engine computes what writebuff computes.
template <engine E>
int32_t TOLVANE_CALL writebuff_as(void *buffer, int32_t frames, int32_t channels, tolv3 *left, tolv3 *right,
                                  int32_t order) {
    return tolvane::engines::writebuff_on(E, buffer, frames, channels, left, right, order);
}

struct named_engine {
    engine e;
    vectors::writebuff_fn run;
};

void PrintTo(const named_engine &n, std::ostream *os) { *os << tolvane::engines::name(n.e); }

class EngineVectors : public ::testing::TestWithParam<named_engine> {};

TEST_P(EngineVectors, CommittedFileMatches) {
    if (!tolvane::engines::runs_here(GetParam().e))
        GTEST_SKIP() << "not in this build or not run by this CPU";
    std::vector<unsigned char> committed;
    ASSERT_TRUE(vectors::read_file(TOLVANE_VECTOR_FILE, committed)) << TOLVANE_VECTOR_FILE;
    std::vector<vectors::stream> streams;
    ASSERT_TRUE(vectors::parse(committed, streams)) << "malformed " << TOLVANE_VECTOR_FILE;
    for (size_t i = 0; i < streams.size(); ++i) {
        const int saved = std::fegetround();
        std::fesetround(vectors::rounding_mode(streams[i].rounding));
        const std::string diff = vectors::check(streams[i], {GetParam().run, reset});
        std::fesetround(saved);
        EXPECT_EQ(diff, "") << "stream " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineVectors,
                         ::testing::Values(named_engine{engine::portable, writebuff_as<engine::portable>},
                                           named_engine{engine::sse2, writebuff_as<engine::sse2>},
                                           named_engine{engine::avx2, writebuff_as<engine::avx2>},
                                           named_engine{engine::avx512, writebuff_as<engine::avx512>}),
                         [](const auto &info) { return std::string(tolvane::engines::name(info.param.e)); });

}  // namespace
