#!/bin/sh
# GStreamer must register all four elements as audio filters, the stereo
# ones with one two-channel sink and source pad (LV2 port groups, LADSPA
# port pairs), and show the order default as 2 in both wrappers.
# usage: check_gst_inspect.sh GST_INSPECT WORKDIR
#   (LADSPA_PATH and LV2_PATH set by the caller; the registry is private to
#   WORKDIR so a stale one cannot hide a change)
set -eu
. "$(dirname "$0")/expect_lines.sh"
inspect=$1
mkdir -p "$2"
GST_REGISTRY=$2/registry.bin
export GST_REGISTRY
rm -f "$GST_REGISTRY"
status=0
for element in urn-tolvane-eq-stereo urn-tolvane-eq-mono ladspa-tolvane-so-tolvane-eq \
    ladspa-tolvane-so-tolvane-eq-mono; do
    out=$("$inspect" "$element" 2>&1) || {
        printf '%s\n' "$out" >&2
        echo "check_gst_inspect: GStreamer did not register $element" >&2
        status=1
        continue
    }
    printf '%s\n' "$out"
    channels=1
    case $element in *-mono) ;; *) channels=2 ;; esac
    order=$(printf '%s\n' "$out" | grep -A2 '^  order ' | tail -n 1)
    case $order in
    *"Default: 2"*) ;;
    *) echo "check_gst_inspect: $element: order default is not 2: $order" >&2; status=1 ;;
    esac
    expect_lines "check_gst_inspect: $element" "$out" <<LINES
2|channels: $channels
1|SINK template: 'sink'
1|SRC template: 'src'
LINES
done
exit $status
