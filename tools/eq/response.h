// The response --response prints and --plot draws: each band on its own
// (its gain times its transfer) and the total, computed from the record
// values by the design layer, the same curves the LV2 plugins draw in a
// mixer strip (the design tests check them against sine probes through the
// library).
#ifndef TOLVANE_EQ_RESPONSE_H
#define TOLVANE_EQ_RESPONSE_H

#include <vector>

#include "design.h"
#include "frequency_response.h"

namespace tolvane::cli {

using response_point = tolvane::design::response_point;

// Log-spaced frequencies from 20 Hz to 20 kHz (or 0.45 of the rate),
// plus both crossover frequencies and any `extra` ones.
std::vector<double> probe_frequencies(const tolvane::design::settings &s, double rate,
                                      const std::vector<double> &extra = {});

// The response of the record values `all` (built for the crossovers and
// order of `s`) at those frequencies.
std::vector<response_point> measure_response(const tolvane::design::settings &s,
                                             const tolvane::design::record_params &all, int rate,
                                             const std::vector<double> &extra = {});

}  // namespace tolvane::cli

#endif
