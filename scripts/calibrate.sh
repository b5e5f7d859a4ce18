#!/usr/bin/env bash
# Reruns the calibration of the default thermometer set from the project alone:
# builds the calibration tool, fits the thermometer files on data/experiments,
# writes them to data/thermometers/ (and copies them into examples/basalts/),
# writes docs/validation.md and renders its plots with gnuplot.
# The result is deterministic: a rerun reproduces the shipped files exactly.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install_deps.sh"
if ! command -v gnuplot >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq gnuplot-nox </dev/null
fi
build="${TORVELIX_CALIB_BUILD:-$root/build-calib}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVELIX_BUILD_TESTS=OFF -DTORVELIX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target torvelix_calibrate
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$root/data/thermometers" "$root/docs"
# The program's messages about experiments without a saturation temperature go to the log.
"$build/tools/torvelix_calibrate" "$root/data/experiments" "$root/data/partition/partition_coefficients.csv" \
  "$root/data/thermometers" "$root/docs" "$root/tools/calibrate/validation_notes.md" "$work" >"$work/console.log"
echo "program messages during the calibration: $(grep -c '' "$work/console.log") lines"
gnuplot -e "DOCS='$root/docs'; WORK='$work'" "$work/plots.gp"
cp "$root"/data/thermometers/_THERM_* "$root/examples/basalts/"
echo "Thermometer files: $root/data/thermometers/  Report: $root/docs/validation.md"
