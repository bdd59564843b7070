// The response of a record: the level of each band on its own (its gain
// times its transfer) and of their sum, at any frequency, from the record
// values as the engine uses them. The command-line tool prints and plots
// it; the LV2 plugin draws it for the host's mixer strip.
#ifndef TOLVANE_DESIGN_FREQUENCY_RESPONSE_H
#define TOLVANE_DESIGN_FREQUENCY_RESPONSE_H

#include <vector>

#include "design.h"

namespace tolvane::design {

struct response_point {
    double freq_hz;
    double low_db, mid_db, high_db, total_db;  // -inf where nothing comes out
};

// The levels of `p` (record values for `order` stages) at freq_hz, which
// must lie between 0 and half the rate.
response_point response_at(const record_params &p, int order, double freq_hz, double rate_hz);

// Log-spaced frequencies from 20 Hz to 20 kHz (or 0.45 of the rate), four
// to the octave, plus both crossovers of `s` and any `extra` ones, each of
// which replaces the grid points within 2 % of it.
std::vector<double> response_frequencies(const settings &s, double rate_hz,
                                         const std::vector<double> &extra = {});

// response_at() at each of response_frequencies(s, rate_hz, extra), for the
// record values `p` (built for the crossovers and order of `s`).
std::vector<response_point> response(const settings &s, const record_params &p, double rate_hz,
                                     const std::vector<double> &extra = {});

}  // namespace tolvane::design

#endif
