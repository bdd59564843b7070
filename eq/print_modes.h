// --print-params and --response: the record values, or the computed
// response (and its chart), for the settings at INPUT's rate or --rate.
#ifndef TOLVANE_EQ_PRINT_MODES_H
#define TOLVANE_EQ_PRINT_MODES_H

#include "messages.h"
#include "options.h"

namespace tolvane::cli {

// Prints to stdout; returns the exit status.
int run_print_mode(const options &opt, messages &m);

}  // namespace tolvane::cli

#endif
