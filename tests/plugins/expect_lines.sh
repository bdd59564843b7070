# Sourced by the host checks. expect_lines WHO OUTPUT reads "COUNT|TEXT"
# lines from standard input and reports each TEXT that OUTPUT does not hold
# exactly COUNT times; it sets status=1 when any is off.
expect_lines() {
    who=$1
    output=$2
    while IFS='|' read -r count text; do
        [ -n "$text" ] || continue
        got=$(printf '%s\n' "$output" | grep -cF -- "$text" || true)
        if [ "$got" != "$count" ]; then
            echo "$who: expected $count x '$text', found $got" >&2
            status=1
        fi
    done
}
