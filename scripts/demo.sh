#!/usr/bin/env bash
# Installs what the libraries, the simulator and the examples need (nothing more: no JDK, no
# test, benchmark or fuzzing tools), builds only those (build-demo/) and runs the examples
# against simulated readers, from a working folder of their own: the libraries are found where
# they were built, beside libtessera, not in the working folder.
# Options are passed to every example (demo_1_orbdev takes the link: usb, tcp or serial).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh" demo
"$root/scripts/build.sh" demo
exec "$root/examples/run_demo.sh" "$root/build-demo/bin/tessera-sim" "$root/build-demo/bin" "$@"
