#!/bin/sh
# Every install rule names its component (runtime, design, dev, tools,
# ladspa, lv2, python): the packages are made per component, so a file of the
# default component would be left out of the Windows zip and land in a stray
# Debian package. Likewise every component of a Debian build needs its
# package named, or CPack makes a tolvane-<component> package without a
# description, copyright or changelog.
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
for component in runtime design dev; do
    rm -rf "$scratch"
    cmake --install "$build" --component $component --prefix "$scratch" > /dev/null
    [ -n "$(find "$scratch" ! -type d)" ] || { echo "check_components: component $component is empty" >&2; exit 1; }
done
config=$build/CPackConfig.cmake
if grep -q '^set(CPACK_GENERATOR "DEB")' "$config"; then
    components=$(sed -n 's/^set(CPACK_COMPONENTS_ALL "\(.*\)")$/\1/p' "$config" | tr ';' ' ')
    [ -n "$components" ] || { echo "check_components: $config lists no components" >&2; exit 1; }
    for component in $components; do
        upper=$(echo "$component" | tr '[:lower:]' '[:upper:]')
        grep -q "^set(CPACK_DEBIAN_${upper}_PACKAGE_NAME \"[a-z0-9][a-z0-9.+-]*\")" "$config" ||
            { echo "check_components: component $component has no Debian package name" >&2; exit 1; }
    done
    echo "every component has a Debian package: $components"
fi
echo "every installed file belongs to a component"
