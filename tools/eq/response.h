// Measures the response of the equalizer by running sine probes through the
// library: each band on its own (the other two gains at 0) and all three.
#ifndef TOLVANE_EQ_RESPONSE_H
#define TOLVANE_EQ_RESPONSE_H

#include <vector>

#include "design.h"

namespace tolvane::cli {

struct response_point {
    double freq_hz;
    double low_db, mid_db, high_db, total_db;  // -inf where nothing comes out
};

// Log-spaced probe frequencies from 20 Hz to 20 kHz (or 0.45 of the rate),
// plus both crossover frequencies and any `extra` ones.
std::vector<double> probe_frequencies(const tolvane::design::settings &s, double rate,
                                      const std::vector<double> &extra = {});

// Measures the record values `all` (built for the crossovers and order of `s`)
// at the probe frequencies.
std::vector<response_point> measure_response(const tolvane::design::settings &s,
                                             const tolvane::design::record_params &all, int rate,
                                             const std::vector<double> &extra = {});

}  // namespace tolvane::cli

#endif
