// Fits the crossover settings to a sample rate, for the hosts that take
// settings from a user (the command-line tool, the Python module). A
// default crossover the rate cannot carry moves below half the rate, as the
// plugins move theirs; a value the user gave that cannot work is an error
// that gives the numbers.
#ifndef TOLVANE_DESIGN_RATE_FIT_H
#define TOLVANE_DESIGN_RATE_FIT_H

#include <string>

#include "design.h"

namespace tolvane::design {

struct typed_settings {
    bool low_freq = false;  // the user gave the low crossover
    bool high_freq = false;
};

// Adjusts `s` for `rate_hz`. Returns false with `error` set when the
// settings cannot be used; `note` says what moved (empty when nothing did).
// Neither text names the input: the caller adds that.
bool fit_to_rate(settings &s, const typed_settings &typed, double rate_hz, std::string &note,
                 std::string &error);

}  // namespace tolvane::design

#endif
