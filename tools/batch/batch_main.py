"""torvelix-batch: one working directory's composition table computed in
shards, on all cores of this machine (GNU parallel) or as a Slurm job array,
and the shards' results merged into WORKDIR/OUTPUT/ as one run would have
written them.

    torvelix-batch [-j N] [--shards K] [--slurm | --slurm-dry-run] WORKDIR
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
import time

import batch_layout as layout
import batch_parallel
import batch_program
import batch_runstate as runstate
import batch_shards
import batch_slurm
from batch_check import check, merged_count, report, seal
from batch_console import say
from batch_files import Folder, NotRegularFile, UnsafePath
from batch_lock import LockHeld, lock_output
from batch_merge import merge, write_end_state
from batch_plan import SHARDS_PER_WORKER, Plan, earlier_shard_count, make_plan, read_plan, write_plan
from batch_progress import Progress
from batch_table import Config, InputError, Table, read_config, read_table

EXIT_OK, EXIT_FAILED, EXIT_INTERRUPTED = 0, 1, 130


def cores() -> int:
    return len(os.sched_getaffinity(0))


def positive_int(text: str) -> int:
    n = int(text)
    if n < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return n


def parse_args(argv: list[str]) -> argparse.Namespace:
    p = argparse.ArgumentParser(
        prog="torvelix-batch",
        description="Computes the composition table of a working directory in shards, on all cores with GNU "
                    "parallel or as a Slurm job array, and merges the results into WORKDIR/OUTPUT/ as one run "
                    "writes them. The shards are working directories under WORKDIR/.batch/; a shard that "
                    "finished on the same inputs is kept, so the same command goes on after an interruption.")
    p.add_argument("-j", "--jobs", type=positive_int, default=cores(),
                   help="shards run at once (default: the cores of this machine, %(default)s)")
    p.add_argument("--shards", type=positive_int,
                   help=f"parts the table is split into (default: {SHARDS_PER_WORKER} per worker, "
                        "never more than the rows)")
    mode = p.add_mutually_exclusive_group()
    mode.add_argument("--slurm", action="store_true",
                      help="submit the shards as a Slurm job array and a merge job after it (sbatch)")
    mode.add_argument("--slurm-dry-run", action="store_true", help="only write the Slurm scripts and say where")
    mode.add_argument("--merge-only", action="store_true",
                      help="merge the shards of the last split into OUTPUT/ (the Slurm merge job does this)")
    p.add_argument("workdir", metavar="WORKDIR", help="the working directory (__INPUT, the table, _THERM_*)")
    return p.parse_args(argv)


def read_inputs(workdir: str) -> tuple[Config, Table]:
    try:
        config_file = batch_shards.read_input(os.path.join(workdir, layout.CONFIG_FILE))
    except FileNotFoundError:
        raise InputError(f"no {layout.CONFIG_FILE} in {workdir}: a batch reads its configuration from that file") \
            from None
    config = read_config(config_file.data)
    config.file_mode = config_file.mode
    try:
        table_file = batch_shards.read_input(os.path.join(workdir, config.fcompos))
    except FileNotFoundError:
        raise InputError(f"{config.fcompos}: no such file in {workdir}") from None
    table = read_table(table_file.data, config.fcompos)
    table.file_mode = table_file.mode  # a table outside the working directory is copied as private as it is
    return config, table


def merge_and_report(workdir: str, plan: Plan, shards: list[batch_shards.ShardDir], started: str) -> int:
    """Checks the shards, merges what one run would have computed, says what failed; the exit status."""
    for s in shards:
        seal(s)
    checks = [check(s) for s in shards]
    for line in report(checks, plan.table):
        say(line)
    n = merged_count(checks)
    finished = n == len(checks)
    status = EXIT_FAILED if any(c.failed() for c in checks) else EXIT_OK
    t0 = time.monotonic()
    result = merge(workdir, checks[:n], started)
    if result.error:
        say(f"[error] the results cannot be merged: {result.error}; {layout.RUN_STATE} says ended early")
        write_end_state(workdir, started, False, EXIT_FAILED, result)
        return EXIT_FAILED
    write_end_state(workdir, started, finished, status, result)
    say(f"[batch] merged {len(result.samples)} samples ({result.rows} rows) of {n} of {len(checks)} shards into "
        f"{layout.output_dir(workdir)} in {time.monotonic() - t0:.2f} s; exit status {status}")
    return status


def check_batch_dir(workdir: str) -> None:
    """.batch/ made if missing; refused, before anything in it is read, when it is a link or not the user's."""
    Folder(layout.batch_dir(workdir), create=True).close()


def prepare(workdir: str, program: str, args: argparse.Namespace) -> tuple[Plan, list[batch_shards.ShardDir]]:
    check_batch_dir(workdir)
    config, table = read_inputs(workdir)
    count = args.shards
    if count is None and (count := earlier_shard_count(workdir, config, table)) is not None:
        say(f"[NOTE] {count} shards, as in the earlier batch of this table (--shards sets another number)")
    plan = make_plan(config, table, args.jobs, count)
    for note in plan.notes:
        say(f"[NOTE] {note}")
    thermometers = batch_shards.thermometer_files(workdir)
    program_id = batch_program.identity(program, default_set=not thermometers)
    shards = batch_shards.prepare(workdir, plan, config, table, thermometers, program_id)
    write_plan(plan, workdir)
    for s in shards:
        if s.rerun_why:
            say(f"[NOTE] {s.shard.name} finished earlier on the same inputs, but {s.rerun_why}: it runs again")
    kept = sum(1 for s in shards if s.kept)
    say(f"[batch] {plan.rows} rows of {plan.table} in {len(shards)} shards ({layout.batch_dir(workdir)}): "
        f"{kept} finished earlier and kept, {len(shards) - kept} to run; program {program}")
    return plan, shards


def run_here(workdir: str, program: str, args: argparse.Namespace, started: str) -> int:
    with lock_output(workdir):
        plan, shards = prepare(workdir, program, args)
        if any(not s.kept for s in shards):
            batch_parallel.ensure_parallel(layout.batch_dir(workdir), say)
            say(f"[batch] running with GNU parallel, {args.jobs} at a time; each shard's console is its "
                f"{layout.CONSOLE_LOG}")
            batch_parallel.run(program, args.jobs, workdir, shards, Progress(shards))
        return merge_and_report(workdir, plan, shards, started)


def run_slurm(workdir: str, program: str, command: str, args: argparse.Namespace) -> int:
    with lock_output(workdir):  # no run may be working in OUTPUT/ now; the merge job takes the lock itself
        plan, shards = prepare(workdir, program, args)
    scripts = batch_slurm.write_scripts(program, command, workdir, shards)
    if args.slurm_dry_run:
        say(f"[batch] Slurm scripts written: {scripts.array if scripts.task_ids else '(no shard to run)'} "
            f"(tasks {scripts.task_ids or 'none'}) and {scripts.merge}")
        say(f"[batch] to submit: {batch_slurm.submit_command(scripts)}")
        return EXIT_OK
    array_id, merge_id = batch_slurm.submit(scripts)
    if array_id is not None:
        say(f"[batch] submitted job array {array_id} (tasks {scripts.task_ids}) and merge job {merge_id} after it; "
            f"the merge writes {layout.output_dir(workdir)} and says what failed in "
            f"{os.path.join(layout.batch_dir(workdir), layout.SLURM_DIR, 'merge.out')}")
    else:
        say(f"[batch] every shard finished earlier; submitted the merge job {merge_id}")
    return EXIT_OK


def merge_only(workdir: str, started: str) -> int:
    check_batch_dir(workdir)
    try:
        plan = read_plan(workdir)
    except FileNotFoundError:
        raise InputError(f"no split of a table in {layout.batch_dir(workdir)}: run torvelix-batch WORKDIR first")
    except (OSError, ValueError, TypeError, KeyError, AttributeError) as e:
        raise InputError(f"{os.path.join(layout.batch_dir(workdir), layout.PLAN_FILE)} cannot be read as the split "
                         f"of a table ({e}); run torvelix-batch WORKDIR again") from None
    for note in plan.notes:
        say(f"[NOTE] {note}")
    with lock_output(workdir):
        return merge_and_report(workdir, plan, batch_shards.open_shards(workdir, plan), started)


def raise_interrupt(signum, frame):
    raise KeyboardInterrupt


def main(argv: list[str], command: str) -> int:
    """`command`: the path of the batch command itself (the Slurm merge job runs it)."""
    args = parse_args(argv)
    workdir = os.path.abspath(args.workdir)
    started = runstate.now()
    signal.signal(signal.SIGTERM, raise_interrupt)
    try:
        if "\n" in workdir:
            raise InputError("the working directory's path holds a line break")
        if not os.path.isdir(workdir):
            raise InputError(f"{workdir} is not a directory: a batch works in an existing working directory")
        if args.merge_only:
            return merge_only(workdir, started)
        program = batch_program.find(os.path.dirname(command))
        if args.slurm or args.slurm_dry_run:
            return run_slurm(workdir, program, command, args)
        return run_here(workdir, program, args, started)
    except LockHeld as e:
        say(f"[error] {layout.output_dir(workdir)} is in use by another run ({e} is locked); wait for it to end")
    except (InputError, UnsafePath, NotRegularFile, batch_program.ProgramNotFound, batch_parallel.ParallelMissing,
            batch_slurm.SubmitError) as e:
        say(f"[error] {e}")
    except batch_shards.ShardBusy as e:
        say(f"[error] a run is working in {e} (another batch?); wait for it to end")
    except OSError as e:
        say(f"[error] {e}")
    except KeyboardInterrupt:
        say("\n[batch] interrupted: the shards that finished are kept; the same command goes on from there")
        return EXIT_INTERRUPTED
    return EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:], os.path.realpath(sys.argv[0])))
