"""Runs the shards on this machine with GNU parallel (Debian's package
"parallel", installed with apt-get when missing): N at a time, each shard's
console in its console.log, parallel's job log in .batch/.
"""

from __future__ import annotations

import os
import shlex
import shutil
import signal
import subprocess

import batch_layout as layout
from batch_files import Folder
from batch_progress import Progress
from batch_shards import ShardDir

PARALLEL = "parallel"
PACKAGE = "parallel"
APT_GET = ["apt-get", "-o", "DPkg::Lock::Timeout=600"]
POLL_S = 0.5
STOP_WAIT_S = 30
SHARD_LIST = "shards-to-run.txt"    # in .batch/: the shard directories parallel runs, one a line


class ParallelMissing(Exception):
    pass


def is_gnu_parallel() -> bool:
    """moreutils has a program of the same name that takes other options."""
    if shutil.which(PARALLEL) is None:
        return False
    try:
        out = subprocess.run([PARALLEL, "--version"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return False
    return out.startswith("GNU parallel")


def apt_get(args: list[str], log) -> bool:
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return subprocess.run(APT_GET + args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                          env=env).returncode == 0


def ensure_parallel(batch_dir: str, say) -> None:
    """GNU parallel on the PATH, installed with apt-get (as root) when it is not."""
    if is_gnu_parallel():
        return
    if os.geteuid() != 0:
        raise ParallelMissing("GNU parallel is not installed: apt-get install parallel (as root)")
    log_path = os.path.join(batch_dir, layout.APT_LOG)
    say(f"[NOTE] installing GNU parallel with apt-get (its output: {log_path})")
    with Folder(batch_dir) as batch, os.fdopen(batch.append(layout.APT_LOG), "ab") as log:
        ok = apt_get(["install", "-y", PACKAGE], log) or (apt_get(["update"], log) and
                                                          apt_get(["install", "-y", PACKAGE], log))
    if not ok or not is_gnu_parallel():
        raise ParallelMissing(f"GNU parallel could not be installed with apt-get; see {log_path}")


def shard_command(program: str, shard_dir: str) -> str:
    """The shell command that runs one shard (`shard_dir` may be GNU parallel's {})."""
    return f"{shlex.quote(program)} {shard_dir} </dev/null >{shard_dir}/{layout.CONSOLE_LOG} 2>&1"


def parallel_command(program: str, jobs: int, batch_dir: str, list_file: str) -> list[str]:
    return [PARALLEL, "--will-cite", "--jobs", str(jobs), "--joblog", os.path.join(batch_dir, layout.JOB_LOG),
            "--arg-file", list_file, shard_command(program, "{}")]


def stop(process: subprocess.Popen) -> None:
    """Ends parallel and its jobs: parallel passes a TERM on to the runs it started."""
    for sig in (signal.SIGTERM, signal.SIGTERM):
        if process.poll() is not None:
            return
        process.send_signal(sig)
        try:
            process.wait(STOP_WAIT_S)
        except subprocess.TimeoutExpired:
            pass
    if process.poll() is None:
        process.kill()
        process.wait()


def run(program: str, jobs: int, workdir: str, shards: list[ShardDir], progress: Progress) -> int:
    """Runs the shards that are not kept; parallel's exit status."""
    batch_dir = layout.batch_dir(workdir)
    list_file = os.path.join(batch_dir, SHARD_LIST)
    with Folder(batch_dir) as batch:
        batch.remove(layout.JOB_LOG)  # parallel writes it anew, and would follow a link left in its place
        batch.write(SHARD_LIST, "".join(s.path + "\n" for s in shards if not s.kept).encode("utf-8", "surrogateescape"))
    process = subprocess.Popen(parallel_command(program, jobs, batch_dir, list_file), stdin=subprocess.DEVNULL)
    try:
        while process.poll() is None:
            progress.show()
            try:
                process.wait(POLL_S)
            except subprocess.TimeoutExpired:
                pass
    except BaseException:
        stop(process)
        raise
    progress.show(final=True)
    return process.returncode
