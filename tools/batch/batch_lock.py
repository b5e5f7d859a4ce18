"""OUTPUT/.lock, the lock a run holds on its results (flock, exclusive), so that
the batch and a run of the program never write into one OUTPUT/ at once."""

from __future__ import annotations

import errno
import fcntl
import os

import batch_layout as layout
from batch_files import Folder, link_refusal


class LockHeld(Exception):
    pass


class OutputLock:
    """Held from `acquire` to `release` (or the end of the process)."""

    def __init__(self, output_dir: str):
        self.path = os.path.join(output_dir, layout.LOCK)
        self.fd: int | None = None

    def acquire(self, dir_fd: int | None = None, create: bool = True) -> "OutputLock":
        flags = os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC | (os.O_CREAT if create else 0)
        try:
            fd = os.open(layout.LOCK if dir_fd is not None else self.path, flags, 0o644, dir_fd=dir_fd)
        except OSError as e:
            if e.errno == errno.ELOOP:
                raise link_refusal(self.path) from None
            raise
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
    """Whether a run holds the lock of `output_dir` now (False when it has none); nothing is created."""
    try:
        OutputLock(output_dir).acquire(create=False).release()
    except LockHeld:
        return True
    except OSError:
        return False
    return False


def lock_output(workdir: str) -> OutputLock:
    """WORKDIR/OUTPUT/ made if missing (refused when it is a link or not the
    user's), and its lock taken; LockHeld when a run has it."""
    with Folder(layout.output_dir(workdir), create=True) as out:
        return OutputLock(out.path).acquire(out.fd)
