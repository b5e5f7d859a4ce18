"""The shards' working directories under WORKDIR/.batch/: each holds the
configuration with NCOMPOS and FCOMPOS set to its rows, its part of the table
(the title line and its rows), copies of the working directory's _THERM_*
files, and the hash of all of these with the program's identity.

A shard is kept from an earlier batch when its run finished and its inputs
hash the same; any other shard directory is made anew.
"""

from __future__ import annotations

import glob
import hashlib
import os
import shutil
from dataclasses import dataclass

import batch_layout as layout
import batch_lock
import batch_runstate as runstate
from batch_plan import Plan, Shard
from batch_table import Config, Table, shard_config


class ShardBusy(Exception):
    """A shard directory that a run is working in (from another batch)."""


@dataclass
class ShardDir:
    shard: Shard
    path: str
    kept: bool = False      # finished in an earlier batch on the same inputs

    def output(self, name: str) -> str:
        return os.path.join(self.path, layout.OUTPUT_DIR, name)

    def console(self) -> str:
        return os.path.join(self.path, layout.CONSOLE_LOG)

    def run_state(self) -> runstate.RunState | None:
        return runstate.read(self.output(layout.RUN_STATE))


def thermometer_files(workdir: str) -> dict[str, bytes]:
    files = {}
    for path in sorted(glob.glob(os.path.join(glob.escape(workdir), layout.THERMOMETER_PREFIX + "*"))):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                files[os.path.basename(path)] = f.read()
    return files


def shard_inputs(config: Config, table: Table, shard: Shard, thermometers: dict[str, bytes]) -> dict[str, bytes]:
    rows = table.rows[shard.first_row:shard.first_row + shard.rows]
    files = {layout.CONFIG_FILE: shard_config(config, shard.rows, layout.SHARD_TABLE),
             layout.SHARD_TABLE: b"".join(line + b"\n" for line in [table.title, *rows])}
    files.update(thermometers)
    return files


def inputs_hash(files: dict[str, bytes], program_id: str) -> str:
    h = hashlib.sha256(program_id.encode("utf-8", "surrogateescape"))
    for name in sorted(files):
        h.update(f"\0{name}\0{len(files[name])}\0".encode("utf-8", "surrogateescape"))
        h.update(files[name])
    return h.hexdigest()


def stored_hash(path: str) -> str:
    try:
        with open(os.path.join(path, layout.INPUTS_HASH), encoding="ascii") as f:
            return f.read().strip()
    except (FileNotFoundError, UnicodeDecodeError):
        return ""


def is_kept(shard_dir: ShardDir, digest: str) -> bool:
    state = shard_dir.run_state()
    return stored_hash(shard_dir.path) == digest and state is not None and state.finished()


def remove_shard_dir(path: str) -> None:
    if not os.path.lexists(path):
        return
    if batch_lock.is_held(os.path.join(path, layout.OUTPUT_DIR)):
        raise ShardBusy(path)
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.remove(path)


def write_shard_dir(path: str, files: dict[str, bytes], digest: str) -> None:
    os.makedirs(path)
    for name, content in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(content)
    with open(os.path.join(path, layout.INPUTS_HASH), "w", encoding="ascii") as f:
        f.write(digest + "\n")  # last: a shard directory without it is never kept


def remove_stale_shards(batch_dir: str, plan: Plan) -> None:
    names = {s.name for s in plan.shards}
    for entry in sorted(os.listdir(batch_dir)):
        if entry.startswith(layout.SHARD_PREFIX) and entry not in names:
            remove_shard_dir(os.path.join(batch_dir, entry))


def prepare(workdir: str, plan: Plan, config: Config, table: Table, program_id: str) -> list[ShardDir]:
    """The shard directories of `plan`, kept or made anew; shard directories of
    an earlier split that this one has not are removed."""
    batch_dir = layout.batch_dir(workdir)
    os.makedirs(batch_dir, exist_ok=True)
    remove_stale_shards(batch_dir, plan)
    thermometers = thermometer_files(workdir)
    dirs = []
    for shard, path in zip(plan.shards, plan.shard_dirs(workdir)):
        files = shard_inputs(config, table, shard, thermometers)
        digest = inputs_hash(files, program_id)
        shard_dir = ShardDir(shard, path)
        shard_dir.kept = is_kept(shard_dir, digest)
        if not shard_dir.kept:
            remove_shard_dir(path)
            write_shard_dir(path, files, digest)
        dirs.append(shard_dir)
    return dirs


def open_shards(workdir: str, plan: Plan) -> list[ShardDir]:
    """The shard directories of a plan written earlier, as they are."""
    return [ShardDir(shard, path) for shard, path in zip(plan.shards, plan.shard_dirs(workdir))]
