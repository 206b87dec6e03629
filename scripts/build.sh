#!/usr/bin/env bash
# Configures and builds one build tree from a preset of CMakePresets.json.
# Usage: scripts/build.sh [PRESET] [extra cmake arguments...]
#   PRESET: default (build/), asan (build-asan/), tsan (build-tsan/), demo (build-demo/),
#   fuzz (build-fuzz/); default when omitted. A folder instead of a preset builds the default
#   configuration there (-B FOLDER).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=default
args=()
if [ $# -gt 0 ]; then
  case "$1" in
    */*) args=(-B "$1") ;;
    *) preset=$1 ;;
  esac
  shift
fi
cd "$root"
cmake --preset "$preset" "${args[@]}" "$@" >/dev/null
if [ ${#args[@]} -gt 0 ]; then
  cmake --build "${args[1]}" -j"$(nproc)"
else
  cmake --build --preset "$preset" -j"$(nproc)"
fi
