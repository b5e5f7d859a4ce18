#!/usr/bin/env bash
# Builds the libFuzzer targets (the input readers, a temperature-only run and a
# crystallization path) with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for a bounded time,
# starting from the seed files of fuzz/corpus/<target>/ (with the words of
# fuzz/dict/<target>.dict) and the corpus grown by earlier runs in
# build-fuzz/corpus/<target>/. Fails on any crash,
# leak, undefined behaviour, timeout or out-of-memory report; the offending
# input is kept in build-fuzz/artifacts/<target>/.
#   TORVELIX_FUZZ_SECONDS  seconds per target (default 60)
#   TORVELIX_FUZZ_JOBS     parallel build jobs (default: the number of cores)
#   TORVELIX_FUZZ_CPU_SECONDS  CPU seconds after which fuzz_cryst_path asks a run
#                          to stop (default 3; 0: never, slow paths then end
#                          as timeouts)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
TORVELIX_FUZZ=1 "$root/scripts/install_deps.sh"
build="$root/build-fuzz"
seconds="${TORVELIX_FUZZ_SECONDS:-60}"
jobs="${TORVELIX_FUZZ_JOBS:-$(nproc)}"
targets=(fuzz_config fuzz_compos_table fuzz_thermo_file fuzz_therm_sample fuzz_cryst_path)
# 0 would mean "without a time limit" to libFuzzer: it skips the fuzzing here.
[ "$seconds" = "0" ] && { echo "TORVELIX_FUZZ_SECONDS is 0: no fuzzing."; exit 0; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTORVELIX_FUZZ=ON -DTORVELIX_BUILD_TESTS=OFF -DTORVELIX_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Per input: at most 10 s and 2 GB; inputs up to 8 KiB, so that lines longer
# than every reader's limit occur.
fuzz_flags=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1)

run_target() {
  local t="$1"
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t" tmp="$build/tmp/$t"
  rm -rf "$artifacts" "$tmp"
  mkdir -p "$corpus" "$artifacts" "$tmp"
  local start=$SECONDS rc=0
  # The target works in a sandbox of its own under TMPDIR.
  TMPDIR="$tmp" "$build/fuzz/$t" "${fuzz_flags[@]}" -dict="$root/fuzz/dict/$t.dict" -artifact_prefix="$artifacts/" \
    "$corpus" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1 || rc=$?
  echo $((SECONDS - start)) >"$build/$t.seconds"
  return "$rc"
}

pids=()
for t in "${targets[@]}"; do
  run_target "$t" &
  pids+=($!)
done
failed=0
printf '%-20s %12s %8s  %s\n' target executions seconds result
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  result=ok
  wait "${pids[$i]}" || result=FAILED
  [ -n "$(ls -A "$build/artifacts/$t")" ] && result=FAILED
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$t.log" | tail -1)"
  secs="$(cat "$build/$t.seconds" 2>/dev/null || echo '?')"
  printf '%-20s %12s %8s  %s\n' "$t" "${execs:-?}" "$secs" "$result"
  if [ "$result" != ok ]; then
    failed=1
    grep -E 'ERROR|SUMMARY|runtime error|fuzz check failed' "$build/$t.log" | head -5 || true
    echo "  log: $build/$t.log  input: $build/artifacts/$t/"
  fi
  rm -rf "$build/tmp/$t"
done
exit "$failed"
