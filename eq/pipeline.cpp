#include "pipeline.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "equalizer.h"
#include "progress.h"
#include "thread_pipeline.h"

namespace tolvane::cli {

namespace {

// The output lags by order - 1 frames: that many are dropped from the
// start, and as many frames of silence pushed through at the end, so the
// output is aligned with the input and just as long.
class latency_trim {
public:
    latency_trim(sink &out, clip_positions &clips, int channels, int64_t latency)
        : out_(out),
          clips_(clips),
          channels_(static_cast<size_t>(channels)),
          skip_(latency),
          next_(-latency * channels) {}

    // Counts what clips and writes what is not dropped.
    bool write(const int16_t *p, long n, equalize_totals &totals, std::string &error) {
        const auto samples = static_cast<int64_t>(static_cast<size_t>(n) * channels_);
        totals.at_limit += count_at_clamp(p, static_cast<size_t>(samples));
        // Sample k of the output is sample k of the input, which may have
        // clipped on its way in already.
        const int64_t before = next_ < 0 ? std::min(-next_, samples) : 0;
        if (samples > before) {
            totals.clipped_both += clips_.count_both(p + before, static_cast<uint64_t>(next_ + before),
                                                     static_cast<size_t>(samples - before));
        }
        next_ += samples;
        const long drop = static_cast<long>(std::min<int64_t>(skip_, n));
        skip_ -= drop;
        totals.frames_written += n - drop;
        return n == drop || out_.write(p + static_cast<size_t>(drop) * channels_, n - drop, error);
    }

    // The last frames, still in the equalizer's cascades.
    bool flush(equalizer &eq, std::vector<int16_t> &buffer, equalize_totals &totals, std::string &error) {
        const long tail = latency_frames(eq);
        if (tail == 0) return true;
        std::fill(buffer.begin(), buffer.begin() + static_cast<long>(tail * channels_), int16_t{0});
        run(eq, buffer.data(), tail);
        return write(buffer.data(), tail, totals, error);
    }

private:
    sink &out_;
    clip_positions &clips_;
    size_t channels_;
    int64_t skip_;
    int64_t next_;  // the input sample the next output sample is
};

}  // namespace

bool equalize(converting_source &in, const tolvane::design::record_params &params, int order, sink &out,
              bool show_progress, equalize_totals &totals, std::string &error) {
    const stream_info &info = in.info();
    equalizer eq = make_equalizer(params, info.channels, order);
    latency_trim trim(out, in.clips(), info.channels, latency_frames(eq));
    const long block = std::max<long>(64, 65536 / info.channels);
    progress_bar bar(show_progress, stderr, info.name, info.frames, info.rate);
    bar.update(0);

    // The reader and the writer run on threads of their own, each with its
    // own message; when both fail, the reader's failure caused the other.
    std::string read_error;
    std::string write_error;
    int64_t processed = 0;
    pipeline_stages stages;
    stages.read = [&](int16_t *p, long n) {
        const long got = in.read(p, n, read_error);
        if (got > 0) totals.frames_read += got;
        return got;
    };
    stages.process = [&](int16_t *p, long n) {
        run(eq, p, n);
        processed += n;
        bar.update(processed);
    };
    // The equalizer is the slowest stage: the clip count is the writer's.
    stages.write = [&](const int16_t *p, long n) { return trim.write(p, n, totals, write_error); };
    stages.cancel_read = [&] { in.cancel(); };
    if (!run_pipeline(stages, block, info.channels)) {
        bar.clear();
        error = read_error.empty() ? write_error : read_error;
        return false;
    }
    bar.finish(totals.frames_read);
    std::vector<int16_t> buffer(static_cast<size_t>(block) * static_cast<size_t>(info.channels));
    return trim.flush(eq, buffer, totals, error);
}

}  // namespace tolvane::cli
