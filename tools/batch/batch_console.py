"""The batch's console: lines on standard output, each flushed at once. When
its reader has gone (a pipe closed by `head`, a closed terminal) the batch goes
on and finishes its work without them."""

from __future__ import annotations

import os
import sys


def write(text: str) -> None:
    try:
        sys.stdout.write(text)
        sys.stdout.flush()
    except BrokenPipeError:
        # Later writes, and the flush at the end of the process, go nowhere.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def say(line: str) -> None:
    write(line + "\n")


def is_terminal() -> bool:
    return sys.stdout.isatty()
