"""The shards' working directories under WORKDIR/.batch/: each holds the
configuration with NCOMPOS and FCOMPOS set to its rows, its part of the table
(the title line and its rows), copies of the working directory's _THERM_*
files, each with the permissions of the file it comes from, and the hash of
all of these with the program's identity (INPUTS.SHA256, with each file's).

A shard is kept from an earlier batch when its run finished, its inputs hash
the same, and its files are those recorded (batch_record); any other shard
directory is made anew. A .batch/ or shard directory that is a link or not
the user's is refused.
"""

from __future__ import annotations

import hashlib
import os
import stat
from dataclasses import dataclass

import batch_layout as layout
import batch_lock
import batch_record
import batch_runstate as runstate
from batch_files import Folder, link_refusal, open_regular, refuse_unless_owned
from batch_plan import Plan, Shard
from batch_table import Config, InputError, Table, shard_config


class ShardBusy(Exception):
    """A shard directory that a run is working in (from another batch)."""


@dataclass
class InputFile:
    data: bytes
    mode: int | None    # the permissions of its source (None: the default)


@dataclass
class ShardDir:
    shard: Shard
    path: str
    kept: bool = False      # finished in an earlier batch on the same inputs
    rerun_why: str = ""     # why a shard that finished on the same inputs runs again

    def output(self, name: str) -> str:
        return os.path.join(self.path, layout.OUTPUT_DIR, name)

    def console(self) -> str:
        return os.path.join(self.path, layout.CONSOLE_LOG)

    def run_state(self) -> runstate.RunState | None:
        return runstate.read(self.output(layout.RUN_STATE))


def read_input(path: str) -> InputFile:
    """An input file of the user's (through a link too); NotRegularFile for a named pipe, a device."""
    with open_regular(path) as f:
        return InputFile(f.read(), stat.S_IMODE(os.fstat(f.fileno()).st_mode))


def thermometer_files(workdir: str) -> dict[str, InputFile]:
    """The working directory's _THERM_* files. Any entry of that name counts for
    the program (it then uses no default set): one that is not a regular file is refused."""
    files = {}
    for name in sorted(os.listdir(workdir)):
        if not name.startswith(layout.THERMOMETER_PREFIX):
            continue
        path = os.path.join(workdir, name)
        if not os.path.isfile(path):
            raise InputError(f"{path} is not a regular file, and a run would count it as a thermometer file; "
                             f"remove it or put the file there")
        files[name] = read_input(path)
    return files


def shard_inputs(config: Config, table: Table, shard: Shard, thermometers: dict[str, InputFile]) \
        -> dict[str, InputFile]:
    """The input files of a shard, each with the permissions of the file it comes from."""
    # A NUL that one run reads past the table's first bytes may land among the
    # first bytes of a shard's table, which the program would then take for no
    # text: the shard reads "_" for it, as every result table writes it.
    rows = [row.replace(b"\0", b"_") for row in table.rows[shard.first_row:shard.first_row + shard.rows]]
    files = {layout.CONFIG_FILE: InputFile(shard_config(config, shard.rows, layout.SHARD_TABLE), config.file_mode),
             layout.SHARD_TABLE: InputFile(b"".join(line + b"\n" for line in [table.title, *rows]), table.file_mode)}
    files.update(thermometers)
    return files


def inputs_hash(files: dict[str, InputFile], program_id: str) -> str:
    h = hashlib.sha256(program_id.encode("utf-8", "surrogateescape"))
    for name in sorted(files):
        data = files[name].data
        h.update(f"\0{name}\0{len(data)}\0".encode("utf-8", "surrogateescape"))
        h.update(data)
    return h.hexdigest()


def stored_hash(path: str) -> str:
    try:
        with open_regular(os.path.join(path, layout.INPUTS_HASH), follow_links=False) as f:
            return f.readline().decode("utf-8", "surrogateescape").strip()
    except OSError:
        return ""


def rerun_reason(shard_dir: ShardDir, digest: str) -> str | None:
    """None when the shard is kept; else why not ("" when its inputs or program changed, or it did not finish)."""
    state = shard_dir.run_state()
    if stored_hash(shard_dir.path) != digest or state is None or not state.finished():
        return ""
    return batch_record.fault(shard_dir.path) or None


def checked_entry(batch: Folder, name: str) -> os.stat_result | None:
    """The entry `name` of .batch/, refused when it is a link or a directory not the user's."""
    st = batch.lstat(name)
    if st is not None and stat.S_ISLNK(st.st_mode):
        raise link_refusal(batch.join(name))
    if st is not None and stat.S_ISDIR(st.st_mode):
        refuse_unless_owned(st, batch.join(name))
    return st


def remove_shard_dir(batch: Folder, name: str) -> None:
    st = checked_entry(batch, name)
    if st is None:
        return
    if not stat.S_ISDIR(st.st_mode):
        batch.remove(name)
        return
    if batch_lock.is_held(os.path.join(batch.join(name), layout.OUTPUT_DIR)):
        raise ShardBusy(batch.join(name))
    batch.remove_tree(name)


def write_shard_dir(batch: Folder, name: str, files: dict[str, InputFile], digest: str) -> None:
    with batch.child(name, create=True) as shard:
        for file_name, f in files.items():
            shard.write(file_name, f.data, f.mode)
        record = {n: batch_record.digest_bytes(f.data) for n, f in files.items()}
        # last: a shard directory without it is never kept
        shard.write(layout.INPUTS_HASH, (digest + "\n" + batch_record.lines(record)).encode("utf-8",
                                                                                          "surrogateescape"))


def remove_stale_shards(batch: Folder, plan: Plan) -> None:
    names = {s.name for s in plan.shards}
    for entry in batch.names():
        if entry.startswith(layout.SHARD_PREFIX) and entry not in names:
            remove_shard_dir(batch, entry)


def prepare(workdir: str, plan: Plan, config: Config, table: Table, thermometers: dict[str, InputFile],
            program_id: str) -> list[ShardDir]:
    """The shard directories of `plan`, kept or made anew; shard directories of
    an earlier split that this one has not are removed."""
    dirs = []
    with Folder(layout.batch_dir(workdir), create=True) as batch:
        remove_stale_shards(batch, plan)
        for shard, path in zip(plan.shards, plan.shard_dirs(workdir)):
            checked_entry(batch, shard.name)
            files = shard_inputs(config, table, shard, thermometers)
            digest = inputs_hash(files, program_id)
            shard_dir = ShardDir(shard, path)
            why = rerun_reason(shard_dir, digest)
            shard_dir.kept, shard_dir.rerun_why = why is None, why or ""
            if not shard_dir.kept:
                remove_shard_dir(batch, shard.name)
                write_shard_dir(batch, shard.name, files, digest)
            dirs.append(shard_dir)
    return dirs


def open_shards(workdir: str, plan: Plan) -> list[ShardDir]:
    """The shard directories of a plan written earlier, as they are (none of them a link)."""
    with Folder(layout.batch_dir(workdir)) as batch:
        for shard in plan.shards:
            checked_entry(batch, shard.name)
    return [ShardDir(shard, path) for shard, path in zip(plan.shards, plan.shard_dirs(workdir))]
