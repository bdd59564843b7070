// Fixtures for the tests of files past 4 GiB: sparse inputs whose header
// states more audio than the disk holds.
#ifndef TOLVANE_TESTS_EQ_LONG_FILES_H
#define TOLVANE_TESTS_EQ_LONG_FILES_H

#include <cstdint>
#include <string>

#include "harness.h"

namespace tolvane::cli_test {

void put_le(std::string &b, size_t at, uint64_t v, int bytes);

// A 16-bit stereo RF64 file of `frames` frames: silence (a hole, taking no
// room on disk) followed by `tail`.
bool sparse_rf64(const std::string &path, int rate, uint64_t frames, const audio &tail);

}  // namespace tolvane::cli_test

#endif
