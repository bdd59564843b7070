// Ranges and defaults of the plugin controls. The LADSPA descriptors use
// them directly and CMake reads this file to write the LV2 description, so
// keep to one "constexpr <type> k<Name> = <number>;" per line.
#ifndef TOLVANE_PLUGINS_PORT_RANGES_H
#define TOLVANE_PLUGINS_PORT_RANGES_H

namespace tolvane::plugin {

// The crossover bounds are chosen so that the geometric middle of each range
// is its default (sqrt(40 x 19360) = 880, sqrt(1250 x 20000) = 5000), the
// only way LADSPA can state those defaults. Hosts that ignore the
// logarithmic hint (Ardour) take the arithmetic middle, 9700 and 10625 Hz:
// the two middles of a range differ unless it is a single point, and the
// fixed LADSPA defaults (0, 1, 100, 440) are none of 880 and 5000. Those
// hosts get the right defaults from the LV2 plugins, which replace these.
constexpr double kLowFreqMin = 40.0;
constexpr double kLowFreqMax = 19360.0;
constexpr double kLowFreqDefault = 880.0;
constexpr double kHighFreqMin = 1250.0;
constexpr double kHighFreqMax = 20000.0;
constexpr double kHighFreqDefault = 5000.0;
// LV2 states its defaults as numbers, so its high crossover takes the range
// a mixer expects, down into the low mids (a 200 ... 600 Hz mid band). It
// holds the LADSPA range, so a session saved with either keeps its values,
// and the plugins clamp to it in both standards.
constexpr double kLv2HighFreqMin = 100.0;
constexpr double kGainMin = -24.0;
constexpr double kGainMax = 24.0;
constexpr double kGainDefault = 0.0;
constexpr double kHeadroomMin = 0.0;
constexpr double kHeadroomMax = 24.0;
constexpr double kHeadroomDefault = 0.0;
constexpr int kOrderMin = 1;
constexpr int kOrderMax = 4;
constexpr int kOrderDefault = 2;
// LADSPA states a default only as a point of the range, and hosts read the
// middle of 1 ... 4 as 2 (geometric), 2.5 (arithmetic: Ardour), then round
// or truncate it. The LADSPA order port therefore runs from 0, which the
// plugin takes as 1: the middle of 0 ... 4 is 2 in every reading.
constexpr int kLadspaOrderMin = 0;

static_assert(kLowFreqMin * kLowFreqMax == kLowFreqDefault * kLowFreqDefault, "low crossover default");
static_assert(kHighFreqMin * kHighFreqMax == kHighFreqDefault * kHighFreqDefault, "high crossover default");
static_assert(kLadspaOrderMin + kOrderMax == 2 * kOrderDefault, "LADSPA order default");

}  // namespace tolvane::plugin

#endif
