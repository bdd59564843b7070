#!/usr/bin/env bash
# Checks the API reference in HTML_DIR: every public function has its own
# entry naming each parameter and stating its result, errors, threads and
# ownership, and (when VERSION is given) the pages are of that version.
# Usage: check_api_reference.sh HTML_DIR [VERSION]
set -euo pipefail
html=$1
version=${2:-}
fail() { echo "check_api_reference: $*" >&2; exit 1; }
[ -f "$html/index.html" ] || fail "$html has no index.html"
if [ -n "$version" ]; then
    grep -qF "<span id=\"projectnumber\">&#160;$version</span>" "$html/index.html" ||
        fail "$html/index.html is not version $version"
fi

# function|result|parameters
entries='
writebuff|yes|buffer frames channels left right order
reset|yes|left right
tolvane_design|yes|rate_hz low_freq_hz high_freq_hz low_gain_db mid_gain_db high_gain_db order out
tolvane_design_message|yes|status
tolvane_design_apply|no|params record
tolvane_design_coefficient|yes|freq_hz rate_hz order
tolvane_design_scaled_coefficient|yes|freq_hz rate_hz order
tolvane_design_scaled_gain|yes|db
tolvane_design_version|yes|
'
checked=0
while IFS='|' read -r name result params; do
    [ -n "$name" ] || continue
    title="</span>$name()</h2>"
    mapfile -t pages < <(grep -lF "$title" "$html"/*.html)
    [ ${#pages[@]} = 1 ] || fail "$name() has ${#pages[@]} entries, not 1"
    # The entry runs from its title to the next title or the page's end.
    entry=$(awk -v title="$title" '
        index($0, title) { inside = 1; next }
        inside && (/<h2 class="memtitle">/ || /<!-- contents -->/) { exit }
        inside' "${pages[0]}")
    for param in $params; do
        grep -qF "<td class=\"paramname\">$param</td>" <<< "$entry" ||
            fail "$name() in $(basename "${pages[0]}") does not describe parameter $param"
    done
    sections="Errors Threads Ownership"
    [ "$result" = no ] || sections="Returns $sections"
    for section in $sections; do
        grep -qF "<dt>$section</dt>" <<< "$entry" ||
            fail "$name() in $(basename "${pages[0]}") has no $section section"
    done
    checked=$((checked + 1))
done <<< "$entries"
echo "check_api_reference: $checked functions in $html"
