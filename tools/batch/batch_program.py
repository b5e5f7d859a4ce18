"""The program the shards run: the one the environment variable TORVELIX
names, else the one beside the batch command (an installation's bin/), else
one of the source tree's builds (build-rel first, then the newest build*/).
"""

from __future__ import annotations

import glob
import hashlib
import os
import subprocess

PROGRAM = "torvelix"
ENV_PROGRAM = "TORVELIX"
PREFERRED_BUILD = "build-rel"
# Settings of the environment that change a run's results.
RESULT_ENVIRONMENT = ("TORVELIX_ENGINE", "TORVELIX_THERMOMETERS")
VERSION_TIMEOUT_S = 60


class ProgramNotFound(Exception):
    pass


def is_program(path: str) -> bool:
    return os.path.isfile(path) and os.access(path, os.X_OK)


def build_tree_programs(repo: str) -> list[str]:
    """The builds' programs in the source tree `repo`, the preferred first, then the newest."""
    found = [p for p in glob.glob(os.path.join(glob.escape(repo), "build*", PROGRAM)) if is_program(p)]
    found.sort(key=lambda p: (os.path.basename(os.path.dirname(p)) != PREFERRED_BUILD, -os.path.getmtime(p)))
    return found


def find(command_dir: str, environ: dict[str, str] = os.environ) -> str:
    """The program's absolute path; `command_dir` is where the batch command is."""
    named = environ.get(ENV_PROGRAM)
    if named:
        if not is_program(named):
            raise ProgramNotFound(f"{ENV_PROGRAM}={named} is not an executable file")
        return os.path.abspath(named)
    beside = os.path.join(command_dir, PROGRAM)
    if is_program(beside):
        return beside
    builds = build_tree_programs(os.path.dirname(command_dir))
    if builds:
        return builds[0]
    raise ProgramNotFound(f"no {PROGRAM} beside {command_dir} nor in a build*/ directory of "
                          f"{os.path.dirname(command_dir)}; build it, or name it with {ENV_PROGRAM}=PATH")


def identity(program: str, environ: dict[str, str] = os.environ) -> str:
    """What makes the program's results what they are: its bytes, its version
    report (with the id of its default thermometer set) and the environment
    settings it reads."""
    h = hashlib.sha256()
    with open(program, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    version = subprocess.run([program, "--version"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=VERSION_TIMEOUT_S).stdout
    settings = "".join(f"{k}={environ.get(k, '')}\n" for k in RESULT_ENVIRONMENT)
    return f"{h.hexdigest()}\n{version}{settings}"
