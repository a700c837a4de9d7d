#!/usr/bin/env bash
# Builds (unless built already) the kit's libFuzzer targets with clang (ASan and UBSan) and runs each
# for a fixed number of seconds: 2 in the suite, PAXELLON_FUZZ_SECONDS for a
# longer run. Any crash, sanitizer report, leak, allocation over the limit or
# broken round trip fails the run.
# Usage: [PAXELLON_FUZZ_SECONDS=<seconds per target>] run-fuzz.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$1"
seconds="${PAXELLON_FUZZ_SECONDS:-2}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "PAXELLON_FUZZ_SECONDS must be a whole number of seconds, not '$seconds'" >&2
  exit 2
fi
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # A fresh clone in another folder still hits the cache, as the main build does.
  export CCACHE_BASEDIR="$(cd "$here/../../.." && pwd)" CCACHE_NOHASHDIR=true
fi
# The main build configures and builds the folder as one of its steps; on its
# own the script makes it, and an up-to-date folder builds nothing.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "${PAXELLON_JOBS:-2}"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/paxellon-fuzz-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
for target in frame body metaNumber pageContract binaryBodies transportFramerDecode pairingLinkRead relayTokenVerify \
    noiseFirstMessageIK noiseFirstMessageXXpsk2 vaultEnvelopeRead; do
  corpus="$scratch/$target"
  mkdir -p "$corpus"
  echo "== $target: $seconds s"
  KIT_FUZZ_CORPUS="$corpus" "$build/fuzz_$target" -max_total_time="$seconds" -max_len=70000 \
    -rss_limit_mb=2048 -malloc_limit_mb=16 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$corpus" 2>&1 | tail -n 25
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "fuzz target $target failed ($status)"
    for crash in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/oom-* "$scratch"/timeout-*; do
      [ -e "$crash" ] && { echo "input $crash:"; od -c "$crash" | head -20; }
    done
    exit 1
  fi
done
