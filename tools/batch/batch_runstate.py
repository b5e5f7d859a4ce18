"""OUTPUT/RUN_STATE.TXT: TAB-separated "key, value" lines. "state" is running,
finished or ended early; "process", "started", and at the end "ended" and
"exit status". A finished run lists every sample it set up, in order:
"sample", its number, the file its name gives, the file it got ("-" on the
temperature-only route).
"""

from __future__ import annotations

import os
import time
from dataclasses import dataclass, field

import batch_layout as layout
from batch_files import Folder

RUNNING = "running"
FINISHED = "finished"
ENDED_EARLY = "ended early"
SAMPLE_KEY = "sample"
NO_FILE = "-"
TIME_FORMAT = "%Y-%m-%d %H:%M:%S"


@dataclass
class Sample:
    number: int
    first_file: str     # the file the sample's name gives, e.g. OUTPUT/00000001_A.Z7.TXT
    file: str           # the file it got (OUTPUT/00000001_A_2.Z7.TXT), or NO_FILE


@dataclass
class RunState:
    state: str
    exit_status: int | None = None
    samples: list[Sample] = field(default_factory=list)
    fields: dict[str, str] = field(default_factory=dict)

    def finished(self) -> bool:
        return self.state == FINISHED and self.exit_status is not None


def parse(text: str) -> RunState:
    run = RunState(state="")
    for line in text.splitlines():
        cells = line.split("\t")
        if cells[0] == SAMPLE_KEY and len(cells) == 4:
            run.samples.append(Sample(int(cells[1]), cells[2], cells[3]))
        elif len(cells) == 2:
            run.fields[cells[0]] = cells[1]
    run.state = run.fields.get("state", "")
    status = run.fields.get("exit status", "")
    run.exit_status = int(status) if status.lstrip("-").isdigit() else None
    return run


def read(path: str) -> RunState | None:
    """The state in `path`; None when there is none (the run never began)."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            return parse(f.read())
    except FileNotFoundError:
        return None


def now() -> str:
    return time.strftime(TIME_FORMAT, time.localtime())


def text(state: str, started: str, ended: str | None = None, exit_status: int | None = None,
         samples: list[Sample] = ()) -> str:
    out = f"state\t{state}\nprocess\t{os.getpid()}\nstarted\t{started}\n"
    if ended is not None:
        out += f"ended\t{ended}\nexit status\t{exit_status}\n"
    return out + "".join(f"{SAMPLE_KEY}\t{s.number}\t{s.first_file}\t{s.file}\n" for s in samples)


def write(out: Folder, content: str) -> None:
    """RUN_STATE.TXT of the directory `out` replaced by `content`; on a full disk,
    where no new file can be made, the old one is overwritten in its place."""
    data = content.encode("utf-8", "surrogateescape")
    try:
        out.write(layout.RUN_STATE, data)
    except OSError as first:
        try:
            fd = os.open(layout.RUN_STATE, os.O_WRONLY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=out.fd)
        except OSError:
            raise first from None
        try:
            if os.write(fd, data) != len(data):
                raise first
            os.ftruncate(fd, len(data))
        except OSError:
            raise first from None
        finally:
            os.close(fd)
