# Shared by scripts/run and scripts/test. Sourced, not run.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${PAXELLON_JOBS:-$(nproc)}"

# ccache keeps its cache across fresh clones: paths relative to the source tree.
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/paxellon-ccache}"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

configure_and_build() {
    local build_dir="$1" build_type="$2"; shift 2
    cmake -S "$ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "$@" >/dev/null
    cmake --build "$build_dir" -j "$JOBS"
}
