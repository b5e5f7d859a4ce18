"""How each shard's run ended, and which shards' results one run of the whole
table would have: every shard up to the first that did not finish (one run
would have ended there).
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field

import batch_layout as layout
import batch_record
import batch_runstate as runstate
from batch_files import open_regular
from batch_names import shown
from batch_shards import ShardDir

# Console lines worth repeating in the batch's report of a shard that failed.
ERROR_LINE = re.compile(r"^\s*\[(error|ERROR|ERR)\b")
ERRORS_SHOWN = 3


@dataclass
class ShardCheck:
    shard_dir: ShardDir
    state: runstate.RunState | None
    errors: list[str] = field(default_factory=list)
    fault: str = ""     # why a run that finished does not count: its files are not those recorded

    def finished(self) -> bool:
        return self.state is not None and self.state.finished() and not self.fault

    def failed(self) -> bool:
        return not self.finished() or self.state.exit_status != 0

    def where(self, table: str) -> str:
        s = self.shard_dir.shard
        if s.rows == 0:
            return f"{s.name} (no rows)"
        return f"{s.name} (rows {s.first_row + 1}-{s.first_row + s.rows}, lines {s.first_line}-{s.last_line} " \
               f"of {table})"

    def how_it_ended(self) -> str:
        if self.state is None:
            return "did not run (no OUTPUT/RUN_STATE.TXT)"
        if self.fault:
            return f"finished, but {self.fault}; it runs again with the same command"
        if self.state.state == runstate.RUNNING:
            return "did not finish (its OUTPUT/RUN_STATE.TXT still says running: the run was killed)"
        if not self.finished():
            return f"ended early with status {self.state.exit_status}"
        return f"ended with status {self.state.exit_status}"


def read_console(path: str) -> list[str]:
    try:
        with open_regular(path, follow_links=False) as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return []
    return text.removesuffix("\n").split("\n") if text else []  # lines end at LF only (a CR may be in a name)


def seal(shard_dir: ShardDir) -> None:
    """The results of a shard's run recorded once it has finished."""
    state = shard_dir.run_state()
    if state is not None and state.finished():
        batch_record.seal(shard_dir.path)


def check(shard_dir: ShardDir) -> ShardCheck:
    console = read_console(shard_dir.console())
    result = ShardCheck(shard_dir, shard_dir.run_state())
    if result.state is not None and result.state.finished():
        result.fault = batch_record.fault(shard_dir.path)
    result.errors = [shown(line.strip()) for line in console if ERROR_LINE.match(line)][:ERRORS_SHOWN]
    return result


def merged_count(checks: list[ShardCheck]) -> int:
    """How many shards, from the first, one run would have computed."""
    for i, c in enumerate(checks):
        if not c.finished():
            return i
    return len(checks)


def report(checks: list[ShardCheck], table: str) -> list[str]:
    """The console's lines on the shards that failed and on what is not merged."""
    lines = []
    for c in checks:
        if c.failed():
            lines.append(f"[error] {c.where(table)} {c.how_it_ended()}; its console (lines and rows of its own "
                         f"table {layout.SHARD_TABLE}): {c.shard_dir.console()}")
            lines += [f"        {e}" for e in c.errors]
    n = merged_count(checks)
    if n < len(checks):
        left = [c.shard_dir.shard.name for c in checks[n:]]
        names = left[0] if len(left) == 1 else f"{left[0]} to {left[-1]}"
        why = (f"{checks[n].shard_dir.shard.name} "
               f"{'does not hold the results it finished with' if checks[n].fault else 'did not finish'} and "
               f"the merged results end before it (the same command runs the shards that did not finish again)")
        lines.append(f"[error] the rows of {names} are not merged: {why}")
    return lines
