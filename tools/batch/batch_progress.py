"""The progress of the whole batch on the console: samples done of all,
samples per second and the time left, read from the shards' own files. A
finished shard (its RUN_STATE.TXT says so) has done all its rows; a running
one has done the samples before the last number in its 00000001.Z7.TXT.
"""

from __future__ import annotations

import os
import time
from dataclasses import dataclass

import batch_console as console
import batch_layout as layout
from batch_files import open_regular
from batch_shards import ShardDir

TAIL_BYTES = 1 << 16        # enough for a few result rows of either route
TTY_INTERVAL_S = 1.0
LOG_INTERVAL_S = 15.0


def last_number(path: str) -> int:
    """The sample number of the last whole row of a result file (0 without one)."""
    try:
        with open_regular(path, follow_links=False) as f:
            size = f.seek(0, os.SEEK_END)
            f.seek(max(0, size - TAIL_BYTES))
            tail = f.read()
    except OSError:
        return 0
    for line in reversed(tail.split(b"\n")[1:-1] if size > TAIL_BYTES else tail.split(b"\n")[:-1]):
        cell = line.partition(b"\t")[0]
        if cell.strip().isdigit():
            return int(cell)
    return 0


def samples_done(shard: ShardDir) -> int:
    state = shard.run_state()
    if state is not None and state.finished():
        return shard.shard.rows
    return max(0, last_number(shard.output(layout.ALL_ROWS)) - 1)


@dataclass
class Snapshot:
    done: int
    total: int
    rate: float             # samples per second of this batch's runs
    left_s: float | None    # None before there is a rate

    def text(self) -> str:
        left = "" if self.left_s is None else f", {format_duration(self.left_s)} left"
        return f"[batch] {self.done}/{self.total} samples, {self.rate:.1f} samples/s{left}"


def format_duration(seconds: float) -> str:
    s = int(round(seconds))
    if s < 60:
        return f"{s} s"
    if s < 3600:
        return f"{s // 60} min {s % 60:02d} s"
    return f"{s // 3600} h {s % 3600 // 60:02d} min"


class Progress:
    """Polled by the caller while the shards run."""

    def __init__(self, shards: list[ShardDir], write=console.write, tty: bool | None = None, clock=time.monotonic):
        self.shards = [s for s in shards if not s.kept]
        self.kept = sum(s.shard.rows for s in shards if s.kept)
        self.total = sum(s.shard.rows for s in shards)
        self.write, self.clock = write, clock
        self.start = clock()
        self.tty = console.is_terminal() if tty is None else tty
        self.last_shown = None if self.tty else self.start  # a log gets its first line after an interval

    def snapshot(self) -> Snapshot:
        done_here = sum(samples_done(s) for s in self.shards)
        elapsed = max(self.clock() - self.start, 1e-9)
        rate = done_here / elapsed
        left = (self.total - self.kept - done_here) / rate if rate > 0 else None
        return Snapshot(self.kept + done_here, self.total, rate, left)

    def show(self, final: bool = False) -> None:
        now = self.clock()
        interval = TTY_INTERVAL_S if self.tty else LOG_INTERVAL_S
        if not final and self.last_shown is not None and now - self.last_shown < interval:
            return
        self.last_shown = now
        line = self.snapshot().text()
        self.write(("\r\033[K" + line + ("\n" if final else "")) if self.tty else line + "\n")
