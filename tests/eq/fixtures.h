// Fixtures the tolvane-eq tests make: FLAC streams encoded with libFLAC,
// what reference decoders make of them, and tagged files.
#ifndef TOLVANE_TESTS_EQ_FIXTURES_H
#define TOLVANE_TESTS_EQ_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace tolvane::cli_test {

// ---------------------------------------------------------------- FLAC

struct flac_format {
    int rate = 44100, channels = 1, bits = 16;
};

// Full-range samples for `bits`, extremes and silence mixed in.
std::vector<int32_t> flac_samples(const flac_format &f, long frames, unsigned seed = 3);

// Encodes with libFLAC; returns the file's bytes.
std::string encode_flac(const std::string &path, const flac_format &f, const std::vector<int32_t> &samples);

// Offset of the first audio frame: past "fLaC" and the metadata blocks.
size_t first_frame_offset(const std::string &flac);

// STREAMINFO's 36-bit total-samples field.
void set_total_samples(std::string &flac, uint64_t n);

// The 16-bit sample the tool must make of a `bits`-bit one: the rule for
// every high-precision input (scale to 16 bits, round to nearest even).
int16_t expected_16(int64_t v, int bits);

// What the tool must make of `samples` in format `f`.
audio expected_audio(const flac_format &f, const std::vector<int32_t> &samples);

// What the reference decoder makes of a file: its samples at full
// precision, or nothing when it refuses the file. Its raw output only has
// whole-byte sample sizes.
std::vector<int32_t> flac_d_samples(const std::string &path, int bits, int *code = nullptr);

// The same from ffmpeg, which gives samples of up to 24 bits left-aligned
// in 32.
std::vector<int32_t> ffmpeg_samples(const std::string &path, int bits);

// ---------------------------------------------------------------- tags

// SF_STR_* and its text.
using tag_list = std::vector<std::pair<int, std::string>>;

// The strings libsndfile reads from a file.
tag_list tags_of(const std::string &path);

// The fields of a bext chunk the tests set.
struct bext_fields {
    std::string description, originator, history;
    uint64_t time_reference = 0;
    bool present = false;
    // libsndfile adds a line of its own to the coding history it writes.
    [[nodiscard]] bool carries(const bext_fields &o) const {
        return description == o.description && originator == o.originator &&
               history.compare(0, o.history.size(), o.history) == 0 && time_reference == o.time_reference &&
               present == o.present;
    }
};

// A file's bext chunk, as libsndfile reads it.
bext_fields bext_of(const std::string &path);

// A file with the given tags (and a bext chunk where the format has one).
void write_tagged(const std::string &path, const audio &a, int format, const tag_list &tags, bool bext);

// The channel mask of the fmt chunk, or 0 for a plain (not extensible) WAV.
uint32_t wav_channel_mask(const std::string &path);

}  // namespace tolvane::cli_test

#endif
