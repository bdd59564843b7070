// One input's way through the tool once source and sink are open:
//   reader (the converting source) -> equalizer and clip count ->
//   latency trim and tail flush -> writer (the sink)
// reading, equalizing and writing on threads of their own (thread_pipeline.h).
#ifndef TOLVANE_EQ_PIPELINE_H
#define TOLVANE_EQ_PIPELINE_H

#include <cstdint>
#include <string>

#include "converting_source.h"
#include "design.h"
#include "sink.h"

namespace tolvane::cli {

struct equalize_totals {
    int64_t frames_read = 0;
    int64_t frames_written = 0;  // after the trim and flush: as many as were read
    uint64_t at_limit = 0;       // equalized samples at the equalizer's +-32700 clamp
    uint64_t clipped_both = 0;   // of those, the ones that clipped converting too
};

// Runs the whole input through the pipeline into `out`, which is left for
// the caller to commit or abort. False with `error` when a stage failed.
// `show_progress`: draw the progress line on stderr.
bool equalize(converting_source &in, const tolvane::design::record_params &params, int order, sink &out,
              bool show_progress, equalize_totals &totals, std::string &error);

}  // namespace tolvane::cli

#endif
