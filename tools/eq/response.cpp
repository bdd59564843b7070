/*
 * Passes both calls straight to the design layer with their arguments unchanged, so the frequency
 * grid and the curves have one source and a change to either belongs there.
 */
#include "response.h"

namespace tolvane::cli {

std::vector<double> probe_frequencies(const tolvane::design::settings &s, double rate,
                                      const std::vector<double> &extra) {
    return tolvane::design::response_frequencies(s, rate, extra);
}

std::vector<response_point> measure_response(const tolvane::design::settings &s,
                                             const tolvane::design::record_params &all, int rate,
                                             const std::vector<double> &extra) {
    return tolvane::design::response(s, all, rate, extra);
}

}  // namespace tolvane::cli
