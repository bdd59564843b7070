/*
 * Picks the record for a run, designed straight from the settings or solved for total levels, and
 * puts those settings into words. A choice carries solved levels only in the second case, and its
 * warning is returned for the caller to print.
 */
#include "record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvane::cli {

namespace {

std::string db_text(double db) {
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%+.1f dB", db);
    return buf;
}

}  // namespace

record_choice choose_record(const tolvane::design::settings &s, bool total_levels, int rate) {
    namespace d = tolvane::design;
    if (!total_levels) return {d::design(s, rate), std::nullopt, ""};
    d::solved_levels solved = d::solve_levels(s, rate);
    std::string warning;
    // Missing the levels is not a failure: the solver's record is still returned, with the largest
    // miss of the three bands. Asked +6, -3 and +2 but reached +5.2, -3.1 and +2, it reports 0.80
    // dB.
    if (!solved.ok) {
        double off = 0;
        for (int i = 0; i < 3; ++i)
            off = std::max(off, std::fabs(solved.reached_db[i] - solved.target_db[i]));
        char buf[48];
        (void)std::snprintf(buf, sizeof buf, "%.2f dB", off);
        warning = std::string("no band gains put the total at these levels; the closest miss by up to ") +
                  buf + " (see --print-params)";
    }
    return {solved.record, solved, warning};
}

std::string settings_text(const tolvane::design::settings &s, bool total_levels, int rate) {
    char buf[160];
    (void)std::snprintf(buf, sizeof buf, "%d Hz, order %d, crossovers %g Hz / %g Hz", rate, s.order,
                        s.low_freq_hz, s.high_freq_hz);
    return std::string(buf) + (total_levels ? ", total levels low " : ", low ") + db_text(s.low_gain_db) +
           ", mid " + db_text(s.mid_gain_db) + ", high " + db_text(s.high_gain_db);
}

}  // namespace tolvane::cli
