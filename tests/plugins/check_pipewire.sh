#!/bin/sh
# The shipped PipeWire drop-in (examples/pipewire) in a private PipeWire:
# its own XDG_RUNTIME_DIR and configuration folder, a session D-Bus,
# pipewire, wireplumber and a null sink as the only output. With the
# "tolvane equalizer" sink made the default, a fixture plays with pw-play
# (no target), pw-record records the
# null sink, which gets the filter's output, and every recorded sample must
# be the library's for the settings pw-cli set-param gave the running
# filter (allowing its frame of latency; pw-play leaves out the last partial
# quantum of its input, so the expected output is made from the whole
# quanta).
# usage: check_pipewire.sh WORKDIR DROP_IN   (environment: REFERENCE,
# WAV_TOOL, SOX, PYTHON, LV2_PATH with the plugin bundle on it)
# Exits 77 (skipped) where PipeWire is not installed.
set -eu
work=$1 drop_in=$2
for program in pipewire wireplumber pw-play pw-record pw-cli wpctl dbus-daemon; do
    command -v "$program" > /dev/null 2>&1 || {
        echo "check_pipewire: $program is not installed (Debian: pipewire pipewire-bin wireplumber dbus); skipped"
        exit 77
    }
done
rm -rf "$work"
mkdir -p "$work/run" "$work/config/pipewire/pipewire.conf.d"
chmod 700 "$work/run"
XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_STATE_HOME
unset PIPEWIRE_REMOTE PULSE_SERVER DISPLAY WAYLAND_DISPLAY
DBUS_SESSION_BUS_ADDRESS=unix:path=$work/run/bus
export DBUS_SESSION_BUS_ADDRESS

pids=
cleanup() {
    for pid in $pids; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
}
trap cleanup EXIT INT TERM

cp "$drop_in" "$work/config/pipewire/pipewire.conf.d/"
# One clock rate, and the only output: a null sink that keeps floats as
# they come.
cat > "$work/config/pipewire/pipewire.conf.d/00-test-null-sink.conf" << 'CONF'
context.properties = {
    default.clock.rate         = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum      = 1024
}
context.objects = [
    {   factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "test_null_sink"
            node.description = "test null sink"
            media.class      = Audio/Sink
            audio.format     = F32
            audio.rate       = 48000
            audio.channels   = 2
            audio.position   = [ FL FR ]
            priority.session = 2000
        }
    }
]
CONF

dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile > "$work/dbus.log" 2>&1 &
pids="$pids $!"
# waits up to 10 s for a command to succeed
wait_for() {
    tries=0
    until "$@" > /dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || return 1
        sleep 0.1
    done
}
wait_for test -S "$work/run/bus" || { cat "$work/dbus.log" >&2; echo "check_pipewire: no session bus" >&2; exit 1; }
pipewire > "$work/pipewire.log" 2>&1 &
pids="$pids $!"
wait_for pw-cli info 0 || { cat "$work/pipewire.log" >&2; echo "check_pipewire: pipewire did not start" >&2; exit 1; }
wireplumber > "$work/wireplumber.log" 2>&1 &
pids="$pids $!"
node_exists() { pw-cli ls Node | grep -q "node.name = \"$1\""; }
for node in test_null_sink tolvane_equalizer tolvane_equalizer.output; do
    wait_for node_exists "$node" || {
        cat "$work/pipewire.log" >&2
        echo "check_pipewire: no node $node" >&2
        exit 1
    }
done
echo "pipewire and wireplumber run; the drop-in made the nodes tolvane_equalizer and tolvane_equalizer.output"

# The equalizer as the default output, and live control, as
# docs/desktop.md gives them; the first run of the fixture
# then has the new settings in full.
wpctl set-default "$(pw-cli info tolvane_equalizer | sed -n 's/^\s*id: //p')"
pw-cli set-param tolvane_equalizer Props '{ params = [ "eq:low_gain" 6.0 "eq:mid_gain" -3.0 ] }' \
    > "$work/set-param.log" 2>&1 || { cat "$work/set-param.log" >&2; exit 1; }
pw-cli enum-params tolvane_equalizer Props > "$work/props.log" 2>&1
grep -A1 '"eq:low_gain"' "$work/props.log" | grep -q 'Float 6' ||
    { cat "$work/props.log" >&2; echo "check_pipewire: set-param did not set eq:low_gain" >&2; exit 1; }

frames=48000 quantum=1024
"$WAV_TOOL" gen "$work/in.wav" 48000 2 $frames 7
# What the filter gets: pw-play plays whole quanta only, and silence
# follows, through which the equalizer rings out.
"$SOX" "$work/in.wav" "$work/played.wav" trim 0 $((frames - frames % quantum))s pad 0 4096s
$REFERENCE -q --low-gain 6 --mid-gain -3 "$work/played.wav" "$work/expected.wav"
pw-record --target test_null_sink --rate 48000 --channels 2 --format f32 "$work/recorded.wav" \
    > "$work/pw-record.log" 2>&1 &
record=$!
pids="$pids $record"
sleep 0.5
pw-play "$work/in.wav"
sleep 0.5
kill -INT "$record"
wait "$record" || true
"$PYTHON" "$(dirname "$0")/compare_recording.py" "$work/recorded.wav" "$work/expected.wav"
