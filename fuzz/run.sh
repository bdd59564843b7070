#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, all at once, and
# fails on any finding. New inputs go to a scratch corpus; the seeds in the
# repository are only read. Prints executions and executions per second per
# target.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-60}
scratch="$build/fuzz-run"
rm -rf "$scratch"

# One target; its log and status stay in its scratch folder.
run_target() {
    local name=$1 binary=$2 corpus=$3
    mkdir -p "$scratch/$name/corpus" "$scratch/$name/artifacts"
    local status=0
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/$name/artifacts/" "$scratch/$name/corpus" "$corpus" \
        >"$scratch/$name/log.txt" 2>&1 || status=$?
    echo "$status" >"$scratch/$name/status"
}

names=()
while read -r name binary corpus; do
    [ -n "$name" ] || continue
    names+=("$name")
    run_target "$name" "$binary" "$corpus" &
done <"$build/fuzz-targets.txt"
wait

status=0
for name in "${names[@]}"; do
    log="$scratch/$name/log.txt"
    if [ "$(cat "$scratch/$name/status")" = 0 ]; then
        result=ok
    else
        result=FAILED
        status=1
        tail -n 60 "$log"
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz $name: $result, ${execs:-?} executions, ${rate:-?} exec/s in ${seconds} s"
done
exit $status
