#!/bin/sh
# Runs client.mjs with the pinned MCP SDK, which the build installed into the
# work folder (npm ci from package-lock.json); nothing is fetched here.
# Usage: run.sh <this folder> <work folder in the build tree> <paxellon-mcp>
set -u
source_dir=$1
work_dir=$2
binary=$3

command -v node >/dev/null 2>&1 || { echo "node is missing: run scripts/install-deps"; exit 1; }
if ! cmp -s "$source_dir/package-lock.json" "$work_dir/node_modules/.paxellon-lock.json"; then
    echo "the MCP SDK in $work_dir is missing or older than package-lock.json: rebuild"
    exit 1
fi
# The script sits beside node_modules so its imports resolve there.
cp "$source_dir/client.mjs" "$work_dir/client.mjs" || exit 1
exec node "$work_dir/client.mjs" "$binary"
