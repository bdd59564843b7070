#!/usr/bin/env bash
# Unpacks the source tarball in a fresh folder and runs the README's build
# and test command there. Nothing outside that folder is read: no git, no
# network, no build tree of the checkout it came from.
# Usage: check_source_tarball.sh TARBALL
set -euo pipefail
tarball=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tar -xzf "$tarball" -C "$scratch"
top=$scratch/$(basename "$tarball" .tar.gz)
[ -f "$top/CMakeLists.txt" ] || { echo "check_source_tarball: no $(basename "$top")/CMakeLists.txt" >&2; exit 1; }
for f in LICENSE CHANGELOG.md README.md; do
    [ -f "$top/$f" ] || { echo "check_source_tarball: no $f in the tarball" >&2; exit 1; }
done
if [ -e "$top/.git" ] || [ -e "$top/build" ]; then
    echo "check_source_tarball: the tarball holds .git or build/" >&2
    exit 1
fi
(cd "$top" && GIT_DIR=/nonexistent cmake --workflow --preset default)
echo "check_source_tarball: $(basename "$tarball") builds and passes its tests"
