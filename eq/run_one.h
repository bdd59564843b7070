// One input to one output: the checks, the source and the sink, the
// pipeline, and the output committed or given up. Never exits and keeps
// nothing between runs: a batch runs many at once, and a host may call it
// as a library.
#ifndef TOLVANE_EQ_RUN_ONE_H
#define TOLVANE_EQ_RUN_ONE_H

#include <memory>

#include "design.h"
#include "messages.h"
#include "report.h"
#include "request.h"
#include "source.h"

namespace tolvane::cli {

// What every mode does first: the checks the command line alone decides,
// then INPUT opened (when the mode reads audio) and the settings fitted to
// its rate, with a note on what moved.
struct prepared_input {
    std::unique_ptr<source> src;  // null when the mode reads no audio
    int rate = 0;
    tolvane::design::settings settings;  // fitted to `rate`
    int output_format = 0;               // OUTPUT's libsndfile format
};

// False with the failure in `r`.
bool prepare(const request &req, messages &m, prepared_input &in, report &r);

// Notes on the settings and the input go to `m` as they come up; the rest
// is in the report, for print_report.
report run_one(const request &req, messages &m);

}  // namespace tolvane::cli

#endif
