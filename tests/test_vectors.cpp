// This build reproduces the committed reference streams byte for byte, so
// every build (native in each build type, 32-bit Windows) agrees with the
// native build that wrote them.
#include <gtest/gtest.h>

#include <cfenv>

#include "vectors.h"

namespace {

TEST(Vectors, CommittedFileMatchesThisBuild) {
    std::vector<unsigned char> committed;
    ASSERT_TRUE(vectors::read_file(TOLVANE_VECTOR_FILE, committed)) << TOLVANE_VECTOR_FILE;
    std::vector<vectors::stream> streams;
    ASSERT_TRUE(vectors::parse(committed, streams)) << "malformed " << TOLVANE_VECTOR_FILE;
    for (size_t i = 0; i < streams.size(); ++i) {
        // Each stream in its own rounding mode, as it was written.
        const int saved = std::fegetround();
        std::fesetround(vectors::rounding_mode(streams[i].rounding));
        const std::string diff = vectors::check(streams[i], {writebuff, reset});
        std::fesetround(saved);
        EXPECT_EQ(diff, "") << "stream " << i;
    }
    const auto regenerated = vectors::serialize(vectors::generate({writebuff, reset}));
    EXPECT_TRUE(regenerated == committed)
        << "this build does not reproduce " << TOLVANE_VECTOR_FILE
        << "; if the change of results is intended, rewrite it with tolvane_make_vectors";
}

}  // namespace
