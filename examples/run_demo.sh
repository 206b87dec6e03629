#!/usr/bin/env bash
# Runs the example programs of a folder in order, against the simulator.
# Usage: run_demo.sh SIMULATOR PROGRAM_FOLDER [options]
#   SIMULATOR       the tessera-sim program (build-demo/bin/tessera-sim, or an installed SDK's
#                   libexec/tessera-sdk/tessera-sim); "" to run against real readers
#   PROGRAM_FOLDER  where the demo_* programs are (a build tree's bin/, whose Java example, when
#                   the JDK was there to build it, runs as well)
# The options go to every program; demo_1_orbdev takes the link to use: usb (default), tcp or
# serial.
#
# The simulator is started first and stopped at the end; its settings reach the programs
# through the environment: USB through the hidapi stand-in (TESSERA_SIM_HID and
# LD_LIBRARY_PATH), TCP (TESSERA_SIM_TCP), a serial line (TESSERA_SIM_SERIAL), and its command
# pipe (TESSERA_SIM_COMMANDS, one command a line, as typed into tessera-sim) through which the
# examples have cards swiped. The programs run in an empty working folder of their own.
set -euo pipefail
sim=${1?simulator program (or "")}
programs=$(cd "${2:?folder of the demo programs}" && pwd)
shift 2

work=$(mktemp -d /tmp/tessera-demo-XXXXXX)
simpid=""
cleanup() {
  if [ -n "$simpid" ]; then
    kill "$simpid" 2>/dev/null || true
    wait "$simpid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$sim" ]; then
  [ -x "$sim" ] || { echo "no simulator at $sim"; exit 1; }
  exec {simout}< <(exec "$sim" --usb 1 --tcp 1 --serial 1 --swipe 1 --step-ms 100 </dev/null)
  simpid=$!
  while read -r -u "$simout" line; do
    read -r -a word <<<"$line"  # name, kind, where...
    case "$line" in
      "export "*) eval "$line" ;;
      usb0*) echo "simulated reader on USB:    ${word[*]:2}" ;;
      tcp0*) export TESSERA_SIM_TCP=${word[2]}; echo "simulated reader on TCP:    $TESSERA_SIM_TCP" ;;
      serial0*) export TESSERA_SIM_SERIAL=${word[2]}; echo "simulated reader on serial: $TESSERA_SIM_SERIAL" ;;
      swipe0*) echo "simulated swipe reader:     ${word[*]:2}" ;;
      ready) break ;;
    esac
  done
  [ -n "${TESSERA_SIM_HID:-}" ] || { echo "the simulator did not start"; exit 1; }
fi

cd "$work"
echo "working folder: $work"
ran=0
for demo in "$programs"/demo_*; do
  [ -x "$demo" ] || continue
  echo "=== $(basename "$demo") ==="
  "$demo" "$@"
  ran=1
done
# The Java example of a build tree, where the JDK was there to build it.
build=$(cd "$programs/.." && pwd)
java_demo="$build/examples/java/tessera-demo.jar"
if [ -f "$java_demo" ] && [ -f "$build/java/tessera.jar" ] && command -v java >/dev/null; then
  echo "=== java TesseraDemo ==="
  java -Dcom.velnor.tessera.library.path="$build/lib" -cp "$build/java/tessera.jar:$java_demo" \
    TesseraDemo
  ran=1
fi
# The tessera command, from another folder, each time around a simulator of its own.
tool="$programs/tessera"
if [ -x "$tool" ]; then
  echo "=== tessera --sim list ==="
  (cd / && "$tool" --sim list)
  echo "=== tessera --sim transaction --amount 1.00 ==="
  (cd / && "$tool" --sim transaction --amount 1.00 --timeout 30)
  ran=1
fi
[ "$ran" = 1 ] || { echo "no demonstration programs in $programs"; exit 1; }
