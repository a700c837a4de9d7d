#!/bin/sh
# Runs client.mjs with the pinned MCP SDK. The packages are installed with
# `npm ci` (integrity-checked against package-lock.json, no install scripts) into
# the build folder and kept there until the lock file changes.
# Usage: run.sh <this folder> <work folder in the build tree> <paxellon-mcp>
# Exit status 77 tells CTest to skip: no node or npm, or the registry is unreachable.
set -u
source_dir=$1
work_dir=$2
binary=$3

if ! command -v node >/dev/null 2>&1; then echo "node is not installed; skipping"; exit 77; fi
if ! command -v npm >/dev/null 2>&1; then echo "npm is not installed; skipping"; exit 77; fi

mkdir -p "$work_dir" || exit 1
stamp="$work_dir/node_modules/.paxellon-lock.json"
if ! cmp -s "$source_dir/package-lock.json" "$stamp"; then
    cp "$source_dir/package.json" "$source_dir/package-lock.json" "$work_dir/" || exit 1
    if ! (cd "$work_dir" && npm ci --ignore-scripts --no-audit --no-fund --prefer-offline \
            --cache "$work_dir/.npm-cache" --fetch-retries 1 --fetch-timeout 60000); then
        echo "npm ci failed (registry unreachable?); skipping"
        exit 77
    fi
    cp "$source_dir/package-lock.json" "$stamp" || exit 1
fi
# The script sits beside node_modules so its imports resolve there.
cp "$source_dir/client.mjs" "$work_dir/client.mjs" || exit 1
exec node "$work_dir/client.mjs" "$binary"
