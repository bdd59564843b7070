#!/bin/sh
# A +12 dB change of every gain, sent to the plugin by ffmpeg while a 1 kHz
# sine plays, must not click: no output sample may move from the one before
# by more than the louder sine moves on its own, plus 10 % and 8 steps. Made
# in one step, the change would move the output by about five times that.
# usage: host_ramp.sh WORKDIR ladspa|lv2 CHANNELS
# environment: WAV_TOOL, FFMPEG, LADSPA_PLUGIN, LV2_PATH
set -eu
work=$1 standard=$2 channels=$3
rm -rf "$work"
mkdir -p "$work"
in=$work/sine.wav
out=$work/out.wav
run() {
    echo "+ $*"
    "$@"
}
# 0.2 s at 48 kHz; ffmpeg hands the filter 1024-frame blocks and sends the
# command with the block at 0.1 s (frame 5120, near a peak of the sine).
run "$WAV_TOOL" sine "$in" 48000 "$channels" 9600 1000 6000
if [ "$standard" = ladspa ]; then
    label=tolvane_eq
    [ "$channels" = 2 ] || label=tolvane_eq_mono
    commands='0.1 ladspa@eq c2 12, ladspa@eq c3 12, ladspa@eq c4 12'
    filter="ladspa@eq=file=$LADSPA_PLUGIN:plugin=$label:latency=1"
else
    uri='urn\\:tolvane\\:eq\\:stereo'
    [ "$channels" = 2 ] || uri='urn\\:tolvane\\:eq\\:mono'
    commands='0.1 lv2@eq low_gain 12, lv2@eq mid_gain 12, lv2@eq high_gain 12'
    filter="lv2@eq=plugin=$uri"
fi
run "$FFMPEG" -nostdin -hide_banner -loglevel error -i "$in" -af "asendcmd=c='$commands',$filter" \
    -c:a pcm_s16le "$out"
# Before frame 5000 the sine is at its old level; from 7000 on at its new.
run "$WAV_TOOL" smooth "$out" 5000 7000
