"""OUTPUT/.lock, the lock a run holds on its results (flock, exclusive), so that
the batch and a run of the program never write into one OUTPUT/ at once."""

from __future__ import annotations

import fcntl
import os

import batch_layout as layout


class LockHeld(Exception):
    pass


class OutputLock:
    """Held from `acquire` to `release` (or the end of the process)."""

    def __init__(self, output_dir: str):
        self.path = os.path.join(output_dir, layout.LOCK)
        self.fd: int | None = None

    def acquire(self) -> "OutputLock":
        fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(fd)
            raise LockHeld(self.path) from None
        self.fd = fd
        return self

    def release(self) -> None:
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def __enter__(self) -> "OutputLock":
        return self if self.fd is not None else self.acquire()

    def __exit__(self, *exc) -> None:
        self.release()


def is_held(output_dir: str) -> bool:
    """Whether a run holds the lock of `output_dir` now (False when it has none)."""
    if not os.path.exists(os.path.join(output_dir, layout.LOCK)):
        return False
    try:
        OutputLock(output_dir).acquire().release()
    except LockHeld:
        return True
    return False


def lock_output(workdir: str) -> OutputLock:
    """WORKDIR/OUTPUT/ made if missing, and its lock taken; LockHeld when a run has it."""
    out = layout.output_dir(workdir)
    os.makedirs(out, exist_ok=True)
    return OutputLock(out).acquire()
