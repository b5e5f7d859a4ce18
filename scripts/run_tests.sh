#!/usr/bin/env bash
# Builds the program and the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install_deps.sh"
build="$root/build-tests"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTORVELIX_SANITIZE=ON -DTORVELIX_BUILD_TESTS=ON -DTORVELIX_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
# The fast engine against the literal one on whole paths, in a Release build
# (the literal engine spends minutes on some basalts in a sanitizer build).
release="$root/build-release"
cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DTORVELIX_BUILD_TESTS=ON -DTORVELIX_WERROR=ON >/dev/null
cmake --build "$release" -j"$(nproc)" --target torvelix torvelix_same_answers
ctest --test-dir "$release" -L same-answers --output-on-failure -j"$(nproc)" --timeout 600
# A rerun of the calibration reproduces the shipped thermometer set and report
# byte for byte (TORVELIX_CALIBRATION_TEST=0 skips it).
if [ "${TORVELIX_CALIBRATION_TEST:-1}" != "0" ]; then
  ctest --test-dir "$release" -L calibration --output-on-failure --timeout 3600
fi
# Then every fuzz target for TORVELIX_FUZZ_SECONDS seconds (default 60; 0 skips them).
if [ "${TORVELIX_FUZZ_SECONDS:-60}" != "0" ]; then
  "$root/scripts/run_fuzz.sh"
fi
