"""The split of a table into shards: how many, which rows each takes, and the
notes on rows that one run would not compute.

Shards are runs of consecutive rows in table order, as equal as can be. A shard
takes at most 9 999 rows, so that the sample numbers of its run fit the four
characters of the "#" column.
"""

from __future__ import annotations

import json
import math
import os
import re
from dataclasses import asdict, dataclass, field

import batch_layout as layout
from batch_files import Folder, open_regular
from batch_table import DEFAULT_NCOMPOS, Config, Table

SHARDS_PER_WORKER = 4
MAX_SHARD_ROWS = DEFAULT_NCOMPOS
PLAN_VERSION = 1
SHARD_NAME = re.compile(re.escape(layout.SHARD_PREFIX) + r"[0-9]+")


@dataclass
class Shard:
    name: str
    first_row: int      # index of its first row in the table's rows (from 0)
    rows: int
    first_line: int     # the line of its first row in the table file (0 for a shard without rows)
    last_line: int


@dataclass
class Plan:
    table: str                      # the table's file name, as the configuration gives it
    rows: int                       # rows split into the shards
    shards: list[Shard]
    notes: list[str] = field(default_factory=list)
    version: int = PLAN_VERSION

    def shard_dirs(self, workdir: str) -> list[str]:
        return [os.path.join(layout.batch_dir(workdir), s.name) for s in self.shards]


def shard_count(rows: int, workers: int, requested: int | None) -> int:
    """`requested` or a few shards per worker, at most one per row, at least one,
    and enough that none exceeds MAX_SHARD_ROWS."""
    wanted = requested if requested is not None else SHARDS_PER_WORKER * workers
    return max(1, min(wanted, rows), math.ceil(rows / MAX_SHARD_ROWS))


def split(rows: int, count: int) -> list[tuple[int, int]]:
    """(first row, row count) of `count` consecutive parts of `rows` rows, the
    longer parts first."""
    size, extra = divmod(rows, count)
    parts, first = [], 0
    for i in range(count):
        n = size + (1 if i < extra else 0)
        parts.append((first, n))
        first += n
    return parts


def counted(n: int, word: str) -> str:
    return f"{n} {word}" + ("" if n == 1 else "s")


def rows_left_notes(config: Config, table: Table, taken: int) -> list[str]:
    """What the console says about rows that are not split out, or that one run would not reach."""
    notes = []
    name = config.fcompos
    if len(table.rows) > taken:
        notes.append(f"not computed: {counted(len(table.rows) - taken, 'row')} of {name} after its first {taken} "
                     f"(NCOMPOS is {config.ncompos})")
    if table.end_line is not None and table.lines_after_end:
        notes.append(f"not computed: {counted(table.lines_after_end, 'line')} of {name} after line "
                     f"{table.end_line}, where two short lines ({table.end_line - 1}-{table.end_line}) end the table")
    if not config.limit_is_set() and taken > config.limit():
        given = "not given" if config.ncompos is None else f"{config.ncompos}"
        notes.append(f"NCOMPOS is {given}: one run would compute the first {config.limit()} of the {taken} rows "
                     f"and end with status 1; the batch computes all {taken}, numbered on past {config.limit()}")
    return notes


def rows_taken(config: Config, table: Table) -> int:
    return min(len(table.rows), config.ncompos) if config.limit_is_set() else len(table.rows)


def make_plan(config: Config, table: Table, workers: int, requested: int | None) -> Plan:
    taken = rows_taken(config, table)
    count = shard_count(taken, workers, requested)
    shards = []
    for i, (first, n) in enumerate(split(taken, count), start=1):
        lines = table.lines[first:first + n]
        shards.append(Shard(layout.shard_name(i, count), first, n, lines[0] if lines else 0,
                            lines[-1] if lines else 0))
    return Plan(config.fcompos, taken, shards, rows_left_notes(config, table, taken))


def write_plan(plan: Plan, workdir: str) -> None:
    with Folder(layout.batch_dir(workdir)) as batch:
        batch.write(layout.PLAN_FILE, (json.dumps(asdict(plan), indent=1) + "\n").encode("utf-8"))


def earlier_shard_count(workdir: str, config: Config, table: Table) -> int | None:
    """The number of shards of the earlier batch of a table of as many rows, so
    that a batch run again with other workers keeps the shards that finished."""
    try:
        plan = read_plan(workdir)
    except (OSError, ValueError, TypeError, KeyError, AttributeError):
        return None
    same = plan.table == config.fcompos and plan.rows == rows_taken(config, table)
    return len(plan.shards) if same else None


def read_plan(workdir: str) -> Plan:
    path = os.path.join(layout.batch_dir(workdir), layout.PLAN_FILE)
    with open_regular(path, follow_links=False) as f:
        raw = json.load(f)
    if raw.get("version") != PLAN_VERSION:
        raise ValueError("written by another version of the batch")
    raw["shards"] = [Shard(**s) for s in raw["shards"]]
    plan = Plan(**raw)
    if any(SHARD_NAME.fullmatch(str(s.name)) is None for s in plan.shards):
        raise ValueError(f"a shard's name is not {layout.SHARD_PREFIX}<number>")
    return plan
