#!/usr/bin/env bash
# Runs every benchmark binary once with tiny sizes, to prove they still build, run and find the
# simulated readers (no figure is judged). Usage: bench_smoke.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
standin="$build/sim/standin"
export BENCH_BURST=200 BENCH_FILE_BYTES=4096 BENCH_ROUNDS=1
for b in orb_codec_bench strix_codec_bench swipe_exchange_bench orb_exchange_bench securelink_bench; do
  [ -x "$build/bin/$b" ] || continue
  echo "== $b"
  out=$(LD_LIBRARY_PATH="$standin" "$build/bin/$b" --benchmark_min_time=0.001 2>&1) || {
    echo "$out"
    exit 1
  }
  echo "$out" | tail -n +4
  if echo "$out" | grep -q "ERROR OCCURRED"; then
    echo "$b: a benchmark reported an error"
    exit 1
  fi
done
for b in tessera_bench; do
  [ -x "$build/bin/$b" ] || continue
  echo "== $b"
  out=$(cd "$build/lib" && BENCH_PAIRS=1 BENCH_SYNC_BLOCK=20 LD_LIBRARY_PATH="$standin" \
    "$build/bin/$b" 2>&1) || {
    echo "$out"
    exit 1
  }
  echo "$out" | tail -n +4
  if echo "$out" | grep -q "ERROR OCCURRED"; then
    echo "$b: a benchmark reported an error"
    exit 1
  fi
done
if [ -x "$build/bin/firmware_bench" ]; then
  echo "== firmware_bench"
  (cd "$build/lib" && LD_LIBRARY_PATH="$standin" "$build/bin/firmware_bench" \
    "$build/bin/tessera-sim" 262144 1)
fi
echo "== resource_bench"
out=$(cd "$build/lib" && LD_LIBRARY_PATH="$standin" "$build/bin/resource_bench" 0.2 \
  "$build/bin/tessera-sim")
echo "$out"
if echo "$out" | grep -E '^open\.' | grep -vqE ' (1|8)\.000 readers'; then
  echo "resource_bench: not every reader opened"
  exit 1
fi
