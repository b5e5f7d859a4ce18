"""The shards' results merged into WORKDIR/OUTPUT/ as one run of the whole
table writes them.

- 00000001.Z7.TXT: one title line (the first shard's with rows), then every
  shard's rows in table order, the "#" of each row (the sample's number in its
  run) raised by the samples of the earlier shards. The number is written as
  the program writes it, right-aligned in four characters; past 9 999 it takes
  as many as it needs (one run never numbers that far).
- the per-sample files: the names one run would give, the "_2", "_3", ...
  rule applied over the whole table in table order to the file each sample's
  name gives (as the shards list them); their "#" renumbered too.
- OUTPUT.TXT: the shards' summaries one after another.
- RUN_STATE.TXT: the batch's state and its samples with their merged numbers.

The caller holds OUTPUT/.lock.
"""

from __future__ import annotations

import os
import shutil
from dataclasses import dataclass, field

import batch_layout as layout
import batch_runstate as runstate
from batch_check import ShardCheck

NUMBER_FORMAT = b"%4d"


class MergeError(Exception):
    """A shard's results that cannot be merged (a file missing, a row without a number)."""


@dataclass
class MergeResult:
    samples: list[runstate.Sample] = field(default_factory=list)
    rows: int = 0


def renumber(line: bytes, offset: int) -> bytes:
    """`line` with its first cell, a sample number, raised by `offset`."""
    cell, tab, rest = line.partition(b"\t")
    try:
        number = int(cell)
    except ValueError:
        raise MergeError(f'a result row begins with "{cell.decode(errors="replace")}", not a sample number') from None
    return NUMBER_FORMAT % (number + offset) + tab + rest


def copy_rows(src: str, dst, offset: int, title: bool) -> int:
    """Appends the rows of the result file `src` to `dst`, renumbered, after its
    title line when `title`; the rows copied."""
    rows = 0
    with open(src, "rb") as f:
        first = f.readline()
        if first and title:
            dst.write(first)
        for line in f:
            dst.write(renumber(line, offset) if offset else line)
            rows += 1
    return rows


def free_name(first_file: str, used: set[str]) -> str:
    """`first_file`, or when an earlier sample has it, the same with _2, _3, ... before the suffix."""
    stem = first_file[:-len(layout.SAMPLE_FILE_SUFFIX)]
    name, k = first_file, 2
    while name in used:
        name, k = f"{stem}_{k}{layout.SAMPLE_FILE_SUFFIX}", k + 1
    return name


def checked_sample_path(path: str) -> str:
    """A per-sample file as RUN_STATE.TXT names it: OUTPUT/00000001_<name>.Z7.TXT and nothing else."""
    folder, _, name = path.partition("/")
    if folder != layout.OUTPUT_DIR or "/" in name or not layout.is_sample_file_name(name) \
            or not name.endswith(layout.SAMPLE_FILE_SUFFIX):
        raise MergeError(f'RUN_STATE.TXT names "{path}", not a per-sample file of OUTPUT/')
    return path


def remove_sample_files(output_dir: str) -> None:
    """The per-sample files of earlier runs (and links in their place), as a run removes them."""
    for entry in os.scandir(output_dir):
        if layout.is_sample_file_name(entry.name) and not entry.is_dir(follow_symlinks=False):
            os.remove(entry.path)


def copy_sample_file(src: str, dst: str, offset: int) -> None:
    if not os.path.isfile(src):
        raise MergeError(f"{src} is missing (RUN_STATE.TXT lists it)")
    unfinished = dst + layout.UNFINISHED_SUFFIX
    with open(unfinished, "wb") as out:
        copy_rows(src, out, offset, title=True)
    os.replace(unfinished, dst)


def append_file(src: str, dst) -> None:
    if os.path.isfile(src):
        with open(src, "rb") as f:
            shutil.copyfileobj(f, dst)


def merge_shard(check: ShardCheck, workdir: str, rows_out, summary_out, used: set[str], result: MergeResult) -> None:
    shard = check.shard_dir
    offset = len(result.samples)
    all_rows = shard.output(layout.ALL_ROWS)
    if os.path.isfile(all_rows):
        result.rows += copy_rows(all_rows, rows_out, offset, title=rows_out.tell() == 0)
    append_file(shard.output(layout.SUMMARY), summary_out)
    for s in check.state.samples:
        file = s.file
        if file != runstate.NO_FILE:
            file = free_name(checked_sample_path(s.first_file), used)
            used.add(file)
            copy_sample_file(os.path.join(shard.path, checked_sample_path(s.file)), os.path.join(workdir, file),
                             offset)
        result.samples.append(runstate.Sample(s.number + offset, s.first_file, file))


def merge(workdir: str, checks: list[ShardCheck], started: str) -> MergeResult:
    """Writes the merged results of `checks` (finished shards, in table order)."""
    out = layout.output_dir(workdir)
    state_file = os.path.join(out, layout.RUN_STATE)
    runstate.write(state_file, runstate.text(runstate.RUNNING, started))
    remove_sample_files(out)
    result, used = MergeResult(), set()
    with open(os.path.join(out, layout.ALL_ROWS), "wb") as rows_out, \
            open(os.path.join(out, layout.SUMMARY), "wb") as summary_out:
        for check in checks:
            merge_shard(check, workdir, rows_out, summary_out, used, result)
    if checks and os.path.isfile(checks[-1].shard_dir.output(layout.COUNTER)):
        shutil.copyfile(checks[-1].shard_dir.output(layout.COUNTER), os.path.join(out, layout.COUNTER))
    return result


def write_end_state(workdir: str, started: str, finished: bool, exit_status: int,
                    samples: list[runstate.Sample]) -> None:
    state = runstate.FINISHED if finished else runstate.ENDED_EARLY
    runstate.write(os.path.join(layout.output_dir(workdir), layout.RUN_STATE),
                   runstate.text(state, started, runstate.now(), exit_status, samples))
