"""Where things are: the files a run of the program reads and writes in its
working directory, and the batch's own directory of shards beside them.

    WORKDIR/__INPUT, WORKDIR/__COMPOS, WORKDIR/_THERM_*     the user's inputs
    WORKDIR/OUTPUT/                                         the merged results
    WORKDIR/.batch/plan.json                                the split of the table
    WORKDIR/.batch/shard-001/ ...                           one working directory per shard
    WORKDIR/.batch/slurm/                                   the Slurm scripts and their logs
"""

from __future__ import annotations

import os

# Inputs of a run, in its working directory.
CONFIG_FILE = "__INPUT"
DEFAULT_TABLE = "__COMPOS"
THERMOMETER_PREFIX = "_THERM_"

# Results of a run, in WORKDIR/OUTPUT/.
OUTPUT_DIR = "OUTPUT"
ALL_ROWS = "00000001.Z7.TXT"
SUMMARY = "OUTPUT.TXT"
COUNTER = "COUNTER.TXT"
RUN_STATE = "RUN_STATE.TXT"
LOCK = ".lock"
SAMPLE_FILE_PREFIX = "00000001_"
SAMPLE_FILE_SUFFIX = ".Z7.TXT"
UNFINISHED_SUFFIX = ".part"

# The batch's directory and what each shard directory holds beside a run's files.
BATCH_DIR = ".batch"
PLAN_FILE = "plan.json"
SHARD_PREFIX = "shard-"
SHARD_TABLE = DEFAULT_TABLE
CONSOLE_LOG = "console.log"
INPUTS_HASH = "INPUTS.SHA256"
RESULTS_RECORD = "RESULTS.SHA256"
JOB_LOG = "parallel-joblog.txt"
SLURM_DIR = "slurm"
APT_LOG = "apt-get.log"

# Shard numbers are written with at least this many digits.
SHARD_DIGITS = 3


def shard_digits(count: int) -> int:
    return max(SHARD_DIGITS, len(str(count)))


def shard_name(number: int, count: int) -> str:
    """shard-001 ... for shard `number` (from 1) of `count`."""
    return f"{SHARD_PREFIX}{number:0{shard_digits(count)}d}"


def batch_dir(workdir: str) -> str:
    return os.path.join(workdir, BATCH_DIR)


def output_dir(workdir: str) -> str:
    return os.path.join(workdir, OUTPUT_DIR)


def output_file(workdir: str, name: str) -> str:
    return os.path.join(workdir, OUTPUT_DIR, name)


def is_sample_file_name(name: str) -> bool:
    """A per-sample result file of some run, finished or not."""
    return name.startswith(SAMPLE_FILE_PREFIX) and (
        name.endswith(SAMPLE_FILE_SUFFIX) or name.endswith(SAMPLE_FILE_SUFFIX + UNFINISHED_SUFFIX))
