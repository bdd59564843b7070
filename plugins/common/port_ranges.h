// Ranges and defaults of the plugin controls. The LADSPA descriptors use
// them directly and CMake reads this file to write the LV2 description, so
// keep to one "constexpr <type> k<Name> = <number>;" per line.
#ifndef TOLVANE_PLUGINS_PORT_RANGES_H
#define TOLVANE_PLUGINS_PORT_RANGES_H

namespace tolvane::plugin {

// The crossover bounds are chosen so that the geometric middle of each range
// is its default (sqrt(40 x 19360) = 880, sqrt(1250 x 20000) = 5000), the
// only way LADSPA can state those defaults exactly.
constexpr double kLowFreqMin = 40.0;
constexpr double kLowFreqMax = 19360.0;
constexpr double kLowFreqDefault = 880.0;
constexpr double kHighFreqMin = 1250.0;
constexpr double kHighFreqMax = 20000.0;
constexpr double kHighFreqDefault = 5000.0;
constexpr double kGainMin = -24.0;
constexpr double kGainMax = 24.0;
constexpr double kGainDefault = 0.0;
// The order's default is the geometric middle of its range too (sqrt(1 x 4)
// = 2): hosts that truncate an integer default and hosts that round it
// both arrive at 2.
constexpr int kOrderMin = 1;
constexpr int kOrderMax = 4;
constexpr int kOrderDefault = 2;

static_assert(kLowFreqMin * kLowFreqMax == kLowFreqDefault * kLowFreqDefault, "low crossover default");
static_assert(kHighFreqMin * kHighFreqMax == kHighFreqDefault * kHighFreqDefault, "high crossover default");
static_assert(kOrderMin * kOrderMax == kOrderDefault * kOrderDefault, "order default");

}  // namespace tolvane::plugin

#endif
