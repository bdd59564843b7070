/*
 * Prints the record values or the computed response for one input's settings on stdout, writing no
 * audio. run_print_mode checks the chart's name, prepare() supplies the settings and the rate, and
 * one of the two printers does the rest. Both take their record from noted_record, so a warning
 * about levels out of reach goes out through the messages before the printer writes its own text.
 * Each printer flushes stdout before it reports success, and the response printer writes its chart
 * last.
 */
#include "print_modes.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "atomic_file.h"
#include "chart.h"
#include "record.h"
#include "run_one.h"

namespace tolvane::cli {

namespace {

// "#" lines under --print-params and --response: where the levels were
// asked and what the record values reach there.
void print_solved(const tolvane::design::solved_levels &solved) {
    static const char *const bands[] = {"low", "mid", "high"};
    std::printf("# total levels at the band centres, asked and reached:\n");
    for (int i = 0; i < 3; ++i) {
        // Levels that round to zero print as +0.00, never -0.00.
        const auto level = [](double db) { return std::fabs(db) < 0.005 ? 0.0 : db; };
        std::printf("#   %s %9.1f Hz: asked %+7.2f dB, reached %+7.2f dB\n", bands[i], solved.freq_hz[i],
                    level(solved.target_db[i]), level(solved.reached_db[i]));
    }
    std::printf("# solved band gains:");
    for (int i = 0; i < 3; ++i) {
        const double g = solved.gain[i];
        std::printf(" %s %.5f", bands[i], g);
        // A zero gain has no level in dB, its logarithm being minus infinity, so only the factor
        // is printed. The level comes from the magnitude and the sign is told in words: -0.5
        // prints as "-0.50000 (-6.02 dB, inverted)".
        if (g != 0) std::printf(" (%+.2f dB%s)", 20.0 * std::log10(std::fabs(g)), g < 0 ? ", inverted" : "");
        std::printf(i < 2 ? "," : "\n");
    }
    if (!solved.ok) std::printf("# these levels cannot all be reached: the gains above come closest\n");
}

record_choice noted_record(const options &opt, const tolvane::design::settings &s, int rate, messages &m) {
    record_choice record = choose_record(s, opt.total_levels, rate);
    if (!record.warning.empty()) m.note("warning: " + record.warning);
    return record;
}

int print_params(const options &opt, const tolvane::design::settings &s, int rate, messages &m) {
    const record_choice record = noted_record(opt, s, rate, m);
    const auto &p = record.params;
    std::printf("lowcoef=%d\nhighcoef=%d\nlowgain=%d\nmidgain=%d\nhighgain=%d\n", static_cast<int>(p.lowcoef),
                static_cast<int>(p.highcoef), static_cast<int>(p.lowgain), static_cast<int>(p.midgain),
                static_cast<int>(p.highgain));
    if (record.solved) print_solved(*record.solved);
    // stdout is buffered, so a failed write may only show here; without the flush the run could
    // return 0 with its values lost.
    if (std::fflush(stdout) != 0) {
        m.error("cannot write to stdout");
        return kProcessingError;
    }
    return 0;
}

void print_points(const std::vector<response_point> &points) {
    std::printf("%10s %8s %8s %8s %8s\n", "freq_hz", "low_db", "mid_db", "high_db", "total_db");
    for (const auto &p : points) {
        std::printf("%10.1f", p.freq_hz);
        for (double v : {p.low_db, p.mid_db, p.high_db, p.total_db}) {
            // A value that is not finite goes through %s at the same width of 8, which keeps the
            // columns aligned and the text the same on every C library.
            if (std::isfinite(v)) {
                std::printf(" %8.2f", v);
            } else {
                std::printf(" %8s", "-inf");
            }
        }
        std::printf("\n");
    }
}

int print_response(const options &opt, const tolvane::design::settings &s, int rate, messages &m) {
    const record_choice record = noted_record(opt, s, rate, m);
    std::vector<double> extra;
    chart_marks marks;
    marks.crossovers_hz = {s.low_freq_hz, s.high_freq_hz};
    if (record.solved) {
        // The solved band centres are passed to response() as extra frequencies, and with their
        // asked levels they become the chart's targets. Without solving, both lists stay empty.
        extra.assign(record.solved->freq_hz.begin(), record.solved->freq_hz.end());
        for (int i = 0; i < 3; ++i)
            marks.targets.push_back({record.solved->freq_hz[i], record.solved->target_db[i]});
    }
    const auto points = tolvane::design::response(s, record.params, rate, extra);
    const std::string described = settings_text(s, opt.total_levels, rate);
    std::printf("# tolvane-eq response: %s\n", described.c_str());
    if (record.solved) print_solved(*record.solved);
    print_points(points);
    // ferror catches a write that failed while the table was being printed, which a last flush
    // with nothing left to write would not report.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        m.error("cannot write to stdout");
        return kProcessingError;
    }
    // The table is already on stdout by now, so a chart that cannot be written changes the exit
    // status but takes back no output.
    if (opt.plot_path.empty()) return 0;
    std::string error;
    const std::string svg = response_svg(points, "tolvane-eq: response", described, marks);
    if (!write_file_atomically(opt.plot_path, svg, error)) {
        m.error(error);
        return kProcessingError;
    }
    return 0;
}

}  // namespace

int run_print_mode(const options &opt, messages &m) {
    const std::string &plot = opt.plot_path;
    // The length is tested first because size() - 4 would wrap around on a shorter name. The
    // comparison is case-sensitive: "a.svg" passes, "a.SVG" is refused before any input is
    // prepared.
    if (!plot.empty() && (plot.size() < 4 || plot.compare(plot.size() - 4, 4, ".svg") != 0)) {
        m.error(plot + ": charts are written as SVG: name the file *.svg");
        return kUsageError;
    }
    report r;
    prepared_input in;
    if (!prepare(opt, m, in, r)) {
        print_report(r, false, m);
        return r.status;
    }
    return opt.print_params ? print_params(opt, in.settings, in.rate, m)
                            : print_response(opt, in.settings, in.rate, m);
}

}  // namespace tolvane::cli
