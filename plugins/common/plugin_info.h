// Who makes the plugins, in both standards, and the LADSPA IDs the LV2
// plugins replace. The LADSPA descriptors use these directly and CMake
// reads this file to write the LV2 description, so keep to one
// "constexpr <type> k<Name> = <value>;" per line.
#ifndef TOLVANE_PLUGINS_PLUGIN_INFO_H
#define TOLVANE_PLUGINS_PLUGIN_INFO_H

namespace tolvane::plugin {

// Hosts key saved settings on these IDs, so they never change. They are not
// registered with ladspa.org yet.
constexpr unsigned long kLadspaStereoId = 7380;
constexpr unsigned long kLadspaMonoId = 7381;

// The same creator in both standards, so hosts that group by maker list one.
constexpr const char *kVendor = "tolvane developers";

// The same names in both standards: Ardour hides a LADSPA plugin that an
// LV2 one replaces only when name and maker match.
constexpr const char *kStereoName = "Tolvane three-band EQ (stereo)";
constexpr const char *kMonoName = "Tolvane three-band EQ (mono)";

}  // namespace tolvane::plugin

#endif
