// A small SVG chart of a measured response: log-frequency axis, dB axis,
// one labelled line per band and one for the total.
#ifndef TOLVANE_EQ_CHART_H
#define TOLVANE_EQ_CHART_H

#include <string>
#include <vector>

#include "response.h"

namespace tolvane::cli {

std::string response_svg(const std::vector<response_point> &points, const std::string &title,
                         const std::string &subtitle);

}  // namespace tolvane::cli

#endif
