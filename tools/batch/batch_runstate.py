"""OUTPUT/RUN_STATE.TXT: TAB-separated "key, value" lines. "state" is running,
finished or ended early; "process", "started", and at the end "ended" and
"exit status" and "unconverged steps" (the steps whose equilibrium did not
converge within its passes). A finished run lists every sample it set up, in order:
"sample", its number, the file its name gives, the file it got ("-" on the
temperature-only route). While it runs, and when it ends early, it lists each
per-sample file it creates, before it creates it: "file" and the file. A later
run removes the files these lines name, and no other.
"""

from __future__ import annotations

import os
import time
from dataclasses import dataclass, field

import batch_layout as layout
from batch_files import Folder, WriteFailed, open_regular

RUNNING = "running"
FINISHED = "finished"
ENDED_EARLY = "ended early"
SAMPLE_KEY = "sample"
FILE_KEY = "file"
NO_FILE = "-"
UNCONVERGED_KEY = "unconverged steps"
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
    files: list[str] = field(default_factory=list)     # its "file" lines

    def finished(self) -> bool:
        return self.state == FINISHED and self.exit_status is not None

    def unconverged_steps(self) -> int:
        """Its "unconverged steps" (0 for a state written before they were counted)."""
        value = self.fields.get(UNCONVERGED_KEY, "0")
        return int(value) if value.isdigit() else 0

    def created(self) -> list[str]:
        """Every file the run says it created: its "file" lines and its samples' files."""
        return self.files + [s.file for s in self.samples if s.file != NO_FILE]


def parse(text: str) -> RunState:
    run = RunState(state="")
    for line in text.split("\n"):  # lines end at LF only: a sample's file name may hold a CR
        cells = line.split("\t")
        if cells[0] == SAMPLE_KEY and len(cells) == 4 and cells[1].isdigit():
            run.samples.append(Sample(int(cells[1]), cells[2], cells[3]))
        elif cells[0] == FILE_KEY and len(cells) == 2:
            run.files.append(cells[1])
        elif len(cells) == 2:
            run.fields[cells[0]] = cells[1]
    run.state = run.fields.get("state", "")
    status = run.fields.get("exit status", "")
    run.exit_status = int(status) if status.lstrip("-").isdigit() else None
    return run


def read(path: str) -> RunState | None:
    """The state in `path`; None when there is none a run could have written (the run never began)."""
    try:
        with open_regular(path, follow_links=False) as f:
            return parse(f.read().decode("utf-8", "surrogateescape"))
    except OSError:
        return None


def read_in(out: Folder) -> RunState | None:
    """The state in the RUN_STATE.TXT of `out`; None when there is none a run could have written (a link)."""
    try:
        with out.open_read(layout.RUN_STATE) as f:
            return parse(f.read().decode("utf-8", "surrogateescape"))
    except OSError:
        return None


class CreationLog:
    """The "file" lines of a run that is writing: appended to its RUN_STATE.TXT
    before each file is created."""

    def __init__(self, out: Folder):
        self.out, self.files = out, []
        self.fd = out.append(layout.RUN_STATE)

    def add(self, path: str) -> None:
        try:
            os.write(self.fd, f"{FILE_KEY}\t{path}\n".encode("utf-8", "surrogateescape"))
        except OSError as e:
            raise WriteFailed(self.out.join(layout.RUN_STATE), e) from None
        self.files.append(path)

    def close(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def now() -> str:
    return time.strftime(TIME_FORMAT, time.localtime())


def text(state: str, started: str, ended: str | None = None, exit_status: int | None = None,
         samples: list[Sample] = (), files: list[str] = (), unconverged_steps: int = 0) -> str:
    out = f"state\t{state}\nprocess\t{os.getpid()}\nstarted\t{started}\n"
    if ended is not None:
        out += f"ended\t{ended}\nexit status\t{exit_status}\n{UNCONVERGED_KEY}\t{unconverged_steps}\n"
    out += "".join(f"{FILE_KEY}\t{f}\n" for f in files)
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
