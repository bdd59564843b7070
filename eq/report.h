// What running one input gave: the figures, and everything to tell the
// user once it is done (summary, clips, notes, what could not be kept).
#ifndef TOLVANE_EQ_REPORT_H
#define TOLVANE_EQ_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "design.h"
#include "formats.h"
#include "messages.h"

namespace tolvane::cli {

struct report {
    int status = 0;              // the exit status: 0, kUsageError or kProcessingError
    std::string error;           // why, when status is not 0
    bool out_of_memory = false;  // the run failed for want of memory

    std::string input;   // the input's name in messages
    std::string output;  // OUTPUT; empty with --null
    int rate = 0;
    int channels = 0;
    sample_precision precision;
    tolvane::design::settings settings;  // as fitted to the rate
    bool total_levels = false;
    double gain_db = 0;  // --gain, which the advice on clipping starts from
    tolvane::design::record_params params{};

    int64_t frames_read = 0;
    int64_t frames_written = 0;
    uint64_t clipped_converting = 0;  // in the conversion to 16 bits
    uint64_t clipped_at_limit = 0;    // at the equalizer's +-32700 clamp
    uint64_t clipped_both = 0;        // samples counted in both
    // Each sample that clipped, once.
    [[nodiscard]] uint64_t clipped() const { return clipped_converting + clipped_at_limit - clipped_both; }
    std::string truncated;           // why the input was short, when what it held was kept
    std::vector<std::string> notes;  // "NAME: ..." on what was unusual about the input
    // Metadata of the input OUTPUT's format could not hold, in the order the
    // input has it ("album", "bext chunk", "channel map").
    std::vector<std::string> not_kept;
    double seconds = 0;  // the time the run took
};

// Sets the failure; returns false, for `return fail(...)`.
bool fail(report &r, int status, const std::string &error);

// The lines the tool prints once a run is over: the error, or the
// warnings and notes (and with `verbose` a summary).
void print_report(const report &r, bool verbose, messages &m);

}  // namespace tolvane::cli

#endif
