"""Where the torvelix executable and its default thermometer set are."""

import os
import shutil
from pathlib import Path

from .errors import ProgramNotFoundError

PROGRAM_NAME = "torvelix"
#: Environment variable naming the executable.
ENV_PROGRAM = "TORVELIX"
#: Environment variable the program reads for its default thermometer set.
ENV_THERMOMETERS = "TORVELIX_THERMOMETERS"
#: Prefix of the thermometer files of a working directory.
THERMOMETER_PREFIX = "_THERM_"
#: Build directories of the source tree, relative to its root.
BUILD_DIR_PATTERN = "build*"


def source_root():
    """The source tree this package sits in (``<root>/python/torvelix``)."""
    return Path(__file__).resolve().parents[2]


def find_program(program=None, *, search_root=None):
    """The torvelix executable to run.

    Looked for in this order: ``program`` (a path, or a name on PATH), the
    environment variable ``TORVELIX``, ``torvelix`` on PATH, then the build
    directories ``<root>/build*/torvelix`` of the source tree, newest first
    (``search_root`` overrides the tree's root). Raises ProgramNotFoundError.
    """
    if program is not None:
        return _existing_program(program, "the program argument")
    named = os.environ.get(ENV_PROGRAM)
    if named:
        return _existing_program(named, f"the environment variable {ENV_PROGRAM}")
    on_path = shutil.which(PROGRAM_NAME)
    if on_path:
        return Path(on_path)
    root = Path(search_root) if search_root is not None else source_root()
    built = build_tree_programs(root)
    if built:
        return built[0]
    raise ProgramNotFoundError(
        f"no {PROGRAM_NAME} executable found: pass program=PATH, set {ENV_PROGRAM}=PATH, "
        f"put {PROGRAM_NAME} on PATH, or build it in {root}/build (cmake --build ... --target torvelix)"
    )


def build_tree_programs(root):
    """Executables ``<root>/build*/torvelix``, the most recently built first."""
    found = [p for p in Path(root).glob(f"{BUILD_DIR_PATTERN}/{PROGRAM_NAME}") if _is_executable(p)]
    return sorted(found, key=lambda p: p.stat().st_mtime, reverse=True)


def default_thermometers(program):
    """The thermometer set a run without _THERM_* files should use, or None.

    TORVELIX_THERMOMETERS when it is set, else the first directory holding
    _THERM_* files among the installed set beside the program
    (``../share/torvelix/thermometers``), the source tree's
    ``data/thermometers`` next to the program's build directory, and the
    source tree of this package.
    """
    named = os.environ.get(ENV_THERMOMETERS)
    if named:
        return Path(named)
    program_dir = Path(program).resolve().parent
    candidates = (
        program_dir.parent / "share" / "torvelix" / "thermometers",
        program_dir.parent / "data" / "thermometers",
        source_root() / "data" / "thermometers",
    )
    for directory in candidates:
        if thermometer_files(directory):
            return directory
    return None


def thermometer_files(directory):
    """The _THERM_* files of a directory (empty when it is no directory)."""
    directory = Path(directory)
    if not directory.is_dir():
        return []
    return sorted(p for p in directory.iterdir() if p.name.startswith(THERMOMETER_PREFIX) and p.is_file())


def _existing_program(program, where):
    text = str(program)
    path = Path(text).expanduser()
    if os.sep not in text and not path.exists():
        on_path = shutil.which(text)
        if on_path:
            return Path(on_path)
    if not _is_executable(path):
        raise ProgramNotFoundError(f"{where} names {text!r}, which is no executable file")
    return path


def _is_executable(path):
    return path.is_file() and os.access(path, os.X_OK)
