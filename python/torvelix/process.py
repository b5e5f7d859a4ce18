"""The program as a child process that ends with the Python process.

Ctrl-C (KeyboardInterrupt) or any other exception while the program runs
ends it at once; SIGTERM and SIGHUP, when the Python process has left them
to their default action, become a SystemExit, so that the run's temporary
working directory is removed on the way out.
"""

import os
import selectors
import signal
import subprocess
import threading
import time
from contextlib import contextmanager

from .errors import TorvelixError

#: Bytes of the console read at a time.
CHUNK_BYTES = 1 << 16
#: How long the program gets to end on SIGTERM before it is killed, s.
END_GRACE_S = 0.5
#: Signals that end the Python process when left to their default action.
TERMINATING_SIGNALS = (signal.SIGTERM, signal.SIGHUP)
#: Signals held back while the program is ended and the working directory removed.
HELD_SIGNALS = (signal.SIGINT, *TERMINATING_SIGNALS)
#: The exit status of a process ended by signal N is 128 + N, as in the shell.
SIGNAL_STATUS_BASE = 128


def execute(executable, directory, environment, timeout_s):
    """Run the program in ``directory``; its exit status and console text.

    The console is read a chunk at a time in Python, so that Ctrl-C is seen at
    once even while the program prints without a pause.
    """
    process = subprocess.Popen([str(executable)], cwd=directory, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    chunks = []
    try:
        _read_to_end(process, timeout_s, chunks)
        status = process.wait()
    except _Timeout:
        end_process(process)
        raise TorvelixError(f"torvelix did not finish within {timeout_s} s", console=_text(chunks)) from None
    except BaseException:
        end_process(process)
        raise
    process.stdout.close()
    return status, _text(chunks)


class _Timeout(Exception):
    pass


def _read_to_end(process, timeout_s, chunks):
    deadline = None if timeout_s is None else time.monotonic() + timeout_s
    descriptor = process.stdout.fileno()
    with selectors.DefaultSelector() as selector:
        selector.register(descriptor, selectors.EVENT_READ)
        while True:
            remaining = None if deadline is None else deadline - time.monotonic()
            if remaining is not None and remaining <= 0:
                raise _Timeout()
            if not selector.select(remaining):
                continue
            chunk = os.read(descriptor, CHUNK_BYTES)
            if not chunk:
                return
            chunks.append(chunk)


def _text(chunks):
    """The console as text: UTF-8 (undecodable bytes replaced), universal line ends."""
    text = b"".join(chunks).decode("utf-8", errors="replace")
    return text.replace("\r\n", "\n").replace("\r", "\n")


def end_process(process):
    """End the program: SIGTERM, then SIGKILL after END_GRACE_S; wait for it."""
    with signals_held():
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=END_GRACE_S)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process.stdout is not None:
            process.stdout.close()


@contextmanager
def signals_held():
    """Hold Ctrl-C, SIGTERM and SIGHUP back until the block ends (then they are delivered)."""
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, HELD_SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)


@contextmanager
def terminating_signals_raise():
    """Turn SIGTERM and SIGHUP into SystemExit(128 + N) within the block.

    Only signals left to their default action are changed, and only in the
    main thread (where Python runs signal handlers); the handlers are put back.
    """
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    previous = {}
    for number in TERMINATING_SIGNALS:
        if signal.getsignal(number) == signal.SIG_DFL:
            previous[number] = signal.signal(number, _raise_exit)
    try:
        yield
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def _raise_exit(number, _frame):
    raise SystemExit(SIGNAL_STATUS_BASE + number)
