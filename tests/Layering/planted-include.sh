#!/bin/sh
# Plants an include of a higher area into a copy of a lower one and expects
# the layering check to fail on exactly that file; the unplanted copy passes.
# Usage: planted-include.sh <python> <check-layering> <links folder> <source root>
set -u
python=$1
check=$2
links=$3
root=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/paxellon-layering-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
cp -R "$root" "$scratch/Drevan" || exit 1

"$python" "$check" "$links" "$scratch/Drevan" Database > "$scratch/clean.txt" 2>&1 \
    || { echo "the unplanted copy failed:"; cat "$scratch/clean.txt"; exit 1; }

printf '#include "Indexing/IndexCoordinator.h"\n' > "$scratch/Drevan/Database/Planted.cpp"
if "$python" "$check" "$links" "$scratch/Drevan" Database > "$scratch/planted.txt" 2>&1; then
    echo "a planted include of Indexing in Database passed the check"; exit 1
fi
grep -q "Database/Planted.cpp:1: Database includes Indexing" "$scratch/planted.txt" \
    || { echo "the failure did not name the planted include:"; cat "$scratch/planted.txt"; exit 1; }
echo "planted include refused"
