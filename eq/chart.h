// A small SVG chart of a response: log-frequency axis, dB axis,
// one labelled line per band and one for the total.
#ifndef TOLVANE_EQ_CHART_H
#define TOLVANE_EQ_CHART_H

#include <string>
#include <vector>

#include "frequency_response.h"

namespace tolvane::cli {

using response_point = tolvane::design::response_point;

// What the chart marks beside the curves.
struct chart_marks {
    std::vector<double> crossovers_hz;  // dashed vertical lines
    struct target {
        double freq_hz, level_db;
    };
    std::vector<target> targets;  // points the total was asked to pass
};

std::string response_svg(const std::vector<response_point> &points, const std::string &title,
                         const std::string &subtitle, const chart_marks &marks = {});

}  // namespace tolvane::cli

#endif
