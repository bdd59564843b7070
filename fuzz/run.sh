#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time and fails on any
# finding. New inputs go to a scratch corpus; the seeds in the repository
# are only read. Prints executions and executions per second per target.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-60}
scratch="$build/fuzz-run"
rm -rf "$scratch"
status=0
while read -r name binary corpus; do
    [ -n "$name" ] || continue
    mkdir -p "$scratch/$name/corpus" "$scratch/$name/artifacts"
    log="$scratch/$name/log.txt"
    if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$scratch/$name/artifacts/" "$scratch/$name/corpus" "$corpus" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        status=1
        tail -n 60 "$log"
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "fuzz $name: $result, ${execs:-?} executions, ${rate:-?} exec/s in ${seconds} s"
done <"$build/fuzz-targets.txt"
exit $status
