"""The shards' results merged into WORKDIR/OUTPUT/ as one run of the whole
table writes them.

- 00000001.Z7.TXT: one title line (the first shard's with rows), then every
  shard's rows in table order, the "#" of each row (the sample's number in its
  run) raised by the samples of the earlier shards. The number is written as
  the program writes it, right-aligned in four characters; past 9 999 it takes
  as many as it needs, as the program does.
- the per-sample files: the names one run would give, the "_2", "_3", ...
  rule applied over the whole table in table order to the file each sample's
  name gives (as the shards list them); their "#" renumbered too.
- OUTPUT.TXT: the shards' summaries one after another.
- RUN_STATE.TXT: the batch's state and its samples with their merged numbers.
- COUNTER.TXT: the last shard's.

The per-sample files the earlier RUN_STATE.TXT lists as its run's are removed
first, and no other; each per-sample file is listed ("file") before it is made.

Every file is written inside OUTPUT/ opened once, never through a link (see
batch_files); copies keep the permissions of their source. The caller holds
OUTPUT/.lock.
"""

from __future__ import annotations

import os
import stat
from dataclasses import dataclass, field

import batch_layout as layout
import batch_names
import batch_runstate as runstate
from batch_check import ShardCheck
from batch_files import PART_SUFFIX, Folder, RowWriter, open_regular

NUMBER_FORMAT = b"%4d"


class MergeError(Exception):
    """A shard's results that cannot be merged (a file missing, a row without a number)."""


@dataclass
class MergeResult:
    samples: list[runstate.Sample] = field(default_factory=list)    # those merged whole
    rows: int = 0
    error: str = ""     # why the merge ended before its end ("" when it did not)
    files: list[str] = field(default_factory=list)  # the per-sample files it created ("file" lines)
    unconverged_steps: int = 0  # the shards' sum


def renumber(line: bytes, offset: int) -> bytes:
    """`line` with its first cell, a sample number, raised by `offset`."""
    cell, tab, rest = line.partition(b"\t")
    try:
        number = int(cell)
    except ValueError:
        raise MergeError(f'a result row begins with "{cell.decode(errors="replace")}", not a sample number') from None
    return NUMBER_FORMAT % (number + offset) + tab + rest


def copy_rows(src: str, dst: RowWriter, offset: int, title: bool) -> int:
    """Appends the rows of the result file `src` to `dst`, renumbered, after its
    title line when `title`; the rows copied."""
    rows = 0
    with open_result(src) as f:
        first = f.readline()
        if first and title:
            dst.write(first)
        for line in f:
            dst.write(renumber(line, offset) if offset else line)
            rows += 1
    return rows


def open_result(path: str):
    """A result file of a shard, never read through a link."""
    return open_regular(path, follow_links=False)


def is_file(path: str) -> bool:
    return os.path.isfile(path) and not os.path.islink(path)


def free_name(first_file: str, used: set[str]) -> str:
    """`first_file`, or when an earlier sample has it, the same with _2, _3, ... before the suffix."""
    stem = first_file[:-len(layout.SAMPLE_FILE_SUFFIX)]
    name, k = first_file, 2
    while name in used:
        name, k = f"{stem}_{k}{layout.SAMPLE_FILE_SUFFIX}", k + 1
    return name


def checked_sample_path(path: str) -> str:
    """A per-sample file as RUN_STATE.TXT names it: OUTPUT/00000001_<name>.Z7.TXT and nothing else,
    its name without control characters (the program writes each as "_")."""
    folder, _, name = path.partition("/")
    if folder != layout.OUTPUT_DIR or "/" in name or not layout.is_sample_file_name(name) \
            or not name.endswith(layout.SAMPLE_FILE_SUFFIX) or batch_names.safe(name) != name:
        raise MergeError(f'RUN_STATE.TXT names "{batch_names.shown(path)}", not a per-sample file of OUTPUT/')
    return path


def remove_listed_files(out: Folder, earlier: runstate.RunState | None) -> None:
    """The per-sample files the earlier run's RUN_STATE.TXT lists as its own, and
    no other: by their entries in OUTPUT/ (a link as a link), a name that is no
    per-sample file of OUTPUT/ passed over, a directory left."""
    for path in earlier.created() if earlier else []:
        folder, _, name = path.partition("/")
        if folder != layout.OUTPUT_DIR or "/" in name or not layout.is_sample_file_name(name):
            continue
        st = out.lstat(name)
        if st is not None and not stat.S_ISDIR(st.st_mode):
            out.remove(name)


def file_mode(path: str) -> int:
    return stat.S_IMODE(os.lstat(path).st_mode)


def copy_sample_file(src: str, out: Folder, name: str, offset: int, log: runstate.CreationLog) -> None:
    """The per-sample file `src` of a shard as `name` in OUTPUT/, renumbered, with the permissions of `src`."""
    if not is_file(src):
        raise MergeError(f"{src} is missing (RUN_STATE.TXT lists it)")
    for created in (name + PART_SUFFIX, name):
        log.add(f"{layout.OUTPUT_DIR}/{created}")
    with out.writer(name, file_mode(src)) as w:
        copy_rows(src, w, offset, title=True)


def append_lines(src: str, dst: RowWriter) -> None:
    if is_file(src):
        with open_result(src) as f:
            for line in f:
                dst.write(line)


def merge_shard(check: ShardCheck, out: Folder, rows_out: RowWriter, summary_out: RowWriter, used: set[str],
                result: MergeResult, log: runstate.CreationLog) -> None:
    shard = check.shard_dir
    offset = len(result.samples)
    all_rows = shard.output(layout.ALL_ROWS)
    if is_file(all_rows):
        result.rows += copy_rows(all_rows, rows_out, offset, title=rows_out.rows == 0)
    append_lines(shard.output(layout.SUMMARY), summary_out)
    for s in check.state.samples:
        file = s.file
        if file != runstate.NO_FILE:
            file = free_name(checked_sample_path(s.first_file), used)
            used.add(file)
            copy_sample_file(os.path.join(shard.path, checked_sample_path(s.file)), out,
                             file[len(layout.OUTPUT_DIR) + 1:], offset, log)
        result.samples.append(runstate.Sample(s.number + offset, s.first_file, file))
    result.unconverged_steps += check.state.unconverged_steps()


def copy_counter(checks: list[ShardCheck], out: Folder) -> None:
    """The last shard's COUNTER.TXT, with its permissions."""
    src = checks[-1].shard_dir.output(layout.COUNTER) if checks else ""
    if src and is_file(src):
        with open_result(src) as f:
            out.write(layout.COUNTER, f.read(), file_mode(src))


def merge(workdir: str, checks: list[ShardCheck], started: str) -> MergeResult:
    """Writes the merged results of `checks` (finished shards, in table order).
    A merge that cannot be finished (a file that cannot be written or read)
    keeps what it wrote, in whole rows, and says why in the result's `error`."""
    result, used = MergeResult(), set()
    with Folder(layout.output_dir(workdir)) as out:
        earlier = runstate.read_in(out)
        runstate.write(out, runstate.text(runstate.RUNNING, started))
        remove_listed_files(out, earlier)
        log = runstate.CreationLog(out)
        try:
            with out.writer(layout.ALL_ROWS) as rows_out, out.writer(layout.SUMMARY) as summary_out:
                for check in checks:
                    merge_shard(check, out, rows_out, summary_out, used, result, log)
            copy_counter(checks, out)
        except (MergeError, OSError) as e:
            result.error = str(e)
        finally:
            log.close()
            result.files = log.files
    return result


def write_end_state(workdir: str, started: str, finished: bool, exit_status: int,
                    result: MergeResult) -> None:
    """A finished merge lists its samples; one that ended early the files it created too."""
    state = runstate.FINISHED if finished else runstate.ENDED_EARLY
    files = [] if finished else result.files
    with Folder(layout.output_dir(workdir)) as out:
        runstate.write(out, runstate.text(state, started, runstate.now(), exit_status, result.samples, files,
                                          result.unconverged_steps))
