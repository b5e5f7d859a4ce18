"""What a shard's files were: its inputs when the batch wrote them
(INPUTS.SHA256, after the line of the inputs' hash) and its results when its
run finished (RESULTS.SHA256), one "SHA-256  size  path" line a file, paths
relative to the shard directory. A shard counts as finished only while every
recorded file is there, a regular file, with its size and hash.
"""

from __future__ import annotations

import hashlib
import os

import batch_layout as layout
from batch_files import Folder, open_regular

BLOCK_BYTES = 1 << 20
# The files of a run's results beside its OUTPUT/ files (the lock is not one).
CONSOLE = layout.CONSOLE_LOG


def digest_bytes(data: bytes) -> tuple[int, str]:
    return len(data), hashlib.sha256(data).hexdigest()


def digest_file(root: str, rel: str) -> tuple[int, str] | None:
    """Size and SHA-256 of the regular file `rel` of `root`; None when there is none (or a link, a directory)."""
    try:
        f = open_regular(os.path.join(root, rel), follow_links=False)
    except OSError:
        return None
    with f:
        h, size = hashlib.sha256(), 0
        for block in iter(lambda: f.read(BLOCK_BYTES), b""):
            h.update(block)
            size += len(block)
    return size, h.hexdigest()


def lines(entries: dict[str, tuple[int, str]]) -> str:
    return "".join(f"{sha}  {size}  {rel}\n" for rel, (size, sha) in sorted(entries.items()))


def parse(text: str) -> dict[str, tuple[int, str]]:
    entries = {}
    for line in text.split("\n"):  # lines end at LF only: a file name may hold a CR
        sha, sep, rest = line.partition("  ")
        size, sep2, rel = rest.partition("  ")
        if sep and sep2 and size.isdigit():
            entries[rel] = (int(size), sha)
    return entries


def read(root: str, name: str, skip_first: bool = False) -> dict[str, tuple[int, str]] | None:
    """The record `name` of the shard directory `root`; None when there is none."""
    try:
        with open_regular(os.path.join(root, name), follow_links=False) as f:
            text = f.read().decode("utf-8", "surrogateescape")
    except OSError:
        return None
    return parse(text.partition("\n")[2] if skip_first else text)


def mismatch(root: str, entries: dict[str, tuple[int, str]], when: str) -> str:
    """How the files of `root` differ from their record ("" when they do not)."""
    for rel, (size, sha) in sorted(entries.items()):
        now = digest_file(root, rel)
        if now is None:
            return f"{rel} is missing (or not a regular file)"
        if now[0] != size:
            return f"{rel} has {now[0]} bytes, {size} {when}"
        if now[1] != sha:
            return f"{rel} is not the file it was {when} (its SHA-256 differs)"
    return ""


def result_files(root: str) -> dict[str, tuple[int, str]] | None:
    """The files of a finished run in the shard directory `root`: its console
    and its OUTPUT/ files; None when one of them is not a regular file."""
    try:
        names = os.listdir(os.path.join(root, layout.OUTPUT_DIR))
    except OSError:
        return None
    rels = [CONSOLE] + [os.path.join(layout.OUTPUT_DIR, name) for name in sorted(names) if name != layout.LOCK]
    found = {rel: digest_file(root, rel) for rel in rels}
    return None if None in found.values() else found


def fault(root: str) -> str:
    """Why the shard directory `root` does not hold the files recorded ("" when it does)."""
    inputs = read(root, layout.INPUTS_HASH, skip_first=True)
    if not inputs:
        return f"its input files were never recorded ({layout.INPUTS_HASH})"
    changed = mismatch(root, inputs, "when the batch wrote it")
    if changed:
        return changed
    results = read(root, layout.RESULTS_RECORD)
    if results is None:
        return f"its results were not recorded when it finished ({layout.RESULTS_RECORD} is missing)"
    return mismatch(root, results, "when the run finished")


def seal(root: str) -> None:
    """Records the results of the finished run of `root`, once; nothing when its
    inputs are not those written or a result is not a regular file (a link)."""
    if read(root, layout.RESULTS_RECORD) is not None:
        return
    inputs = read(root, layout.INPUTS_HASH, skip_first=True)
    if not inputs or mismatch(root, inputs, ""):
        return
    results = result_files(root)
    if results is None:
        return
    with Folder(root) as shard:
        shard.write(layout.RESULTS_RECORD, lines(results).encode("utf-8", "surrogateescape"))
