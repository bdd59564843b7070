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
#   host=ffmpeg-ladspa    ffmpeg's ladspa filter, no compensation
#   host=ffmpeg-ladspa-l  the same with latency=1: ffmpeg reads the latency
#                         port and compensates
#   host=ffmpeg-lv2       ffmpeg's lv2 filter (no compensation)
#   host=gst-ladspa       GStreamer's LADSPA element, no compensation
#   host=gst-lv2          GStreamer's LV2 element, no compensation
#                  (both GStreamer pipelines convert back to 16 bits with
#                  audioconvert dithering=none: audioconvert would otherwise
#                  be free to dither, which would be the host's noise)
#   rate=HZ channels=1|2 frames=N seed=N
#   params="LOWF HIGHF LOWG MIDG HIGHG ORDER"  (empty: the plugin's defaults)
#   gains="LOWG MIDG HIGHG"  set only the three gains in the host, so the
#                  host's reading of the other defaults is checked
#   preset=LABEL   lv2file only: load the LV2 preset LABEL (-P) instead of
#                  setting the controls; params are then the preset's values,
#                  for the reference
#   ref="OPTIONS"  reference options when they differ from params (clamping)
#   buffer=N       sox --buffer / lv2file -b
#   shift=N        latency of the plugin's output when not ORDER - 1 (an
#                  order the plugin clamps)
# environment: REFERENCE (command), WAV_TOOL, SOX, LV2FILE, FFMPEG,
# GST_LAUNCH, LADSPA_PLUGIN (path of the module), LADSPA_PATH (its folder),
# LV2_PATH (folder holding tolvane.lv2).
set -eu

work=$1
shift
host=sox rate=44100 channels=2 frames=30011 seed=1 params= gains= preset= ref= buffer= shift=
for arg in "$@"; do
    case $arg in
    host=*) host=${arg#*=} ;;
    rate=*) rate=${arg#*=} ;;
    channels=*) channels=${arg#*=} ;;
    frames=*) frames=${arg#*=} ;;
    seed=*) seed=${arg#*=} ;;
    params=*) params=${arg#*=} ;;
    gains=*) gains=${arg#*=} ;;
    preset=*) preset=${arg#*=} ;;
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
if [ -n "$gains" ]; then
    # shellcheck disable=SC2086
    set -- $gains
    [ -n "$ref" ] || ref="--low-gain $1 --mid-gain $2 --high-gain $3"
fi
# shellcheck disable=SC2086
run $REFERENCE $ref "$in" "$expected"

# The controls in each host's syntax: ffmpeg's ladspa filter numbers the
# input controls c0..c5, its lv2 filter and lv2file use the port symbols,
# GStreamer makes properties of the port names.
ladspa_controls= lv2_controls= gst_ladspa_props= gst_lv2_props=
if [ -n "$params" ]; then
    # shellcheck disable=SC2086
    set -- $params
    ladspa_controls="c0=$1|c1=$2|c2=$3|c3=$4|c4=$5|c5=$6"
    lv2_controls="low_freq=$1|high_freq=$2|low_gain=$3|mid_gain=$4|high_gain=$5|order=$6"
    gst_ladspa_props="low-crossover=$1 high-crossover=$2 low-gain=$3 mid-gain=$4 high-gain=$5 order=$6"
    gst_lv2_props="low-freq=$1 high-freq=$2 low-gain=$3 mid-gain=$4 high-gain=$5 order=$6"
elif [ -n "$gains" ]; then
    # shellcheck disable=SC2086
    set -- $gains
    ladspa_controls="c2=$1|c3=$2|c4=$3"
    lv2_controls="low_gain=$1|mid_gain=$2|high_gain=$3"
    gst_ladspa_props="low-gain=$1 mid-gain=$2 high-gain=$3"
    gst_lv2_props=$gst_ladspa_props
fi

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
    if [ -n "$preset" ]; then
        run "$LV2FILE" $block -P "$preset" -i "$work/in-float.wav" -o "$out" $uri
    else
        run "$LV2FILE" $block -i "$work/in-float.wav" -o "$out" $ports $uri
    fi
    ;;
ffmpeg-ladspa | ffmpeg-ladspa-l)
    filter="ladspa=file=$LADSPA_PLUGIN:plugin=$stereo_label"
    [ -n "$ladspa_controls" ] && filter="$filter:controls=$ladspa_controls"
    if [ "$host" = ffmpeg-ladspa-l ]; then
        filter="$filter:latency=1"
        shift_by=0
    fi
    run "$FFMPEG" -nostdin -hide_banner -loglevel error -i "$in" -af "$filter" -c:a pcm_s16le "$out"
    ;;
ffmpeg-lv2)
    # ffmpeg unescapes the filter graph, then the filter's options: each
    # ':' of the URI takes two backslashes.
    uri='urn\\:tolvane\\:eq\\:stereo'
    [ "$channels" = 2 ] || uri='urn\\:tolvane\\:eq\\:mono'
    filter="lv2=plugin=$uri"
    [ -n "$lv2_controls" ] && filter="$filter:controls=$lv2_controls"
    run "$FFMPEG" -nostdin -hide_banner -loglevel error -i "$in" -af "$filter" -c:a pcm_s16le "$out"
    ;;
gst-ladspa | gst-lv2)
    # The build's registry when the caller gives one (made afresh for the
    # run, read only), else one of our own: the user's could be stale.
    GST_REGISTRY=${GST_REGISTRY:-$work/gst-registry.bin}
    export GST_REGISTRY
    if [ "$host" = gst-ladspa ]; then
        element=ladspa-tolvane-so-$(echo "$stereo_label" | tr _ -)
        props=$gst_ladspa_props
    else
        element=urn-tolvane-eq-stereo
        [ "$channels" = 2 ] || element=urn-tolvane-eq-mono
        props=$gst_lv2_props
    fi
    run "$GST_LAUNCH" -q filesrc location="$in" ! wavparse ! audioconvert ! $element $props \
        ! audioconvert dithering=none ! wavenc ! filesink location="$out"
    ;;
*) echo "host_compare.sh: unknown host $host" >&2; exit 2 ;;
esac

run "$WAV_TOOL" cmp "$out" "$expected" "$shift_by"
