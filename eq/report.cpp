/*
 * Turns the report of a finished run into messages. fail() stores a failure in the report, and
 * print_report later reads it: a failed run gives its error alone, any other its warnings, then
 * its notes, then the summary if asked for. Apart from fail(), the functions here only read the
 * report.
 */
#include "report.h"

#include <cstdio>

#include "record.h"

namespace tolvane::cli {

namespace {

// 6 dB more headroom than the run had.
std::string headroom_advice(double gain_db) {
    char buf[32];
    (void)std::snprintf(buf, sizeof buf, "%g", gain_db - 6.0);
    // At 0 dB there is no earlier value worth quoting, so the advice is just "--gain -6". A run at
    // 3 dB is told "--gain -3 instead of 3".
    if (gain_db == 0) return std::string("make headroom with --gain, e.g. --gain ") + buf;
    char given[32];
    (void)std::snprintf(given, sizeof given, "%g", gain_db);
    return std::string("make more headroom, e.g. --gain ") + buf + " instead of " + given;
}

// One line after the run, like sox's "clipped N samples", so a level
// problem is never silent.
void report_clipping(const report &r, messages &m) {
    const uint64_t converted = r.clipped_converting;
    const uint64_t at_clamp = r.clipped_at_limit;
    const uint64_t total = r.clipped();
    if (total == 0) return;
    const std::string converting = "converting to 16 bits";
    const std::string limit = "at the equalizer's +-32700 limit";
    std::string where;
    // The two counts can add up to more than the total, which takes a sample clipped in both
    // places once: 5 converting and 3 at the limit with 2 in common make 6. With a single cause
    // its count is the total, so only the place is named.
    if (converted && at_clamp) {
        where = " (" + std::to_string(converted) + " " + converting + ", " + std::to_string(at_clamp) + " " +
                limit + ")";
    } else {
        where = " " + (converted ? converting : limit);
    }
    m.note("warning: " + r.input + ": " + std::to_string(total) + (total == 1 ? " sample" : " samples") +
           " clipped" + where + "; " + headroom_advice(r.gain_db));
}

// What -v prints once the run is over, in one write so the lines of files
// equalized at once do not mix.
void print_summary(const report &r, messages &m) {
    // A report whose rate was never set gives a length of 0, not a division by zero.
    const double length = r.rate > 0 ? static_cast<double>(r.frames_written) / r.rate : 0.0;
    const tolvane::design::record_params &p = r.params;
    char buf[256];
    std::string text =
        message_line(r.input + " -> " + (r.output.empty() ? "nothing written (--null)" : r.output));
    text += message_line("  settings: " + settings_text(r.settings, r.total_levels, r.rate));
    (void)std::snprintf(buf, sizeof buf, "  record: lowcoef=%d highcoef=%d lowgain=%d midgain=%d highgain=%d",
                        static_cast<int>(p.lowcoef), static_cast<int>(p.highcoef),
                        static_cast<int>(p.lowgain), static_cast<int>(p.midgain),
                        static_cast<int>(p.highgain));
    text += message_line(buf);
    (void)std::snprintf(buf, sizeof buf, "  frames: %lld (%d channels, %.3f s of audio)",
                        static_cast<long long>(r.frames_written), r.channels, length);
    text += message_line(buf);
    text += message_line("  precision: " + precision_text(r.precision) + " in, 16-bit through the equalizer");
    text += message_line("  clipped: " + std::to_string(r.clipped()) + " samples");
    (void)std::snprintf(buf, sizeof buf, "  time: %.3f s", r.seconds);
    std::string time = buf;
    // The speed needs both a measured time and some audio; 60 s of audio in 0.5 s prints "(120x
    // real time)".
    if (r.seconds > 0 && length > 0) {
        (void)std::snprintf(buf, sizeof buf, " (%.0fx real time)", length / r.seconds);
        time += buf;
    }
    m.print(text + message_line(time));
}

}  // namespace

// Only records the failure; nothing is printed until the report reaches print_report, which takes
// any status but 0 as failed.
bool fail(report &r, int status, const std::string &error) {
    r.status = status;
    r.error = error;
    return false;
}

void print_report(const report &r, bool verbose, messages &m) {
    // Returns before the figures are used, since a run that failed may have stopped before filling
    // them in.
    if (r.status != 0) {
        m.error(r.error);
        return;
    }
    if (!r.not_kept.empty()) {
        std::string names;
        // Each name after the first brings its own separator, so the list keeps the input's order
        // with no comma at either end.
        for (const std::string &n : r.not_kept) names += (names.empty() ? "" : ", ") + n;
        m.note("warning: " + r.output + ": this format cannot hold the input's " + names + "; not copied");
    }
    // A shortened input that was kept still has status 0, so this warning is what tells the user
    // that only part of it was equalized, and how many frames that was.
    if (!r.truncated.empty()) {
        m.note("warning: " + r.input + ": " + r.truncated + "; the " + std::to_string(r.frames_read) +
               " frames there were equalized");
    }
    report_clipping(r, m);
    // Said after the work, so a script sees the result is there.
    for (const std::string &n : r.notes) m.note(n);
    // A cut input has had its warning already.
    if (r.frames_read == 0 && r.truncated.empty()) m.note(r.input + ": the input holds no audio");
    if (verbose) print_summary(r, m);
}

}  // namespace tolvane::cli
