#!/usr/bin/env python3
"""Writes the identity of a thermometer set: THERMOMETER_SET.txt in its directory.

The file has two lines:

    name torvelix-default-4
    sha256 <64 hex digits>

The hash runs over the set's _THERM_* files in byte order of their names; for
each file it takes the name, a NUL byte, the size in bytes as decimal text, a
NUL byte and the content. A renamed file and a changed file both change it.
The file is also printed on standard output.
"""
import argparse
import hashlib
import os
import sys
from pathlib import Path

SET_NAME = "torvelix-default-4"
SET_FILE = "THERMOMETER_SET.txt"
PREFIX = "_THERM_"


def thermometer_files(directory):
    """The set's files, sorted by the bytes of their names."""
    files = [p for p in Path(directory).iterdir() if p.name.startswith(PREFIX) and p.is_file()]
    return sorted(files, key=lambda p: os.fsencode(p.name))


def set_digest(directory):
    digest = hashlib.sha256()
    for path in thermometer_files(directory):
        content = path.read_bytes()
        digest.update(os.fsencode(path.name) + b"\0" + str(len(content)).encode("ascii") + b"\0")
        digest.update(content)
    return digest.hexdigest()


def set_text(directory, name=SET_NAME):
    return f"name {name}\nsha256 {set_digest(directory)}\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", help="directory holding the _THERM_* files")
    parser.add_argument("--name", default=SET_NAME, help=f"name of the set (default {SET_NAME})")
    args = parser.parse_args(argv)
    if not thermometer_files(args.directory):
        print(f"set_id: no {PREFIX}* files in {args.directory}", file=sys.stderr)
        return 1
    text = set_text(args.directory, args.name)
    Path(args.directory, SET_FILE).write_bytes(text.encode("ascii"))
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
