#!/usr/bin/env bash
# Reruns the calibration into a fresh tree and compares every file it wrote
# with the repository's copy, byte for byte; a shipped thermometer file the
# rerun does not write counts as a difference too.
# Usage: calibration_reproduces.sh <build directory for the calibration>
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: calibration_reproduces.sh <build directory for the calibration>}"
diff_lines=40
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

differs=()
compare_file() {
  local rel="$1"
  if [ ! -f "$root/$rel" ]; then
    differs+=("$rel (not in the repository)")
  elif [ ! -f "$out/$rel" ]; then
    differs+=("$rel (not written by the rerun)")
  elif ! cmp -s "$root/$rel" "$out/$rel"; then
    differs+=("$rel")
    case "$rel" in
      *.png) ;;
      *) diff -u "$root/$rel" "$out/$rel" | head -n "$diff_lines" || true ;;
    esac
  fi
}

# Every file of the rerun, and the shipped files the rerun must write.
files_to_compare() {
  (cd "$out" && find . -type f -printf '%P\n')
  (cd "$root" && find data/thermometers -maxdepth 1 -type f && find examples/basalts -maxdepth 1 -type f -name '_THERM_*')
  echo docs/validation.md
}

start=$SECONDS
TORVELIX_CALIB_OUT="$out" TORVELIX_CALIB_BUILD="$build" "$root/scripts/calibrate.sh"
echo "calibration took $((SECONDS - start)) s"
while IFS= read -r rel; do
  compare_file "$rel"
done < <(files_to_compare | LC_ALL=C sort -u)

if [ ${#differs[@]} -gt 0 ]; then
  echo "The rerun differs from the repository in ${#differs[@]} file(s):"
  printf '  %s\n' "${differs[@]}"
  trap - EXIT
  echo "The rerun's files are kept in $out"
  exit 1
fi
echo "The rerun reproduces the repository's files."
