#!/usr/bin/env bash
# A table computed in 7 shards with GNU parallel (scripts/torvelix-batch) gives
# the files one run of the program gives, byte for byte: 00000001.Z7.TXT, every
# per-sample file and OUTPUT.TXT, the samples and exit status of RUN_STATE.TXT.
#   test_batch_same_results.sh PROGRAM SOURCE_DIR
# The table: 48 variations of the example basalts with names that repeat (so
# the "_2" rule crosses shards, "A/B" and "A_B" give one file name), per-row
# oxygen buffers, a row skipped for a negative oxide, a short line, and rows
# after two short lines (the end of the table). Cases: the crystallization
# route; the temperature-only route with NCOMPOS below the rows; a table that
# ends at a cell that cannot be read; melt inclusions on ROUTE PEC. Then the
# batch goes on after a shard was killed and a row changed (only those shards
# run again), and refuses to start while a run holds OUTPUT/.lock. A recalibrated default thermometer set
# runs every shard again. Links planted on every file the batch writes, renames
# onto or deletes (merged results, their temporary names, the plan, files in
# shards, a stale shard) are replaced, never followed; OUTPUT, .batch, a shard
# or slurm/ that is a link or another user's is refused in one line; no file
# outside the working directory changes. Every working directory's path holds
# $( ), backticks, quotes and a ; that no command line may run.
# Exit status 77 (skipped) only when GNU parallel is missing and apt-get
# cannot install it.
set -euo pipefail
program="$(realpath "$1")" source="$(realpath "$2")"
batch="$source/scripts/torvelix-batch"
export TORVELIX="$program" PYTHONDONTWRITEBYTECODE=1
# Every working directory is in a folder whose name a shell would run parts of,
# unquoted; the commands run from the folder above it, where they would leave their files.
top="$(mktemp -d)"
tmp="$top/w \$(touch INJ1) \`touch INJ2\` 'q' \"dq\" ;touch INJ3"
mkdir "$tmp"
cd "$top"
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$top"' EXIT
shards=7 jobs=4

fail() { echo "FAIL: $*"; exit 1; }

if ! parallel --version 2>/dev/null | grep -q '^GNU parallel'; then
  if ! DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y parallel >"$tmp/apt.log" 2>&1 &&
     ! { apt-get -o DPkg::Lock::Timeout=600 update && DEBIAN_FRONTEND=noninteractive \
         apt-get -o DPkg::Lock::Timeout=600 install -y parallel; } >>"$tmp/apt.log" 2>&1; then
    echo "SKIP: GNU parallel is not installed and apt-get cannot install it:"; tail -5 "$tmp/apt.log"; exit 77
  fi
fi

# make_table OUT [ROW_WITH_AN_UNREADABLE_CELL]
make_table() {
  python3 - "$source/examples/basalts/__COMPOS" "$@" <<'EOF'
import sys
src, out = sys.argv[1], sys.argv[2]
bad_row = int(sys.argv[3]) if len(sys.argv) > 3 else 0
lines = open(src).read().splitlines()
title, basalts = lines[0].split("\t"), [l.split("\t") for l in lines[1:]]
mgo = title.index("MgO")
buffers = ["", "QFM+1", "NNO-1", "QFM"]
names = {3: "BIR-1", 9: "BIR-1", 10: "BIR-1_2", 17: "BIR-1", 24: "A/B", 31: "A_B", 38: "BIR-1", 45: "A/B"}
rows = []
for i in range(1, 49):
    cells = list(basalts[i % 4])
    cells[0] = names.get(i, f"{cells[0]}-v{i:02d}")
    cells[mgo] = f"{float(cells[mgo]) * (1 + 0.015 * (i % 7 - 3)):.3f}"
    if i == 20:
        cells[mgo] = "-" + cells[mgo]          # skipped: negative oxide
    if i == bad_row:
        cells[mgo] = "7,5"                    # not a number: skipped
    rows.append("\t".join(cells + [buffers[i % 4]]))
rows.insert(30, "x")                          # one short line: passed over
tail = ["", "   ", "\t".join(basalts[0]) + "\tQFM"]  # two short lines end the table
with open(out, "w") as f:
    f.write("\t".join(title + ["logfO2"]) + "\n" + "\n".join(rows + tail) + "\n")
EOF
}

# make_workdir DIR ROUTE NCOMPOS(or "") [BAD_ROW]
make_workdir() {
  local dir="$1" route="$2" ncompos="$3"
  mkdir -p "$dir"
  cp "$source"/examples/basalts/_THERM_* "$dir/"
  { printf 'ROUTE\t%s\n' "$route"
    [ -n "$ncompos" ] && printf 'NCOMPOS\t%s\n' "$ncompos"
    printf 'BUF_TITLE\tQFM\nFi_STEP\t0.02\nFi_MAX\t0.1\nFe_MODEL\t3\nP,kbar\t1\n'; } >"$dir/__INPUT"
  make_table "$dir/__COMPOS" "${@:4}"
}

# The result files of OUTPUT/ (not COUNTER.TXT, RUN_STATE.TXT, the lock), one name a line.
result_files() { (cd "$1/OUTPUT" && ls -A | grep -v -x -e COUNTER.TXT -e RUN_STATE.TXT -e .lock | sort); }
# RUN_STATE.TXT without the lines of a process and its times.
state_lines() { grep -v -e '^process' -e '^started' -e '^ended' "$1/OUTPUT/RUN_STATE.TXT"; }

# same_results SINGLE_DIR BATCH_DIR: the batch's OUTPUT/ as the single run's.
same_results() {
  local single="$1" sharded="$2" f
  diff <(result_files "$single") <(result_files "$sharded") || fail "$sharded: other result files than one run's"
  for f in $(result_files "$single"); do
    cmp "$single/OUTPUT/$f" "$sharded/OUTPUT/$f" || fail "$sharded: OUTPUT/$f differs from one run's"
  done
  diff <(state_lines "$single") <(state_lines "$sharded") || fail "$sharded: RUN_STATE.TXT lists other samples"
}

run_single() { local status=0; "$program" "$1" >"$1.console" 2>&1 </dev/null || status=$?; echo "$status"; }
run_batch() {
  local status=0; "$batch" -j "$jobs" --shards "$shards" "$1" >"$1.batch-console" 2>&1 </dev/null || status=$?
  echo "$status"
}

# name route NCOMPOS unreadable-row: expected exit status, samples, per-sample files
cases=(
  "cryst CRYST - 0: 1 47 47"
  "therm THERM 44 0: 1 43 0"
  "bad-cell CRYST 0 33: 1 46 46"
)
for c in "${cases[@]}"; do
  read -r name route ncompos bad <<<"${c%%:*}"
  read -r want_status want_samples want_files <<<"${c#*:}"
  [ "$ncompos" = - ] && ncompos=""
  make_workdir "$tmp/$name.single" "$route" "$ncompos" "$bad"
  cp -r "$tmp/$name.single" "$tmp/$name.batch"
  single_status="$(run_single "$tmp/$name.single")"
  batch_status="$(run_batch "$tmp/$name.batch")"
  [ "$single_status" = "$want_status" ] || fail "$name: one run ended with $single_status"
  [ "$batch_status" = "$single_status" ] || { cat "$tmp/$name.batch-console"; fail "$name: the batch ended with $batch_status"; }
  [ "$(grep -c '^sample' "$tmp/$name.single/OUTPUT/RUN_STATE.TXT")" = "$want_samples" ] || fail "$name: samples"
  [ "$(result_files "$tmp/$name.single" | grep -c '^00000001_')" = "$want_files" ] || fail "$name: per-sample files"
  same_results "$tmp/$name.single" "$tmp/$name.batch"
  echo "$name: $want_samples samples in $shards shards, the same files as one run"
done
grep -q '^00000001_BIR-1_3.Z7.TXT$' <(result_files "$tmp/cryst.single") || fail "the names do not repeat across shards"
grep -q 'cannot read "7,5" as a number (decimal comma?); the sample is skipped' "$tmp/bad-cell.single.console" ||
  fail "one run did not name the row with the unreadable cell"

# The melt-inclusion route writes one table and no per-sample files: 40
# inclusions, names that repeat, one without its host's Fo (skipped), some
# with the trapped melt's FeOt.
mkdir -p "$tmp/pec.single"
cp "$source"/examples/basalts/_THERM_* "$tmp/pec.single/"
printf 'ROUTE\tPEC\nP,kbar\t1\nPL\tF\n' >"$tmp/pec.single/__INPUT"
python3 - "$tmp/pec.single/__COMPOS" <<'EOF'
import sys
rows = ["Sample\tSiO2\tTiO2\tAl2O3\tFeOt\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tFo(host)\tFeOt(initial)"]
for i in range(40):
    host = "" if i == 7 else f"{84 + (i * 37 % 50) / 10:.2f}"
    feot = f"{9.5 + (i % 5) / 5:.2f}" if i % 3 == 0 else ""
    mgo = 6 + (i * 13 % 40) / 10
    rows.append(f"MI-{i % 13}\t50.5\t1.5\t15.2\t9.5\t0.17\t{mgo:.2f}\t11.6\t2.6\t0.15\t0.13\t{host}\t{feot}")
open(sys.argv[1], "w").write("\n".join(rows) + "\n")
EOF
cp -r "$tmp/pec.single" "$tmp/pec.batch"
[ "$(run_single "$tmp/pec.single")" = 1 ] || fail "pec: one run's exit status"
[ "$(run_batch "$tmp/pec.batch")" = 1 ] || { cat "$tmp/pec.batch.batch-console"; fail "pec: the batch's exit status"; }
[ "$(result_files "$tmp/pec.single" | grep -c '^00000001_')" = 0 ] || fail "pec: per-sample files"
[ "$(grep -c . "$tmp/pec.single/OUTPUT/00000001.Z7.TXT")" = 40 ] || fail "pec: not 39 rows and a title line"
same_results "$tmp/pec.single" "$tmp/pec.batch"
echo "pec: 39 inclusions in $shards shards, the same files as one run"

# Restart: shard 4 killed (its state says running), a row of shard 2 changed.
dir="$tmp/cryst.batch"
processes() { for s in "$dir"/.batch/shard-*; do sed -n 's/^process\t//p' "$s/OUTPUT/RUN_STATE.TXT"; done; }
before="$(processes)"
printf 'state\trunning\nprocess\t1\nstarted\t-\n' >"$dir/.batch/shard-004/OUTPUT/RUN_STATE.TXT"
sed -i '10s/\t0\.[0-9]*\t/\t0.25\t/' "$dir/__COMPOS" "$tmp/cryst.single/__COMPOS"
[ "$(run_single "$tmp/cryst.single")" = 1 ] && [ "$(run_batch "$dir")" = 1 ] || fail "restart: exit status"
same_results "$tmp/cryst.single" "$dir"
changed="$(diff <(echo "$before") <(processes) | grep -c '^>' || true)"
[ "$changed" = 2 ] || fail "restart: $changed shards ran again, not the killed and the changed one"
grep -q "5 finished earlier and kept, 2 to run" "$dir.batch-console" || fail "restart: the console did not say so"
echo "restart: the killed shard and the shard of the changed row ran again, the same files as one run"

# A run holds OUTPUT/.lock: the batch refuses at once and leaves the results alone.
(exec 9>"$dir/OUTPUT/.lock" && flock 9 && exec sleep 60) >/dev/null 2>&1 &
holder=$!
for _ in $(seq 50); do ! flock -n "$dir/OUTPUT/.lock" true && break; sleep 0.1; done
[ "$(run_batch "$dir")" = 1 ] || fail "the batch ran while OUTPUT/.lock was held"
[ "$(wc -l <"$dir.batch-console")" = 1 ] && grep -q 'is in use by another run' "$dir.batch-console" ||
  { cat "$dir.batch-console"; fail "the batch did not refuse in one line"; }
kill "$holder"
holder=""
same_results "$tmp/cryst.single" "$dir"
echo "a held OUTPUT/.lock: the batch refused in one line"

# A working directory without _THERM_* files uses the default set; after the set
# is recalibrated every shard runs again, and the results are one run's with the new set.
set="$tmp/thermometers"
cp -r "$source/data/thermometers" "$set"
dir="$tmp/recalibrated.batch"
make_workdir "$tmp/recalibrated.single" THERM 44
rm "$tmp/recalibrated.single"/_THERM_*
cp -r "$tmp/recalibrated.single" "$dir"
export TORVELIX_THERMOMETERS="$set"
[ "$(run_batch "$dir")" = 1 ] || fail "recalibrated: the first batch"
sed -i 's/^\t7862\.[0-9]*\t1\/TK$/\t7700\t1\/TK/' "$set/_THERM_Ol.DAT"
grep -q $'^\t7700\t1/TK$' "$set/_THERM_Ol.DAT" || fail "recalibrated: the olivine equation was not changed"
[ "$(run_single "$tmp/recalibrated.single")" = 1 ] && [ "$(run_batch "$dir")" = 1 ] || fail "recalibrated: exit status"
grep -q "0 finished earlier and kept, $shards to run" "$dir.batch-console" || fail "recalibrated: shards were kept"
same_results "$tmp/recalibrated.single" "$dir"
unset TORVELIX_THERMOMETERS
echo "a recalibrated default thermometer set: every shard ran again, the same files as one run"

# Links planted in every place the batch writes, renames onto or deletes: the
# batch never writes or deletes through one, and refuses, in one line naming
# it, a directory that is a link or another user's. Every file outside the
# working directory is left as it was, byte for byte.
outside="$tmp/outside"
mkdir -p "$outside"
dir="$tmp/links.batch"
make_workdir "$tmp/links.single" CRYST ""
cp -r "$tmp/links.single" "$dir"
[ "$(run_single "$tmp/links.single")" = 1 ] && [ "$(run_batch "$dir")" = 1 ] || fail "links: the first batch"
# An outside file for each link, and outside directories holding what the batch would write or delete there.
for d in OUTPUT .batch shard slurm stale; do
  mkdir -p "$outside/dir-$d/shard-001" && for f in 00000001_BIR-1.Z7.TXT 00000001.Z7.TXT RUN_STATE.TXT plan.json .lock \
    shard-001/__COMPOS; do printf 'precious %s\n' "$f" >"$outside/dir-$d/$f"; done
done
outside_state() { (cd "$outside" && find . -printf '%p %y %s %m\n' | sort && find . -type f -exec sha256sum {} + | sort); }
plant_file() {  # plant_file REL: REL in the working directory a link to an outside file of its own
  local target="$outside/file-${1//\//_}"
  printf 'precious %s\n' "$1" >"$target"
  rm -rf "${dir:?}/$1" && ln -s "$target" "$dir/$1"
}
for f in OUTPUT/00000001.Z7.TXT OUTPUT/00000001.Z7.TXT.part OUTPUT/OUTPUT.TXT OUTPUT/OUTPUT.TXT.part \
    OUTPUT/COUNTER.TXT OUTPUT/COUNTER.TXT.new OUTPUT/RUN_STATE.TXT OUTPUT/RUN_STATE.TXT.new \
    OUTPUT/00000001_BIR-1.Z7.TXT OUTPUT/00000001_BIR-1_2.Z7.TXT.part .batch/plan.json .batch/plan.json.new \
    .batch/shards-to-run.txt.new .batch/parallel-joblog.txt .batch/shard-003/OUTPUT/00000001.Z7.TXT \
    .batch/shard-005/__COMPOS; do
  plant_file "$f"
done
mkdir -p "$dir/.batch/shard-099"                      # a stale shard holding a link to an outside directory
ln -s "$outside/dir-stale" "$dir/.batch/shard-099/inner"
before="$(outside_state)"
[ "$(run_batch "$dir")" = 1 ] || { cat "$dir.batch-console"; fail "links: the batch with planted links"; }
same_results "$tmp/links.single" "$dir"
grep -q '^\[NOTE\] shard-003 finished earlier on the same inputs, but OUTPUT/00000001.Z7.TXT is missing (or not a regular file): it runs again$' \
  "$dir.batch-console" || { cat "$dir.batch-console"; fail "links: the batch did not say why shard-003 runs again"; }
grep -q '^\[NOTE\] shard-005 .* __COMPOS is missing' "$dir.batch-console" || fail "links: shard-005 was kept"
[ ! -e "$dir/.batch/shard-099" ] || fail "links: the stale shard is left"
[ "$(outside_state)" = "$before" ] || fail "links: files outside the working directory changed"
echo "links planted on the merged files, their temporary names, the plan and in shards: replaced, never followed"

# refused REL HOW [OPTION]: REL made HOW ("link": a link to an outside directory; "owner": another user's), the
# batch ends with status 1 and one error line naming it; REL is then put back.
refused() {
  local rel="$1" how="$2" status=0 want
  mkdir -p "$dir/$rel" && mv "$dir/$rel" "$tmp/saved"
  if [ "$how" = link ]; then
    ln -s "$outside/dir-$(basename "$rel" | sed 's/^shard-.*/shard/; s/^\.//')" "$dir/$rel"; want="$dir/$rel is a symbolic link"
  else
    cp -a "$tmp/saved" "$dir/$rel" && chown 4321 "$dir/$rel"; want="$dir/$rel belongs to another user (uid 4321)"
  fi
  "$batch" -j "$jobs" --shards "$shards" "${@:3}" "$dir" >"$dir.refused" 2>&1 </dev/null || status=$?
  rm -rf "${dir:?}/$rel" && mv "$tmp/saved" "$dir/$rel"
  [ "$status" = 1 ] && [ "$(grep -c '\[error\]' "$dir.refused")" = 1 ] && grep -qF "[error] $want" "$dir.refused" ||
    { cat "$dir.refused"; fail "refused: $rel ($how) $*"; }
}
printf 'precious %s\n' OUTPUT/.lock >"$outside/file-OUTPUT_.lock"
before="$(outside_state)"
refused OUTPUT link
refused OUTPUT link --merge-only
refused .batch link
refused .batch link --merge-only
refused .batch link --slurm-dry-run
refused .batch/shard-002 link
refused .batch/shard-002 link --merge-only
refused .batch/slurm link --slurm-dry-run
if [ "$(id -u)" = 0 ]; then
  refused OUTPUT owner
  refused .batch owner
  refused .batch/shard-002 owner
fi
plant_file OUTPUT/.lock
"$batch" "$dir" >"$dir.refused" 2>&1 </dev/null && fail "a linked OUTPUT/.lock was taken"
grep -qF "[error] $dir/OUTPUT/.lock is a symbolic link" "$dir.refused" || { cat "$dir.refused"; fail "OUTPUT/.lock link"; }
rm "$dir/OUTPUT/.lock"
[ "$(outside_state)" = "$before" ] || fail "refused: files outside the working directory changed"
same_results "$tmp/links.single" "$dir"
echo "OUTPUT, .batch, a shard or slurm/ that is a link or another user's, a linked OUTPUT/.lock: refused in one line"
[ -z "$(find "$top" -name 'INJ*')" ] || fail "a command line ran part of the working directory's name"
echo "working directories whose name holds \$( ), backticks, quotes and a ;: nothing of the name was run"
