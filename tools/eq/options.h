// Command-line options of tolvane-eq.
#ifndef TOLVANE_EQ_OPTIONS_H
#define TOLVANE_EQ_OPTIONS_H

#include <string>

#include "design.h"

namespace eq {

enum class signal_kind { none, noise, sweep };

struct options {
    tolvane::design::settings settings;
    bool print_params = false;
    bool response = false;
    std::string plot_path;  // empty: no chart
    bool raw = false;
    int rate = 0;      // 0: not given
    int channels = 0;  // 0: not given
    signal_kind test_signal = signal_kind::none;
    double seconds = 10.0;
    bool quiet = false;
    std::string input;   // empty when the mode needs none
    std::string output;  // empty when the mode writes no audio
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

}  // namespace eq

#endif
