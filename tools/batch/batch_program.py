"""The program the shards run: the one the environment variable TORVELIX
names, else the one beside the batch command (an installation's bin/), else
one of the source tree's builds (build-rel first, then the newest build*/).
"""

from __future__ import annotations

import glob
import hashlib
import os
import re
import shlex
import subprocess
import tempfile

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


# The console line by which a run names the default thermometer set it uses, and its directory.
DEFAULT_SET_LINE = re.compile(r"^\[NOTE\] no _THERM_\* files in the working directory: the default thermometer "
                              r"set .* is used \((?P<dir>.*)\)$")
PROBE_TABLE = b"Sample\tSiO2\n"       # a table without rows: the run ends as soon as it begins
PROBE_CONFIG = b"NCOMPOS\t1\n"


def answer(command: list[str], environ: dict[str, str], cwd: str | None = None) -> str:
    """What the program writes on its standard output when run so; ProgramNotFound when it cannot be run or hangs."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, cwd=cwd, env=dict(environ),
                              timeout=VERSION_TIMEOUT_S)
    except (OSError, subprocess.SubprocessError) as e:
        raise ProgramNotFound(f"{shlex.join(command)} could not be run: {e}") from None
    return done.stdout.decode("utf-8", "surrogateescape")


def default_set_dir(program: str, environ: dict[str, str]) -> str | None:
    """The directory of the default thermometer set the program uses in a
    working directory without _THERM_* files, as a run of it says (None when it finds none)."""
    with tempfile.TemporaryDirectory(prefix="torvelix-batch-") as probe:
        for name, data in (("__INPUT", PROBE_CONFIG), ("__COMPOS", PROBE_TABLE)):
            with open(os.path.join(probe, name), "wb") as f:
                f.write(data)
        out = answer([program, probe], environ, cwd=probe)
    for line in out.splitlines():
        if m := DEFAULT_SET_LINE.match(line):
            return m.group("dir")
    return None


def hash_file(h, path: str) -> None:
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)


def default_set_identity(program: str, environ: dict[str, str]) -> str:
    """The default set's directory and the hash of its files, the way the program finds it now."""
    folder = default_set_dir(program, environ)
    if folder is None:
        return "default thermometer set: none\n"
    h = hashlib.sha256()
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            h.update(f"\0{name}\0".encode("utf-8", "surrogateescape"))
            hash_file(h, path)
    return f"default thermometer set {folder}: {h.hexdigest()}\n"


def identity(program: str, default_set: bool, environ: dict[str, str] = os.environ) -> str:
    """What makes the program's results what they are: its bytes, its version
    report, the environment settings it reads and, for a working directory
    without _THERM_* files (`default_set`), the files of the default thermometer set."""
    h = hashlib.sha256()
    hash_file(h, program)
    version = answer([program, "--version"], environ)
    settings = "".join(f"{k}={environ.get(k, '')}\n" for k in RESULT_ENVIRONMENT)
    thermometers = default_set_identity(program, environ) if default_set else ""
    return f"{h.hexdigest()}\n{version}{settings}{thermometers}"
