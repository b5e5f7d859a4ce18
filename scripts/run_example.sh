#!/usr/bin/env bash
# Builds the program and runs it on the example working directory examples/basalts.
# The results are written to examples/basalts/OUTPUT/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install_deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTORVELIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target torvelix
cd "$root/examples/basalts"
"$root/build/torvelix" </dev/null
echo "Results: $root/examples/basalts/OUTPUT/"
