// Command-line options of tolvane-eq, read from the option table
// (option_table.h) with getopt_long.
#ifndef TOLVANE_EQ_OPTIONS_H
#define TOLVANE_EQ_OPTIONS_H

#include <string>
#include <vector>

#include "request.h"

namespace tolvane::cli {

struct options : request {
    bool print_params = false;
    bool response = false;
    std::string plot_path;  // empty: no chart
    bool quiet = false;
    bool verbose = false;  // a summary of the run on stderr at the end

    // Several inputs, each written to --output-dir under its own name or to
    // the name --output-pattern makes of it, on `jobs` threads (0: one per
    // core).
    std::vector<std::string> inputs;
    std::string output_dir;
    std::string output_pattern;
    int jobs = 0;
    // More inputs named in a file ("-": stdin), one a line or, with
    // files_from_nul, each ended by a NUL byte.
    std::string files_from;
    bool files_from_nul = false;
};

enum class parse_result { run, help, version, error };

// Parses argv into `out`. On error, `message` is the one-line reason (without
// the program name). Checks that need the sample rate (frequencies below
// Nyquist) are left to the caller, which knows the rate. getopt_long keeps
// its place in process-wide variables: one parse at a time.
parse_result parse(int argc, const char *const *argv, options &out, std::string &message);

// Parses a frequency in Hz: a decimal number, optionally followed by `k`
// (thousands). Returns false on anything else.
bool parse_frequency(const std::string &text, double &hz);

// The --help text.
const char *usage();

}  // namespace tolvane::cli

#endif
