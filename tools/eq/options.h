// Command-line options of tolvane-eq.
#ifndef TOLVANE_EQ_OPTIONS_H
#define TOLVANE_EQ_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "design.h"
#include "rate_fit.h"
#include "signal.h"
#include "source.h"

namespace tolvane::cli {

struct options {
    tolvane::design::settings settings;
    tolvane::design::typed_settings typed;  // which settings the user gave
    bool print_params = false;
    bool response = false;
    // The three gains are levels of the total response at each band's
    // centre, and the band gains are solved for them.
    bool total_levels = false;
    std::string plot_path;  // empty: no chart
    bool raw = false;
    int rate = 0;      // 0: not given
    int channels = 0;  // 0: not given
    signal_kind test_signal = signal_kind::none;
    double seconds = 10.0;
    bool quiet = false;
    bool verbose = false;      // a summary of the run on stderr at the end
    bool null_output = false;  // equalize and discard: for the clip report
    // Conversion to 16 bits and what is reported about it.
    double gain_db = 0;  // input gain, before the conversion
    bool dither = false;
    uint64_t dither_seed = 1;

    // Output encoding.
    sample_format bits = sample_format::standard;
    double compression = -1;  // 0..1, negative when not given
    bool force = false;       // replace INPUT even with less precision

    // Damaged input.
    bool allow_truncated = false;

    std::string input;   // empty when the mode needs none
    std::string output;  // empty when the mode writes no audio
    // Several inputs, each written to --output-dir under its own name or to
    // the name --output-pattern makes of it, on `jobs` threads (0: one per
    // core).
    std::vector<std::string> inputs;
    std::string output_dir;
    std::string output_pattern;
    int jobs = 0;
    std::string input_type;   // -t before INPUT, lowercase: "raw" or a checked header type
    std::string output_type;  // -t before OUTPUT: the format, instead of OUTPUT's extension
};

enum class parse_result { run, help, version, error };

// Parses argv into `out`. On error, `message` is the one-line reason (without
// the program name). Checks that need the sample rate (frequencies below
// Nyquist) are left to the caller, which knows the rate.
parse_result parse(int argc, const char *const *argv, options &out, std::string &message);

// Parses a frequency in Hz: a decimal number, optionally followed by `k`
// (thousands). Returns false on anything else.
bool parse_frequency(const std::string &text, double &hz);

const char *usage();

// What the options say to read.
source_request input_request(const options &opt);

}  // namespace tolvane::cli

#endif
