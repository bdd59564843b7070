#!/bin/sh
# Runs a real plugin host on a generated 16-bit file and checks that its
# output has exactly the samples of the reference command (the command line
# of tolvane-eq, whose output is time-aligned) for the same settings.
#
# usage: host_compare.sh WORKDIR key=value...
#   host=sox       sox's ladspa effect, no latency compensation: the output is
#                  the library's stream, order - 1 samples late
#   host=sox-l     sox ladspa -l: sox reads the latency port and compensates
#   host=sox-r     sox ladspa -r -l with the mono plugin, one per channel
#   host=lv2file   lv2file (no compensation); it gets a float copy of the
#                  input, because libsndfile scales floats by 32767 when it
#                  writes 16 bits and that would be the host's rounding
#   rate=HZ channels=1|2 frames=N seed=N
#   params="LOWF HIGHF LOWG MIDG HIGHG ORDER"  (empty: the plugin's defaults)
#   ref="OPTIONS"  reference options when they differ from params (clamping)
#   buffer=N       sox --buffer / lv2file -b
#   shift=N        latency of the plugin's output when not ORDER - 1 (an
#                  order the plugin clamps)
# environment: REFERENCE (command), WAV_TOOL, SOX, LV2FILE, LADSPA_PLUGIN
# (path of the module), LV2_PATH (folder holding tolvane.lv2).
set -eu

work=$1
shift
host=sox rate=44100 channels=2 frames=30011 seed=1 params= ref= buffer= shift=
for arg in "$@"; do
    case $arg in
    host=*) host=${arg#*=} ;;
    rate=*) rate=${arg#*=} ;;
    channels=*) channels=${arg#*=} ;;
    frames=*) frames=${arg#*=} ;;
    seed=*) seed=${arg#*=} ;;
    params=*) params=${arg#*=} ;;
    ref=*) ref=${arg#*=} ;;
    buffer=*) buffer=${arg#*=} ;;
    shift=*) shift=${arg#*=} ;;
    *) echo "host_compare.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done

run() {
    echo "+ $*"
    "$@"
}

rm -rf "$work"
mkdir -p "$work"
in=$work/in.wav
expected=$work/expected.wav
out=$work/out.wav
run "$WAV_TOOL" gen "$in" "$rate" "$channels" "$frames" "$seed"

order=2
if [ -n "$params" ]; then
    # shellcheck disable=SC2086
    set -- $params
    order=$6
    [ -n "$ref" ] || ref="--low-freq $1 --high-freq $2 --low-gain $3 --mid-gain $4 --high-gain $5 --order $6"
fi
# shellcheck disable=SC2086
run $REFERENCE $ref "$in" "$expected"

stereo_label=tolvane_eq
[ "$channels" = 1 ] && stereo_label=tolvane_eq_mono
sox_buffer=
[ -n "$buffer" ] && sox_buffer="--buffer $buffer"
shift_by=${shift:-$((order - 1))}
# shellcheck disable=SC2086
case $host in
sox) run "$SOX" $sox_buffer -D "$in" "$out" ladspa "$LADSPA_PLUGIN" $stereo_label $params ;;
sox-l)
    run "$SOX" $sox_buffer -D "$in" "$out" ladspa -l "$LADSPA_PLUGIN" $stereo_label $params
    shift_by=0
    ;;
sox-r)
    run "$SOX" $sox_buffer -D "$in" "$out" ladspa -r -l "$LADSPA_PLUGIN" tolvane_eq_mono $params
    shift_by=0
    ;;
lv2file)
    uri=urn:tolvane:eq:stereo
    [ "$channels" = 2 ] || uri=urn:tolvane:eq:mono
    ports=
    if [ -n "$params" ]; then
        set -- $params
        ports="-p low_freq:$1 -p high_freq:$2 -p low_gain:$3 -p mid_gain:$4 -p high_gain:$5 -p order:$6"
    fi
    block=
    [ -n "$buffer" ] && block="-b $buffer"
    run "$WAV_TOOL" float "$in" "$work/in-float.wav"
    run "$LV2FILE" $block -i "$work/in-float.wav" -o "$out" $ports $uri
    ;;
*) echo "host_compare.sh: unknown host $host" >&2; exit 2 ;;
esac

run "$WAV_TOOL" cmp "$out" "$expected" "$shift_by"
