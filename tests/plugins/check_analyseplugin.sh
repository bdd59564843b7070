#!/bin/sh
# analyseplugin (ladspa-sdk) must list both plugins of the module with the
# expected labels, ports, ranges and defaults.
# usage: check_analyseplugin.sh ANALYSEPLUGIN MODULE
set -eu
. "$(dirname "$0")/expect_lines.sh"
out=$("$1" "$2")
printf '%s\n' "$out"
status=0
# Each line below must appear the given number of times (once per plugin for
# the controls).
expect_lines check_analyseplugin "$out" <<'LINES'
1|Plugin Label: "tolvane_eq"
1|Plugin Label: "tolvane_eq_mono"
1|Plugin Name: "Tolvane three-band EQ (stereo)"
1|Plugin Name: "Tolvane three-band EQ (mono)"
2|Maker: "tolvane developers"
2|Must Run Real-Time: No
2|Environment: Normal or Hard Real-Time
2|Has activate() Function: Yes
2|"Low crossover (Hz)" input, control, 40 to 19360, default 880, logarithmic
2|"High crossover (Hz)" input, control, 1250 to 20000, default 5000, logarithmic
2|"Low gain (dB)" input, control, -24 to 24, default 0
2|"Mid gain (dB)" input, control, -24 to 24, default 0
2|"High gain (dB)" input, control, -24 to 24, default 0
2|"Order (stages, 1-4)" input, control, 0 to 4, default 2, integer
2|"latency" output, control, 0 to 3, default 0, integer
2|"Headroom (dB)" input, control, 0 to 24, default 0
2|"clip" output, control, toggled, default 0
1|"Input L" input, audio
1|"Input R" input, audio
1|"Output L" output, audio
1|"Output R" output, audio
1|"Input" input, audio
1|"Output" output, audio
LINES
exit $status
