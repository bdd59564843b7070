// The conversion step around any source: input gain, TPDF dither, rounding
// to 16 bits and the count of what clipped there (conversion.h), applied to
// samples in whatever form the source decoded them.
#ifndef TOLVANE_EQ_CONVERTING_SOURCE_H
#define TOLVANE_EQ_CONVERTING_SOURCE_H

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "conversion.h"
#include "source.h"

namespace tolvane::cli {

// Where the conversion clipped, on its way from the reader to the writer,
// so a sample that clips there and again at the equalizer's limit counts
// once.
class clip_positions {
public:
    // Adds sample indices in increasing order (and empties `at`).
    void add(std::vector<uint64_t> &at);
    // Of the `n` equalized samples from index `first` on, those at the
    // equalizer's limit that had clipped converting too. The indices before
    // `first + n` are then forgotten.
    uint64_t count_both(const int16_t *samples, uint64_t first, size_t n);

private:
    std::mutex lock_;
    std::deque<uint64_t> at_;
};

class converting_source {
public:
    converting_source(source &src, const conversion &c) : src_(src), conv_(c) {}

    // As source::read, but every frame ends up in `out` as 16 bits.
    long read(int16_t *out, long frames, std::string &error);

    [[nodiscard]] const stream_info &info() const { return src_.info(); }
    void cancel() { src_.cancel(); }
    [[nodiscard]] uint64_t clipped() const { return conv_.clipped; }
    clip_positions &clips() { return clips_; }

private:
    source &src_;
    conversion conv_;
    uint64_t position_ = 0;  // samples read so far
    clip_positions clips_;
};

}  // namespace tolvane::cli

#endif
