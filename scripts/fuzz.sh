#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a given number of seconds.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (default: every target in fuzz/CMakeLists.txt)
# Environment: FUZZ_BUILD_DIR (default build-fuzz), FUZZ_ARGS (extra libFuzzer flags), FUZZ_JOBS
# (targets run at once, default 1; e.g. the number of cores for a long run).
# Seeds come from fuzz/corpus/<target>/ and are never modified; inputs found while fuzzing are
# kept in $FUZZ_BUILD_DIR/fuzz/work/<target>/ and crashes in $FUZZ_BUILD_DIR/fuzz/artifacts/.
# Exits non-zero when any target found a fault.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}

(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
if [ $# -gt 0 ]; then
  cmake --build "$build" --target "$@"
else
  cmake --build "$build" --target fuzz_all
fi

manifest=$build/fuzz/targets.txt
mkdir -p "$build/fuzz/work" "$build/fuzz/artifacts"
parallel=${FUZZ_JOBS:-1}

# Runs one target; its output goes to $build/fuzz/<target>.log.
run_target() {  # name exe seeds
  local name=$1 exe=$2 seeds=$3 work=$build/fuzz/work/$1
  mkdir -p "$work"
  local dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # shellcheck disable=SC2086
  "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz/artifacts/$name-" ${FUZZ_ARGS:-} "${dirs[@]}" \
    >"$build/fuzz/$name.log" 2>&1 </dev/null
}

# Reports a finished target: its figures, or the end of its log when it found a fault.
finished() {  # name status
  local log=$build/fuzz/$1.log
  if [ "$2" -ne 0 ]; then
    failed+=("$1")
    tail -40 "$log"
  fi
  echo "== $1 done: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs"
  grep -E '^stat::peak_rss_mb|cov:' "$log" | tail -2 || true
}

failed=()
declare -A running=()  # pid -> target

# Waits for one running target to end and reports it.
reap_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  finished "${running[$pid]}" "$status"
  unset "running[$pid]"
}
while read -r name exe seeds; do
  [ -n "$name" ] || continue
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  if [ ${#running[@]} -ge "$parallel" ]; then reap_one; fi
  echo "== $name: ${seconds}s"
  run_target "$name" "$exe" "$seeds" &
  running[$!]=$name
done <"$manifest"
while [ ${#running[@]} -gt 0 ]; do reap_one; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAULTS FOUND: ${failed[*]} (see $build/fuzz/artifacts/)"
  exit 1
fi
echo "no faults found"
