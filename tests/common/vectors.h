// Reference streams shared by the native and the Windows builds.
//
// tests/data/vectors.bin holds a fixed set of streams (start records,
// parameters, input blocks) together with the outputs and records the
// native build produced for them. The native tests regenerate the file and
// require the same bytes; the Windows host program runs the same streams
// through tolvane.dll and requires the same outputs. The code here never
// calls the library directly, only through the function pointers it is
// given, so a host can pass the DLL's exports.
#ifndef TOLVANE_TESTS_VECTORS_H
#define TOLVANE_TESTS_VECTORS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tolvane.h"

namespace vectors {

using writebuff_fn = int32_t(TOLVANE_CALL *)(void *, int32_t, int32_t, tolv3 *, tolv3 *, int32_t);
using reset_fn = int32_t(TOLVANE_CALL *)(tolv3 *, tolv3 *);

struct functions {
    writebuff_fn writebuff;
    reset_fn reset;
};

struct call {
    int32_t frames = 0;
    int32_t channels = 0;
    int32_t order = 0;
    bool shared = false;       // stereo through the left record alone
    bool reset_first = false;  // reset(left, right) before the call
    // lowcoef, highcoef, lowgain, midgain, highgain the host writes into
    // each record before the call.
    int32_t params[2][5] = {};
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
    tolv3 after[2] = {};
};

struct stream {
    uint32_t rounding = 0;  // index into rounding_modes()
    tolv3 start[2] = {};
    std::vector<call> calls;
};

// FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO.
int rounding_mode(uint32_t index);

// The streams with their outputs computed by `f`, each stream run in its
// own rounding mode.
std::vector<stream> generate(functions f);

std::vector<unsigned char> serialize(const std::vector<stream> &streams);
// False if the bytes are not a complete vector file.
bool parse(const std::vector<unsigned char> &bytes, std::vector<stream> &streams);

bool read_file(const char *path, std::vector<unsigned char> &bytes);
bool write_file(const char *path, const std::vector<unsigned char> &bytes);

// Record words are compared bit for bit, with one exception. An invalid
// operation (inf - inf, 0 x inf) gives the hardware's default NaN, which is
// 0xFFC00000 on x86, where the file was written, and 0x7FC00000 on ARM. On
// a platform whose default NaN differs, any NaN word matches any NaN word;
// no output sample depends on which NaN a record holds.
constexpr uint32_t kReferenceDefaultNan = 0xFFC00000U;
// This platform's default NaN, rounded to single as a record holds it.
uint32_t default_nan();
bool words_match(uint32_t want, uint32_t got);

// Runs `s` through `f` in the current floating-point environment; returns
// an empty string if every output byte and record word matches, otherwise
// a description of the first difference. Counts the record words that
// matched as NaNs of another pattern.
std::string check(const stream &s, functions f, size_t *nan_words_by_class = nullptr);

// The first difference between two sets of streams, under the same rules.
std::string difference(const std::vector<stream> &want, const std::vector<stream> &got,
                       size_t *nan_words_by_class = nullptr);

}  // namespace vectors

#endif
