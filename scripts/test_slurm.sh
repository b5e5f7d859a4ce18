#!/usr/bin/env bash
# The batch on a real Slurm cluster: a one-node cluster on this machine
# (slurmctld and slurmd on the loopback address, with a private slurm.conf,
# ports, state directory and munge daemon of their own), the example basalts
# three times over (12 samples) submitted with `torvelix-batch --slurm` as an
# array of 6 shards and a merge job after it; the merged OUTPUT/ must be one
# run's byte for byte. Submitted again, every shard is kept and only the merge
# job runs; with a skipped sample the merge job names the shard and fails, and
# the results are still one run's. In a working directory whose name holds
# $( ), backticks, quotes, a ; and a %, the submit line that --slurm-dry-run
# prints, pasted into a shell, submits both jobs and runs nothing of the name.
# The daemons are stopped at the end, however it ends.
# Installs slurm-wlm and munge with apt-get when they are missing. Not part of
# the test suite (it needs root and starts daemons).
#   scripts/test_slurm.sh          (TORVELIX=PATH names the program; otherwise build/torvelix, built if missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="${TORVELIX:-$root/build/torvelix}"
shards=6
wait_s=300

step() { echo "== $*"; }
fail() { echo "FAIL: $*"; exit 1; }

apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$@" ||
    { apt-get -o DPkg::Lock::Timeout=600 update &&
      DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$@"; }
}

step "packages"
command -v slurmctld >/dev/null && command -v slurmd >/dev/null && command -v sbatch >/dev/null &&
  command -v munged >/dev/null || apt_install slurm-wlm munge >/tmp/test_slurm.apt.log 2>&1 ||
  { tail -20 /tmp/test_slurm.apt.log; fail "apt-get could not install slurm-wlm and munge"; }
echo "$(slurmctld -V), $(munged --version 2>&1 | head -1 | cut -d' ' -f1)"
if [ ! -x "$program" ]; then
  step "building the program"
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DTORVELIX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$root/build" -j4 --target torvelix >/dev/null
fi
export TORVELIX="$program"
"$program" --version | head -1

tmp="$(mktemp -d /tmp/torvelix-slurm.XXXXXX)"
pids=()
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
dump_logs() {
  local log
  for log in "$tmp"/log/*.log; do
    [ -f "$log" ] && { echo "---- $log (last 25 lines)"; tail -25 "$log"; }
  done
}
trap 'status=$?; [ "$status" = 0 ] || dump_logs; stop_daemons; rm -rf "$tmp"; exit "$status"' EXIT
chmod 755 "$tmp"
mkdir -p "$tmp"/{munge,state,spool,log,run}
chmod 755 "$tmp/munge"

# Free TCP ports on the loopback address for the controller and the node daemon.
read -r ctl_port node_port < <(python3 -c '
import socket
ss = [socket.socket() for _ in range(2)]
for s in ss: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in ss])')
host="$(hostname -s)"
node="torvelix-node"

step "munge (private key and socket)"
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge/munge.key"
socket="$tmp/munge/munge.socket"
munged --foreground --force --key-file="$tmp/munge/munge.key" --socket="$socket" \
  --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/munged.seed" --log-file="$tmp/log/munged.log" &
pids+=($!)
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
munge --socket="$socket" -n | unmunge --socket="$socket" | grep -q '^STATUS: *Success' || fail "munge does not work"
echo "munged on $socket"

step "slurm.conf"
# The node as slurmd finds this machine (CPUs, sockets, cores, memory), under a name of our own.
hardware="$(slurmd -C | head -1 | sed 's/^NodeName=[^ ]* //')"
[ -n "$hardware" ] || hardware="CPUs=$(nproc)"
export SLURM_CONF="$tmp/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=torvelix-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctl_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/run/slurmctld.pid
SlurmdPidFile=$tmp/run/slurmd-%n.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=60
MinJobAge=600
NodeName=$node NodeHostname=$host NodeAddr=127.0.0.1 $hardware State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
cat "$SLURM_CONF"

step "slurmctld and slurmd"
slurmctld -D -i -f "$SLURM_CONF" &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$node" &
pids+=($!)
state=""
for _ in $(seq 60); do
  state="$(sinfo -h -n "$node" -o %T 2>/dev/null || true)"
  [ "$state" = idle ] && break
  sleep 1
done
sinfo
[ "$state" = idle ] || fail "the node did not become idle (state: ${state:-no answer from slurmctld})"

# example_workdir DIR [ROW TO SKIP]: the example basalts three times over, every
# sample from its liquidus; the row named is skipped by the program (a negative oxide).
example_workdir() {
  mkdir -p "$1"
  cp "$root"/examples/basalts/__INPUT "$root"/examples/basalts/_THERM_* "$1/"
  sed -i 's/^NCOMPOS\t.*/NCOMPOS\t0/' "$1/__INPUT"
  { cat "$root/examples/basalts/__COMPOS"; tail -n +2 "$root/examples/basalts/__COMPOS"
    tail -n +2 "$root/examples/basalts/__COMPOS"; } >"$1/__COMPOS"
  [ -z "${2:-}" ] || sed -i "$(($2 + 1))s/\t\([0-9.]*\)\t/\t-\1\t/" "$1/__COMPOS"
}

# single_run DIR: one run of the program; its exit status.
single_run() { local s=0; "$program" "$1" >"$1.console" 2>&1 </dev/null || s=$?; echo "$s"; }

# submit_and_wait DIR: torvelix-batch --slurm, then the merge job's end; prints "JobState=... ExitCode=...".
submit_and_wait() {
  local dir="$1" job f
  "$root/scripts/torvelix-batch" --shards "$shards" --slurm "$dir" | tee "$dir.submit" >&2
  job="$(sed -n 's/.* merge job \([0-9]*\).*/\1/p' "$dir.submit")"
  [ -n "$job" ] || fail "no merge job was submitted"
  squeue >&2
  for _ in $(seq "$wait_s"); do
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
    sleep 1
  done
  [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] || fail "the merge job did not end within $wait_s s"
  { echo "---- the merge job's log ($dir/.batch/slurm/merge.out)"; cat "$dir/.batch/slurm/merge.out"
    for f in "$dir/.batch/slurm/"shard-*.out; do echo "$(basename "$f"): $(wc -c <"$f") bytes"; done; } >&2
  scontrol show job "$job" | grep -o 'JobState=[A-Z]*\|ExitCode=[0-9:]*' | tr '\n' ' '
}

result_files() { (cd "$1/OUTPUT" && ls -A | grep -v -x -e COUNTER.TXT -e RUN_STATE.TXT -e .lock | sort); }
state_lines() { grep -v -e '^process' -e '^started' -e '^ended' "$1/OUTPUT/RUN_STATE.TXT"; }

# same_results SINGLE BATCH: every result file byte for byte, the same samples and exit status.
same_results() {
  local f
  diff <(result_files "$1") <(result_files "$2") || fail "$2: other result files than one run's"
  for f in $(result_files "$1"); do
    cmp "$1/OUTPUT/$f" "$2/OUTPUT/$f" || fail "$2: OUTPUT/$f differs from one run's"
  done
  diff <(state_lines "$1") <(state_lines "$2") || fail "$2: RUN_STATE.TXT lists other samples"
  echo "same as one run: $(result_files "$1" | wc -l) files ($(result_files "$1" | tr '\n' ' '))"
}

work="$tmp/work"
step "the sharded example: one run"
example_workdir "$work/example"
cp -r "$work/example" "$work/single"
single_status="$(single_run "$work/single")"
echo "one run: exit status $single_status, $(grep -c '^sample' "$work/single/OUTPUT/RUN_STATE.TXT") samples"
[ "$single_status" = 0 ] || fail "one run of the example ended with $single_status"

step "the sharded example: the scripts alone (--slurm-dry-run)"
"$root/scripts/torvelix-batch" --shards "$shards" --slurm-dry-run "$work/example"
cat "$work/example/.batch/slurm/shards.sbatch" "$work/example/.batch/slurm/merge.sbatch"

step "the sharded example: $shards shards as a job array, the merge job after it"
state="$(submit_and_wait "$work/example")"
echo "merge job: $state"
[ "$state" = "JobState=COMPLETED ExitCode=0:0 " ] || fail "the merge job did not complete with status 0"
same_results "$work/single" "$work/example"

step "submitted again: every shard is kept, only the merge job runs"
state="$(submit_and_wait "$work/example")"
echo "merge job: $state"
grep -q "every shard finished earlier" "$work/example.submit" || fail "shards were submitted again"
same_results "$work/single" "$work/example"

step "a skipped sample (row 6): the merge job names the shard and fails, the results are still one run's"
example_workdir "$work/failing" 6
cp -r "$work/failing" "$work/failing-single"
[ "$(single_run "$work/failing-single")" = 1 ] || fail "one run of the failing example did not end with 1"
state="$(submit_and_wait "$work/failing")"
echo "merge job: $state"
[ "$state" = "JobState=FAILED ExitCode=1:0 " ] || fail "the merge job did not fail with status 1"
grep -q '^\[error\] shard-003 (rows 5-6, lines 6-7 of __COMPOS) ended with status 1' \
  "$work/failing/.batch/slurm/merge.out" || fail "the merge job did not name the shard that failed"
same_results "$work/failing-single" "$work/failing"
step "a working directory whose name holds \$( ), backticks, quotes, a ; and a %: the printed submit line pasted into a shell"
hostile="$work/w \$(touch INJ1) \`touch INJ2\` 'q' \"dq\" ;touch INJ3 50%"
example_workdir "$hostile"
(cd "$work" && "$root/scripts/torvelix-batch" --shards "$shards" --slurm-dry-run "$hostile") | tee "$work/hostile.submit"
line="$(sed -n 's/^\[batch\] to submit: //p' "$work/hostile.submit")"
[ -n "$line" ] || fail "no submit line was printed"
job="$(cd "$work" && bash -c "$line" | sed -n 's/^Submitted batch job \([0-9]*\).*/\1/p')"
[ -n "$job" ] || fail "the pasted submit line submitted no merge job"
for _ in $(seq "$wait_s"); do [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break; sleep 1; done
state="$(scontrol show job "$job" | grep -o 'JobState=[A-Z]*\|ExitCode=[0-9:]*' | tr '\n' ' ')"
echo "merge job: $state"
[ "$state" = "JobState=COMPLETED ExitCode=0:0 " ] || { cat "$hostile/.batch/slurm/merge.out"; fail "the merge job did not complete"; }
same_results "$work/single" "$hostile"
[ "$(ls "$hostile/.batch/slurm/" | grep -c '^shard-[0-9]*\.out$')" = "$shards" ] || fail "the shards' Slurm logs are not where the scripts name them"
[ -z "$(find "$work" -name 'INJ*')" ] || fail "a command line ran part of the working directory's name"
echo "the pasted line submitted both jobs; nothing of the name was run"

echo "Slurm: the job array and the merge job give one run's files, and report a shard that failed"
