#!/usr/bin/env bash
# Reruns the calibration of the default thermometer set from the project alone:
# builds the calibration tool and the program, fits the thermometer files on
# data/experiments and data/experiments_hydrous, writes them to
# data/thermometers/ (and copies them into examples/basalts/), writes
# docs/validation.md and renders its plots with
# gnuplot, writes the set's id, runs the experimental lines of descent with the
# new set and completes the report with the id, the line-of-descent section and
# the crystal shares of the example basalts' 1-atm fractional paths.
# The result is deterministic: a rerun reproduces the shipped files exactly.
#
# TORVELIX_CALIB_OUT   tree the results go to (default: the repository); it
#                      receives data/thermometers/, docs/validation.md,
#                      docs/*.png and examples/basalts/_THERM_* only.
# TORVELIX_CALIB_BUILD build directory (default: <repository>/build-calib).
#
# Set id, data/thermometers/THERMOMETER_SET.txt, two lines:
#   name torvelix-default-4
#   sha256 <hex>
# <hex> is the SHA-256 of, for each _THERM_* file in byte order of the file
# names: the name, a NUL byte, the size in bytes as decimal text, a NUL byte
# and the content. Renaming a file changes it as well as changing one.
# The report shows the name and the first 16 hex digits (tools/calibrate/set_id.py).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${TORVELIX_CALIB_OUT:-$root}"
build="${TORVELIX_CALIB_BUILD:-$root/build-calib}"
# No bytecode caches in the source tree from the helper scripts.
export PYTHONDONTWRITEBYTECODE=1

# Debian's Python, which has Debian's matplotlib (another python3 may come first on PATH).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
# Wall-time limit of one line of descent, s: far above the slowest path, so that
# every path ends by the program's own rules and the report is reproducible.
lld_timeout=3600

# gnuplot for the calibration plots, matplotlib for the line-of-descent figures.
install_plotting() {
  local missing=()
  command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
  "$python" -c 'import matplotlib' 2>/dev/null || missing+=(python3-matplotlib)
  [ ${#missing[@]} -eq 0 ] && return
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  # Another process may hold the package lock (an unattended upgrade): wait for it.
  local lock_wait=(-o DPkg::Lock::Timeout=900)
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get "${lock_wait[@]}" update -qq </dev/null
  $sudo_cmd apt-get "${lock_wait[@]}" install -y -qq "${missing[@]}" </dev/null
}

# Thermometer files, report and plot scripts; the program's messages about
# experiments without a saturation temperature go to the log.
run_calibration() {
  # The publications of the lines of descent, each left out of one fit whose
  # whole set its series then run with.
  "$python" -c 'import json, sys; print("\n".join(sorted({s["citation"] for s in json.load(open(sys.argv[1]))})))' \
    "$root/data/lld/lld_series.json" >"$work/lld_citations.txt"
  "$build/tools/torvelix_calibrate" "$root/data/experiments" "$root/data/partition/partition_coefficients.csv" \
    "$therm" "$docs" "$root/tools/calibrate/validation_notes.md" "$work" "$work/lld_citations.txt" "$work/held_out" \
    >"$work/console.log"
  echo "program messages during the calibration: $(grep -c '' "$work/console.log") lines"
  gnuplot -e "DOCS='$docs'; WORK='$work'" "$work/plots.gp"
}

# The line-of-descent section of the report: each series with the set fitted
# without its publication; its figures go to docs/.
run_lld_report() {
  local lld_tool="$root/tools/lld/lld_report.py"
  if [ ! -f "$lld_tool" ]; then
    echo "calibrate: $lld_tool not found; the report gets no line-of-descent section" >&2
    return
  fi
  "$python" "$lld_tool" --binary "$build/torvelix" --thermometers "$therm" --held-out-sets "$work/held_out" \
    --out-md "$work/lld.md" \
    --figures-dir "$docs" --link-dir "$docs" --jobs "$(nproc)" --work "$work/lld" --timeout "$lld_timeout"
  # The hydrous lines of descent follow, in a section of their own.
  "$python" "$lld_tool" --hydrous --binary "$build/torvelix" --thermometers "$therm" --held-out-sets "$work/held_out" \
    --out-md "$work/lld_water.md" \
    --figures-dir "$docs" --link-dir "$docs" --jobs "$(nproc)" --work "$work/lld_water" --timeout "$lld_timeout"
  printf '\n' >>"$work/lld.md"
  cat "$work/lld_water.md" >>"$work/lld.md"
  lld_args=(--lld "$work/lld.md")
}

"$root/scripts/install_deps.sh"
install_plotting
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVELIX_BUILD_TESTS=OFF -DTORVELIX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target torvelix_calibrate torvelix
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
therm="$out/data/thermometers"
docs="$out/docs"
examples="$out/examples/basalts"
mkdir -p "$therm" "$docs" "$examples"
run_calibration
"$python" "$root/tools/calibrate/set_id.py" "$therm" >/dev/null
lld_args=()
run_lld_report
"$python" "$root/tools/calibrate/finish_report.py" "$docs/validation.md" --set-id "$therm/THERMOMETER_SET.txt" \
  "${lld_args[@]}"
"$python" "$root/tools/calibrate/step_shares.py" --binary "$build/torvelix" --thermometers "$therm" \
  --compos "$root/examples/basalts/__COMPOS" --report "$docs/validation.md" --figure "$docs/validation_shares.png" \
  --work "$work/shares"
cp "$therm"/_THERM_* "$examples/"
echo "Thermometer files: $therm/  Report: $docs/validation.md"
