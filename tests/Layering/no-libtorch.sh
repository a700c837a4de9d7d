#!/bin/sh
# Usage: no-libtorch.sh MODULE PROGRAM...
# libtorch registers its operators when it is loaded, which costs seconds: only
# the module loaded with the first models may link it, no program.
set -eu
module=$1
shift
if ! readelf -d "$module" | grep -q 'NEEDED.*libtorch'; then
    echo "$module does not list libtorch among its libraries:"
    readelf -d "$module"
    exit 1
fi
for program in "$@"; do
    needed=$(readelf -d "$program" | grep NEEDED) || { echo "no libraries listed for $program"; exit 1; }
    if printf '%s\n' "$needed" | grep libtorch; then
        echo "$program links libtorch, above"
        exit 1
    fi
done
