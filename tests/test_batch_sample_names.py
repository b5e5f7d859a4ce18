"""Sample names with control characters computed in shards (scripts/torvelix-batch
with GNU parallel) give the files one run of the program gives, byte for byte:
00000001.Z7.TXT, OUTPUT.TXT, every per-sample file, the samples and exit status
of RUN_STATE.TXT. The names hold a bare CR, escape sequences, NUL (past the
table's first 4096 bytes, which one run reads, but among a shard's), DEL,
other C0 characters and non-ASCII UTF-8; names that the rule makes equal ("A_B" and
"A\\rB") fall in different shards, so the "_2" rule crosses them. Both routes.

    test_batch_sample_names.py PROGRAM SOURCE_DIR

Exit status 77 (skipped) when GNU parallel is missing.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIPPED = 77
SHARDS, JOBS = 7, 4
#: The program takes a file with a NUL among this many first bytes for no text;
#: the plain rows before the named ones fill them.
TEXT_SNIFF_BYTES = 4096
CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]")
#: The named rows, in table order, each followed by plain ones so that the
#: shards cut between them; the three that become "A_B" far apart.
NAMES = [b"A_B", b"C\x1b[31mD\x1b[0m", b"E\0F", b"G\x7fH", b"K\x01L\x1f", b"A\rB", b"I\xc3\xa9J", b"S\x1b]0;T\x07",
         b"\x1b[2J", b"A\x1bB"]
PLAIN_AFTER_EACH = 6


def fail(message: str) -> None:
    print(f"FAIL: {message}")
    sys.exit(1)


def make_workdir(directory: Path, source: Path, route: str) -> None:
    basalts = source / "examples" / "basalts"
    directory.mkdir()
    for f in basalts.glob("_THERM_*"):
        shutil.copy(f, directory / f.name)
    (directory / "__INPUT").write_bytes(
        f"ROUTE\t{route}\nNCOMPOS\t0\nBUF_TITLE\tQFM\nFi_STEP\t0.05\nFi_MAX\t0.1\nFe_MODEL\t3\nP,kbar\t1\n".encode())
    title, first = (basalts / "__COMPOS").read_bytes().split(b"\n")[:2]
    cells = b"\t" + first.split(b"\t", 1)[1]
    table = title + b"\n"
    plain = 0
    while len(table) <= TEXT_SNIFF_BYTES:
        plain += 1
        table += b"P%d" % plain + cells + b"\n"
    for name in NAMES:
        table += name + cells + b"\n" + b"".join(b"Q%d-%d" % (plain, k) + cells + b"\n"
                                             for k in range(PLAIN_AFTER_EACH))
        plain += 1
    (directory / "__COMPOS").write_bytes(table)


def result_files(directory: Path) -> list[str]:
    return sorted(f for f in os.listdir(directory / "OUTPUT") if f not in ("COUNTER.TXT", "RUN_STATE.TXT", ".lock"))


def state_lines(directory: Path) -> list[bytes]:
    lines = (directory / "OUTPUT" / "RUN_STATE.TXT").read_bytes().split(b"\n")
    return [line for line in lines if not line.startswith((b"process", b"started", b"ended"))]


def run(command: list[str], env: dict) -> int:
    return subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.STDOUT).returncode


def main(program: str, source: Path) -> None:
    if shutil.which("parallel") is None:
        print("SKIP: GNU parallel is not installed")
        sys.exit(SKIPPED)
    env = dict(os.environ, TORVELIX=program, PYTHONDONTWRITEBYTECODE="1")
    with tempfile.TemporaryDirectory() as tmp:
        for route, own_files in (("CRYST", True), ("THERM", False)):
            single, sharded = Path(tmp, f"{route}.single"), Path(tmp, f"{route}.batch")
            make_workdir(single, source, route)
            shutil.copytree(single, sharded)
            single_status = run([program, str(single)], env)
            batch_status = run([sys.executable, str(source / "scripts" / "torvelix-batch"), "-j", str(JOBS),
                                "--shards", str(SHARDS), str(sharded)], env)
            if (single_status, batch_status) != (0, 0):
                fail(f"{route}: one run ended with {single_status}, the batch with {batch_status}")
            files = result_files(single)
            if files != result_files(sharded):
                fail(f"{route}: other result files than one run's: {result_files(sharded)} for {files}")
            for f in files:
                data = (single / "OUTPUT" / f).read_bytes()
                if data != (sharded / "OUTPUT" / f).read_bytes():
                    fail(f"{route}: OUTPUT/{f} differs from one run's")
                if CONTROL.search(data) or CONTROL.search(f.encode("utf-8", "surrogateescape")):
                    fail(f"{route}: OUTPUT/{f} holds a control character")
            if state_lines(single) != state_lines(sharded):
                fail(f"{route}: RUN_STATE.TXT lists other samples")
            expected = {"00000001_A_B.Z7.TXT", "00000001_A_B_2.Z7.TXT", "00000001_A_B_3.Z7.TXT",
                        "00000001_IéJ.Z7.TXT", "00000001__[2J.Z7.TXT", "00000001_E_F.Z7.TXT"}
            if own_files != expected.issubset(files):
                fail(f"{route}: per-sample files {files}")
            print(f"{route}: {len(NAMES)} names with control characters in {SHARDS} shards, the same files as one run")


if __name__ == "__main__":
    main(os.path.realpath(sys.argv[1]), Path(sys.argv[2]).resolve())
