// The record values for a run's settings, and the settings as messages
// describe them.
#ifndef TOLVANE_EQ_RECORD_H
#define TOLVANE_EQ_RECORD_H

#include <optional>
#include <string>

#include "design.h"
#include "levels.h"

namespace tolvane::cli {

// The gains as given, or (`total_levels`) solved so that the total
// response has the given levels at the band centres.
struct record_choice {
    tolvane::design::record_params params;
    std::optional<tolvane::design::solved_levels> solved;
    std::string warning;  // when the levels cannot all be reached (without "warning: ")
};

record_choice choose_record(const tolvane::design::settings &s, bool total_levels, int rate);

// "48000 Hz, order 2, crossovers 880 Hz / 5000 Hz, low +3.0 dB, ...".
std::string settings_text(const tolvane::design::settings &s, bool total_levels, int rate);

}  // namespace tolvane::cli

#endif
