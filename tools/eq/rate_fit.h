// Fits the crossover settings to a sample rate. A default crossover the rate
// cannot carry moves below half the rate, as the plugins move theirs; a
// value the user typed that cannot work is an error that gives the numbers.
#ifndef TOLVANE_EQ_RATE_FIT_H
#define TOLVANE_EQ_RATE_FIT_H

#include <string>

#include "design.h"

namespace tolvane::cli {

struct typed_settings {
    bool low_freq = false;  // --low-freq was given
    bool high_freq = false;
};

// Adjusts `s` for `rate`. Returns false with `error` set when the settings
// cannot be used; `note` says what moved (empty when nothing did). Neither
// text names the input: the caller adds that.
bool fit_to_rate(tolvane::design::settings &s, const typed_settings &typed, int rate, std::string &note,
                 std::string &error);

}  // namespace tolvane::cli

#endif
