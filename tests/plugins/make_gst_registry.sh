#!/bin/sh
# Writes a fresh GStreamer registry for the build's plugin tests, which then
# only read it (LADSPA_PATH and LV2_PATH set by the caller).
# usage: make_gst_registry.sh GST_INSPECT REGISTRY
set -eu
mkdir -p "$(dirname "$2")"
rm -f "$2"
GST_REGISTRY=$2 "$1" > /dev/null
test -s "$2"
