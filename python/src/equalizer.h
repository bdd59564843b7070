// The Python module's equalizer without Python: one record per channel,
// and blocks of any sample type and memory layout run through writebuff().
// Nothing here needs the GIL; every call that reads or writes the records
// holds `busy`, so one equalizer shared by threads runs one call at a time.
#ifndef TOLVANE_PYTHON_EQUALIZER_H
#define TOLVANE_PYTHON_EQUALIZER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "design.h"
#include "tolvane.h"

namespace tolvane::python {

enum class sample_type { pcm16, float32, float64 };

// Samples in memory: channel c of frame f at
// data + f * frame_stride + c * channel_stride (strides in bytes, of any
// sign; the samples need no alignment).
struct frames_view {
    char *data = nullptr;
    std::ptrdiff_t frame_stride = 0;
    std::ptrdiff_t channel_stride = 0;
    sample_type type = sample_type::pcm16;
};

// A record as 21 words, the order of its fields, for saving and restoring.
using record_words = std::array<uint32_t, 21>;

struct equalizer {
    const double rate;
    const int channels;
    design::settings settings;  // fitted to the rate, valid

    // What flush() returns its tail as: the type and shape of the last block.
    sample_type tail_type = sample_type::pcm16;
    bool tail_one_dimensional = false;

    equalizer(double rate_hz, int channel_count, const design::settings &s);

    [[nodiscard]] int latency() const { return settings.order - 1; }

    // New valid settings; the filter memory is kept.
    void change(const design::settings &s);
    void reset();

    // Runs `in_frames` frames of `in` and then `zero_frames` frames of
    // silence through the filters, drops the first `skip` results and writes
    // the others to consecutive frames of `out`. `out` may be `in` itself
    // (same data and strides) but must not overlap it otherwise.
    void run(const frames_view &in, std::size_t in_frames, std::size_t zero_frames, std::size_t skip,
             const frames_view &out);

    // The tail of the stream: `frames` frames of silence (the caller's
    // latency()) run into `out`; then the filter memory starts again, ready
    // for the next stream.
    void flush(const frames_view &out, std::size_t frames);

    std::vector<record_words> save();
    // Words from save(); the parameter words are designed from `s` again.
    void restore(const design::settings &s, const std::vector<record_words> &words);

private:
    std::vector<tolv3> records_;  // one per channel
    std::vector<int16_t> pcm_;    // a chunk of frames, interleaved 16 bits
    std::mutex busy_;

    void reset_records();
    void run_interleaved(int16_t *data, std::size_t frames);
    void run_in_place(const frames_view &in, std::size_t frames, const frames_view &out);
    void run_chunked(const frames_view &in, std::size_t in_frames, std::size_t zero_frames, std::size_t skip,
                     const frames_view &out);
};

}  // namespace tolvane::python

#endif
