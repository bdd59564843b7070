#!/bin/sh
# lilv must read the bundle without a warning or an error, and find both
# plugins with their author, ranges, the order enumeration, the latency and
# bypass ports, the inline display and the stereo port groups, and list
# each of the given presets once per plugin.
# usage: check_lv2info.sh LV2INFO [PRESET_LABEL...]   (LV2_PATH set by the
# caller)
set -eu
lv2info=$1
shift
. "$(dirname "$0")/expect_lines.sh"
status=0
for uri in urn:tolvane:eq:stereo urn:tolvane:eq:mono; do
    err=$("$lv2info" "$uri" 2>&1 >/dev/null) || { echo "lv2info $uri failed: $err" >&2; exit 1; }
    out=$("$lv2info" "$uri" 2>/dev/null)
    printf '%s\n' "$out"
    if [ -n "$err" ]; then
        echo "check_lv2info: lv2info printed on stderr:" >&2
        printf '%s\n' "$err" >&2
        status=1
    fi
    if printf '%s\n' "$out" | grep -qiE 'warn|error'; then
        echo "check_lv2info: lv2info reports a problem" >&2
        status=1
    fi
    expect_lines "check_lv2info: $uri" "$out" <<'LINES'
1|Class:             Equaliser Plugin
1|Has latency:       yes, reported by port 6
1|Author:            tolvane developers
1|http://lv2plug.in/ns/lv2core#hardRTCapable
1|http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw
1|Extension Data:    http://harrisonconsoles.com/lv2/inlinedisplay#interface
1|Designation: http://lv2plug.in/ns/lv2core#enabled
1|Default:     880.000000
1|Default:     5000.000000
3|Minimum:     -24.000000
4|Maximum:     24.000000
1|Minimum:     40.000000
1|Maximum:     20000.000000
1|Default:     2.000000
1|1 = "1 stage"
1|4 = "4 stages"
1|http://lv2plug.in/ns/lv2core#reportsLatency
1|http://lv2plug.in/ns/lv2core#enumeration
1|Designation: http://lv2plug.in/ns/lv2core#latency
LINES
    # The stereo ports form one input and one output group, left and right.
    groups=0
    [ "$uri" = urn:tolvane:eq:mono ] || groups=2
    expect_lines "check_lv2info: $uri" "$out" <<LINES
$groups|Group:       $uri:in
$groups|Group:       $uri:out
$groups|Designation: http://lv2plug.in/ns/ext/port-groups#left
$groups|Designation: http://lv2plug.in/ns/ext/port-groups#right
LINES
    presets=$(for label in "$@"; do printf '1|\t         %s\n' "$label"; done)
    expect_lines "check_lv2info: $uri presets" "$out" <<LINES
$presets
LINES
done
exit $status
