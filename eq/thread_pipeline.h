// Reading, equalizing and writing on three threads at once: a reader and a
// writer thread pass blocks of samples through a small ring, so the time
// spent in the decoder and the encoder overlaps the equalizer's.
#ifndef TOLVANE_EQ_THREAD_PIPELINE_H
#define TOLVANE_EQ_THREAD_PIPELINE_H

#include <cstdint>
#include <functional>

namespace tolvane::cli {

struct pipeline_stages {
    // Fills up to `frames` frames; returns how many, 0 at the end, -1 on
    // failure. Runs on the reader thread.
    std::function<long(int16_t *, long frames)> read;
    // Works on a block in place. Runs on the calling thread, in order.
    std::function<void(int16_t *, long frames)> process;
    // Takes a processed block; false on failure. Runs on the writer thread.
    std::function<bool(const int16_t *, long frames)> write;
    // Once the writer has failed: makes a read that waits for its input
    // (an idle pipe) return at once. May be empty.
    std::function<void()> cancel_read;
};

// Runs every block through the three stages in stream order until the end
// or the first failure; the blocks read before a failed read are still
// processed and written. Returns false when a stage failed; each stage keeps
// its own error message. Blocks hold `block_frames` frames of `channels`.
// Where the system cannot start the two threads, the stages take turns on
// the calling thread instead. An exception a stage throws (out of memory)
// ends the run and is thrown again here, on the calling thread.
bool run_pipeline(const pipeline_stages &stages, long block_frames, int channels);

}  // namespace tolvane::cli

#endif
