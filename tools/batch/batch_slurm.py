"""The shards as a Slurm job array: one task per shard to run, and a merge job
that waits for the whole array (afterany: it runs however the tasks end) and
runs `torvelix-batch --merge-only WORKDIR`, which checks every shard's state
and reports the failures. The working directory must be on a file system that
the compute nodes share. sbatch takes the partition, time limit and other
settings from its own environment variables (SBATCH_PARTITION,
SBATCH_TIMELIMIT, ...).
"""

from __future__ import annotations

import os
import shlex
import subprocess
from dataclasses import dataclass

import batch_layout as layout
from batch_files import Folder
from batch_parallel import shard_command
from batch_shards import ShardDir

ARRAY_SCRIPT = "shards.sbatch"
MERGE_SCRIPT = "merge.sbatch"
JOB_NAME = "torvelix"
SUBMIT_TIMEOUT_S = 120
SCRIPT_MODE = 0o755     # permissions of the scripts written


class SubmitError(Exception):
    pass


@dataclass
class Scripts:
    array: str
    merge: str
    task_ids: str           # the array's task ids: the numbers of the shards to run


def task_ids(numbers: list[int]) -> str:
    """1-4,7,9-10: the numbers as Slurm's --array takes them."""
    parts, i = [], 0
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        parts.append(str(numbers[i]) if i == j else f"{numbers[i]}-{numbers[j]}")
        i = j + 1
    return ",".join(parts)


def log_option(log_dir: str, name: str) -> str:
    """The #SBATCH --output option of a log `name` in `log_dir`: a "%" of the
    directory's name kept from Slurm's file name patterns, the whole quoted as
    sbatch reads its #SBATCH lines (as a shell does)."""
    return "--output=" + shlex.quote(log_dir.replace("%", "%%") + "/" + name)


def array_script(program: str, batch_dir: str, shard_count: int, ids: str, log_dir: str) -> str:
    digits = layout.shard_digits(shard_count)
    return f"""#!/bin/bash
# One shard of the table per task: the task id is the shard's number.
#SBATCH --job-name={JOB_NAME}-shards
#SBATCH --array={ids}
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH {log_option(log_dir, "shard-%a.out")}
set -u
shard="$(printf '%s/{layout.SHARD_PREFIX}%0{digits}d' {shlex.quote(batch_dir)} "$SLURM_ARRAY_TASK_ID")"
{shard_command(program, '"$shard"')}
"""


def merge_script(batch_command: str, workdir: str, log_dir: str) -> str:
    return f"""#!/bin/bash
# Merges the shards' results into OUTPUT/ once the array has ended, however
# its tasks ended; fails (and says which shards) unless every shard finished.
#SBATCH --job-name={JOB_NAME}-merge
#SBATCH --ntasks=1
#SBATCH {log_option(log_dir, "merge.out")}
exec {shlex.quote(batch_command)} --merge-only {shlex.quote(workdir)}
"""


def write_scripts(program: str, batch_command: str, workdir: str, shards: list[ShardDir]) -> Scripts:
    batch_dir = layout.batch_dir(workdir)
    log_dir = os.path.join(batch_dir, layout.SLURM_DIR)
    ids = task_ids([i for i, s in enumerate(shards, start=1) if not s.kept])
    scripts = Scripts(os.path.join(log_dir, ARRAY_SCRIPT), os.path.join(log_dir, MERGE_SCRIPT), ids)
    texts = {scripts.merge: merge_script(batch_command, workdir, log_dir)}
    if ids:
        texts[scripts.array] = array_script(program, batch_dir, len(shards), ids, log_dir)
    with Folder(batch_dir, create=True) as batch, batch.child(layout.SLURM_DIR, create=True) as slurm:
        for path, text in texts.items():
            slurm.write(os.path.basename(path), text.encode("utf-8", "surrogateescape"), SCRIPT_MODE)
    return scripts


def sbatch(args: list[str]) -> str:
    """The job id sbatch gives (its --parsable answer is "id" or "id;cluster")."""
    try:
        done = subprocess.run(["sbatch", "--parsable", *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=SUBMIT_TIMEOUT_S)
    except (OSError, subprocess.SubprocessError) as e:
        raise SubmitError(f"sbatch could not be run: {e}") from None
    if done.returncode != 0:
        raise SubmitError(f"{shlex.join(['sbatch', *args])} failed: {done.stderr.strip() or done.stdout.strip()}")
    return done.stdout.strip().split(";")[0]


def submit_command(scripts: Scripts) -> str:
    """The shell command line that submits the scripts as `submit` does, to be pasted as it is."""
    merge = shlex.quote(scripts.merge)
    if not scripts.task_ids:
        return f"sbatch {merge}"
    return (f'jid="$(sbatch --parsable {shlex.quote(scripts.array)})" && '
            f'sbatch --dependency=afterany:"${{jid%%;*}}" {merge}')


def submit(scripts: Scripts) -> tuple[str | None, str]:
    """Submits the array (when a shard is to run) and the merge job after it."""
    if not scripts.task_ids:
        return None, sbatch([scripts.merge])
    array_id = sbatch([scripts.array])
    return array_id, sbatch([f"--dependency=afterany:{array_id}", scripts.merge])
