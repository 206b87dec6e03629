#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest, in four stages,
# each a preset of CMakePresets.json:
#   1. default: the normal build and its whole suite (including the real-USB test in a qemu
#      guest, and the consumer test: install, build the examples against the installed SDK,
#      run them, build the .deb);
#   2. asan: the suite again under AddressSanitizer + UBSan (LeakSanitizer included);
#   3. tsan: the suite again under ThreadSanitizer;
#   4. fuzz: every fuzz target for a few seconds (SDK_FUZZ_SECONDS, default 5) on its seed corpus.
# The sanitizer stages leave out the qemu test: it checks the kernel's USB stack, not our memory
# or threads, and an instrumented host in an emulated guest is too slow for its timing.
# SDK_QUICK=1 runs stage 1 only. SDK_CTEST_ARGS adds CTest arguments to every stage; SDK_TEST_JOBS
# sets how many tests run at once (default three per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Tests run three per core: the suite's processes mostly wait (on sockets, pseudo-terminals,
# simulated readers and their time-outs); at one per core the cores were 30 to 45% busy.
test_jobs=${SDK_TEST_JOBS:-$((jobs * 3))}

stage() { echo "=== $* ($(date -u +%T)) ==="; }

# Each step's wall time and the CPU time its processes used (user + system, in seconds: the
# figure that does not depend on what else the machine runs), printed as a table at the end
# (and when a step fails).
start_all=$SECONDS
times=()
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
cpu=0
cpu_now() {  # sets cpu: CPU seconds used so far by finished child processes
  times >"$cpu_file"  # in this shell: a subshell would count only its own children
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); n += p[1] * 60 + p[2] }
                       printf "%d", n }' "$cpu_file")
}
timed() {  # label, command...
  local label=$1 t0=$SECONDS c0 rc=0
  cpu_now
  c0=$cpu
  shift
  stage "$label"
  "$@" || rc=$?
  cpu_now
  times+=("$(printf '%-40s %4d:%02d  cpu %5d s' "$label" $(((SECONDS - t0) / 60)) \
    $(((SECONDS - t0) % 60)) $((cpu - c0)))")
  if [ $rc -ne 0 ]; then
    print_times
    echo "failed: $label (exit $rc)"
    exit $rc
  fi
}
print_times() {
  echo "=== time per step ==="
  printf '%s\n' "${times[@]}"
  cpu_now
  printf '%-40s %4d:%02d  cpu %5d s\n' "total" $(((SECONDS - start_all) / 60)) \
    $(((SECONDS - start_all) % 60)) "$cpu"
}

run_suite() {  # preset, label
  local preset=$1 label=$2
  timed "$label: build" "$root/scripts/build.sh" "$preset"
  # shellcheck disable=SC2086
  timed "$label: tests" bash -c 'cd "$1" && shift && ctest "$@"' _ "$root" --preset "$preset" \
    -j"$test_jobs" ${SDK_CTEST_ARGS:-}
}

timed "install missing packages" "$root/scripts/bootstrap.sh"
run_suite default "normal build"
if [ "${SDK_QUICK:-0}" = 1 ]; then
  print_times
  exit 0
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run_suite asan "AddressSanitizer + UBSan"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
run_suite tsan "ThreadSanitizer"

timed "fuzz targets, ${SDK_FUZZ_SECONDS:-5} s each" env FUZZ_JOBS="${FUZZ_JOBS:-$jobs}" \
  "$root/scripts/fuzz.sh" "${SDK_FUZZ_SECONDS:-5}"
print_times
stage "all stages passed"
