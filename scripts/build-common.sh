# Shared by scripts/run and scripts/test. Sourced, not run.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${PAXELLON_JOBS:-$(nproc)}"

# One build serves both commands: what the tests check is what a user runs, and
# running the tests after starting the application rebuilds nothing.
# RelWithDebInfo: optimised (-O2) for the application's speed, with debug
# information so that a backtrace in a crash log names functions and lines.
BUILD_DIR="${PAXELLON_BUILD_DIR:-$ROOT/build}"
BUILD_TYPE=RelWithDebInfo

# ccache keeps its cache across fresh clones: paths relative to the source tree.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/paxellon-ccache}"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

# Configures (once; later runs keep the cache) and builds the given targets, or
# everything (the application, the tests and the benchmarks) when none is given.
# Both scripts configure alike, so the objects one builds serve the other.
configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
        -DPAXELLON_BUILD_TESTS=ON -DPAXELLON_BUILD_BENCH=ON >/dev/null
    local targets=()
    for target in "$@"; do targets+=(--target "$target"); done
    cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"
}

# How many build steps the given target takes from scratch.
build_steps() {
    ninja -C "$BUILD_DIR" -t commands "$1" 2>/dev/null | wc -l
}
