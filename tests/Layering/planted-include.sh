#!/bin/sh
# Plants an include of a higher area into a copy of a lower one, then a link
# to a higher area into a copy of the link lists, and expects the layering
# check to fail on exactly that; the unplanted copy passes.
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

# A lower area that links a higher one fails even with no include across.
rm -f "$scratch/Drevan/Database/Planted.cpp"
mkdir -p "$scratch/links" && cp "$links"/* "$scratch/links/" || exit 1
echo Indexing >> "$scratch/links/Database.links"
if "$python" "$check" "$scratch/links" "$scratch/Drevan" Database > "$scratch/linked.txt" 2>&1; then
    echo "a planted link from Database to Indexing passed the check"; exit 1
fi
grep -q "Database links Indexing, which comes after it" "$scratch/linked.txt" \
    || { echo "the failure did not name the planted link:"; cat "$scratch/linked.txt"; exit 1; }
echo "planted link refused"

# The store's concern headers are its own: another area may not include one,
# and one concern's sources may not include another concern's header.
cp "$links"/* "$scratch/links/" || exit 1
printf '#include "Store/LibrarySearch.h"\n' > "$scratch/Drevan/Browse/Planted.cpp"
if "$python" "$check" "$scratch/links" "$scratch/Drevan" Database > "$scratch/concern.txt" 2>&1; then
    echo "a planted include of a store concern in Browse passed the check"; exit 1
fi
grep -q "Browse/Planted.cpp:1: Browse includes the store's private header LibrarySearch.h" "$scratch/concern.txt" \
    || { echo "the failure did not name the planted concern include:"; cat "$scratch/concern.txt"; exit 1; }
rm -f "$scratch/Drevan/Browse/Planted.cpp"
printf '#include "Store/StoreContext.h"\n' > "$scratch/Drevan/Store/PlantedConcern.h"
printf '#include "Store/PlantedConcern.h"\n#include "Store/LibrarySearch.h"\n' \
    > "$scratch/Drevan/Store/PlantedConcernReads.cpp"
if "$python" "$check" "$scratch/links" "$scratch/Drevan" Database > "$scratch/across.txt" 2>&1; then
    echo "a concern including another concern's header passed the check"; exit 1
fi
grep -q "Store/PlantedConcernReads.cpp:2: concern PlantedConcern includes LibrarySearch.h" "$scratch/across.txt" \
    || { echo "the failure did not name the include across concerns:"; cat "$scratch/across.txt"; exit 1; }
if grep -q "PlantedConcernReads.cpp:1" "$scratch/across.txt"; then
    echo "a concern's own header was refused:"; cat "$scratch/across.txt"; exit 1
fi
echo "planted concern includes refused"

# Each of the store's concerns is known as one: a source named after it that
# includes another concern's header is refused.
rm -f "$scratch/Drevan/Store/PlantedConcern.h" "$scratch/Drevan/Store/PlantedConcernReads.cpp"
for concern in LibraryActivity LibraryArchives LibraryBackgroundWork LibraryIndexing LibraryOriginals LibrarySearch; do
    other=LibrarySearch
    [ "$concern" = LibrarySearch ] && other=LibraryActivity
    printf '#include "Store/%s.h"\n' "$other" > "$scratch/Drevan/Store/${concern}Planted.cpp"
    if "$python" "$check" "$scratch/links" "$scratch/Drevan" Database > "$scratch/real.txt" 2>&1; then
        echo "concern $concern including $other.h passed the check"; exit 1
    fi
    grep -q "Store/${concern}Planted.cpp:1: concern $concern includes $other.h" "$scratch/real.txt" \
        || { echo "the failure did not name $concern's include:"; cat "$scratch/real.txt"; exit 1; }
    rm -f "$scratch/Drevan/Store/${concern}Planted.cpp"
done
echo "every concern's includes across refused"
