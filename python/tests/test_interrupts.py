"""Ctrl-C, SIGTERM and SIGHUP while the program runs: the program ends with
the Python process, and the temporary working directory goes with it.

Each case runs a Python process that starts a run of many minutes, waits
until the program is running, signals the process and looks at what is left.
"""

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

#: A run of many minutes: 20 samples at the smallest step to 80 % crystallized.
LONG_RUN = """
import sys, torvelix
melt = {"SiO2": 50.47, "TiO2": 1.68, "Al2O3": 14.70, "FeOt": 10.43, "MnO": 0.18, "MgO": 7.58,
        "CaO": 11.39, "Na2O": 2.79, "K2O": 0.16, "P2O5": 0.18}
torvelix.run({f"M{i}": melt for i in range(20)}, pressure_kbar=1, step=1e-5, max_fraction=0.8,
             program=sys.argv[1])
print("the run finished")
"""
#: Generous bounds on waiting, s: a run that outlasts them has ignored the signal.
START_WAIT_S = 60
END_WAIT_S = 60
POLL_S = 0.05


def children(pid):
    """The pids whose parent is ``pid``."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry.name))
    return found


def running(pid):
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def executable_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def wait_for_program(python, program):
    """The pid of the program once the Python process runs it (other children, such as a
    font cache's helper, are not it)."""
    wanted = os.path.realpath(program)
    deadline = time.monotonic() + START_WAIT_S
    while time.monotonic() < deadline and python.poll() is None:
        found = [pid for pid in children(python.pid) if executable_of(pid) == wanted]
        if found:
            return found[0]
        time.sleep(POLL_S)
    pytest.fail(f"the program never started: {python.communicate()}")


@pytest.mark.parametrize("signal_number, to_group, ending", [
    (signal.SIGINT, True, "KeyboardInterrupt"),   # Ctrl-C at a terminal: the program gets it too
    (signal.SIGINT, False, "KeyboardInterrupt"),  # kill -INT of the Python process alone
    (signal.SIGTERM, False, 128 + signal.SIGTERM),
    (signal.SIGHUP, False, 128 + signal.SIGHUP),
], ids=["ctrl-c", "sigint", "sigterm", "sighup"])
def test_a_signal_ends_the_program_and_removes_the_temporary_directory(program, tmp_path, signal_number,
                                                                       to_group, ending):
    temporary = tmp_path / "tmp"
    temporary.mkdir()
    environment = dict(os.environ, TMPDIR=str(temporary))
    python = subprocess.Popen([sys.executable, "-c", LONG_RUN, str(program)], env=environment,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        child = wait_for_program(python, program)
        assert len(list(temporary.glob("torvelix-*"))) == 1
        if to_group:
            os.killpg(python.pid, signal_number)
        else:
            python.send_signal(signal_number)
        out, err = python.communicate(timeout=END_WAIT_S)
    finally:
        if python.poll() is None:
            os.killpg(python.pid, signal.SIGKILL)
            python.wait()
    assert "the run finished" not in out
    if ending == "KeyboardInterrupt":
        assert err.rstrip().endswith("KeyboardInterrupt"), err
    else:
        assert python.returncode == ending, err
    assert not running(child)
    assert list(temporary.iterdir()) == []
