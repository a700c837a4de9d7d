#!/bin/sh
# Runs the test gate over a small CTest tree of its own: a test that fails once
# and then passes is listed with its first failure and the run passes; a test
# that fails every time fails the run; a tree where all pass lists nothing.
# Usage: rerun-gate.sh <python> <ctest-gate>
set -u
python=$1
gate=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/paxellon-gate-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

# A test tree CTest reads as it is: no configuring needed.
tree() {
    mkdir -p "$scratch/$1"
    cat > "$scratch/$1/CTestTestfile.cmake"
}

tree flaky <<TREE
add_test(Steady.Passes sh -c "exit 0")
add_test(Flaky.FailsOnce sh -c "if [ -e '$scratch/flaky/once' ]; then exit 0; fi; touch '$scratch/flaky/once'; echo 'Expected: ready, actual: still loading'; exit 1")
TREE
tree broken <<TREE
add_test(Steady.Passes sh -c "exit 0")
add_test(Broken.FailsAlways sh -c "echo 'Failure: always broken'; exit 1")
add_test(Flaky.FailsOnce sh -c "if [ -e '$scratch/broken/once' ]; then exit 0; fi; touch '$scratch/broken/once'; exit 1")
TREE
tree green <<TREE
add_test(Steady.Passes sh -c "exit 0")
add_test(Steady.AlsoPasses sh -c "exit 0")
TREE

fail() { echo "$1"; cat "$2"; exit 1; }

"$python" "$gate" "$scratch/flaky" --output-on-failure -j 2 > "$scratch/flaky.txt" 2>&1 \
    || fail "a test that passed on its rerun failed the run:" "$scratch/flaky.txt"
grep -q "^Passed only when run again alone" "$scratch/flaky.txt" \
    || fail "the rerun's list is missing:" "$scratch/flaky.txt"
sed -n '/^Passed only when run again alone/,$p' "$scratch/flaky.txt" > "$scratch/flaky-list.txt"
grep -q "Flaky.FailsOnce (first run: Failed)" "$scratch/flaky-list.txt" \
    || fail "the flaky test is not listed:" "$scratch/flaky.txt"
grep -q "Expected: ready, actual: still loading" "$scratch/flaky-list.txt" \
    || fail "the list does not give the first failure's message:" "$scratch/flaky.txt"
grep -q "Steady.Passes" "$scratch/flaky-list.txt" \
    && fail "a test that passed at once is listed:" "$scratch/flaky.txt"

if "$python" "$gate" "$scratch/broken" --output-on-failure -j 2 > "$scratch/broken.txt" 2>&1; then
    fail "a test that failed twice passed the run:" "$scratch/broken.txt"
fi
sed -n '/^Failed again when run alone/,$p' "$scratch/broken.txt" | grep -q "Broken.FailsAlways" \
    || fail "the test that failed twice is not named:" "$scratch/broken.txt"
sed -n '/^Failed again when run alone/,$p' "$scratch/broken.txt" | grep -q "Flaky.FailsOnce" \
    && fail "the test that passed on its rerun is named as failing:" "$scratch/broken.txt"

"$python" "$gate" "$scratch/green" -j 2 > "$scratch/green.txt" 2>&1 \
    || fail "a green tree failed the run:" "$scratch/green.txt"
grep -q "run again" "$scratch/green.txt" && fail "a green tree reran something:" "$scratch/green.txt"

# A selection that matches nothing is CTest's own failure, not a pass.
if "$python" "$gate" "$scratch/green" -R NoSuchTest --no-tests=error > "$scratch/none.txt" 2>&1; then
    fail "a run of no tests passed:" "$scratch/none.txt"
fi
echo "the gate reruns failures alone and lists those that passed only then"
