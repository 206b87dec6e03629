#!/usr/bin/env bash
# Runs the example programs of a build tree in order. Usage: run_demo.sh BUILD_DIR [options]
# The options go to every program; demo_1_orbdev takes the link to use: usb (default), tcp or
# serial.
#
# When the simulator (tessera-sim) was built, it is started first and stopped at the end, so the
# programs find simulated readers: on USB through the hidapi stand-in (TESSERA_SIM_HID and
# LD_LIBRARY_PATH, as the simulator prints them), on TCP (TESSERA_SIM_TCP) and on a serial line
# (TESSERA_SIM_SERIAL). Its command input is the named pipe TESSERA_SIM_COMMANDS (one command a
# line, as typed into tessera-sim).
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
shift

sim="$build/bin/tessera-sim"
if [ -x "$sim" ]; then
  # The simulator reads its commands from a named pipe that the programs may write to
  # (TESSERA_SIM_COMMANDS); this script holds it open, so the simulator never sees it end.
  simdir=$(mktemp -d)
  mkfifo "$simdir/commands"
  exec {simin}<>"$simdir/commands"
  exec {simout}< <(exec "$sim" --usb 1 --tcp 1 --serial 1 --step-ms 100 <&"$simin")
  simpid=$!
  trap 'kill "$simpid" 2>/dev/null || true; rm -rf "$simdir"' EXIT
  export TESSERA_SIM_COMMANDS="$simdir/commands"
  while read -r -u "$simout" line; do
    case "$line" in
      "export "*) eval "$line" ;;
      usb0*) echo "simulated reader on USB:    ${line#usb0 }" ;;
      tcp0*) export TESSERA_SIM_TCP=${line##* }; echo "simulated reader on TCP:    $TESSERA_SIM_TCP" ;;
      serial0*) export TESSERA_SIM_SERIAL=${line##* }; echo "simulated reader on serial: $TESSERA_SIM_SERIAL" ;;
      ready) break ;;
    esac
  done
fi

cd "$build/lib"
ran=0
for demo in "$build"/bin/demo_*; do
  [ -x "$demo" ] || continue
  echo "=== $(basename "$demo") ==="
  "$demo" "$@"
  ran=1
done
# The Java example, where the JDK was there to build it.
java_demo="$build/examples/java/tessera-demo.jar"
if [ -f "$java_demo" ] && command -v java >/dev/null; then
  echo "=== java TesseraDemo ==="
  java -Dcom.velnor.tessera.library.path="$build/lib" -cp "$build/java/tessera.jar:$java_demo" \
    TesseraDemo
  ran=1
fi
# The tessera command, from another folder, each time around a simulator of its own.
tool="$build/bin/tessera"
if [ -x "$tool" ]; then
  echo "=== tessera --sim list ==="
  (cd / && "$tool" --sim list)
  echo "=== tessera --sim transaction --amount 1.00 ==="
  (cd / && "$tool" --sim transaction --amount 1.00 --timeout 30)
  ran=1
fi
[ "$ran" = 1 ] || { echo "no demonstration programs were built"; exit 1; }
