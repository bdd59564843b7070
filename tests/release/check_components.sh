#!/bin/sh
# Every install rule names its component (runtime, dev, tools, plugins):
# the packages are made per component, so a file of the default component
# would be left out of the Windows zip and land in a stray Debian package.
# Usage: check_components.sh BUILD_DIR SCRATCH_DIR
set -eu
build=$1 scratch=$2
rm -rf "$scratch"
cmake --install "$build" --component Unspecified --prefix "$scratch" > /dev/null
stray=$(find "$scratch" ! -type d 2>/dev/null || true)
if [ -n "$stray" ]; then
    echo "check_components: installed without a component:" >&2
    echo "$stray" >&2
    exit 1
fi
for component in runtime dev; do
    rm -rf "$scratch"
    cmake --install "$build" --component $component --prefix "$scratch" > /dev/null
    [ -n "$(find "$scratch" ! -type d)" ] || { echo "check_components: component $component is empty" >&2; exit 1; }
done
echo "every installed file belongs to a component"
