#!/usr/bin/env python3
"""Fills the marker lines of the calibration report in place.

The calibration tool leaves two marker lines in docs/validation.md, each alone
on its line. The line of the thermometer-set marker becomes the set's id line
(from THERMOMETER_SET.txt), the line of the line-of-descent marker becomes the
content of the line-of-descent report. A marker without content (option not
given) stays where it is; a missing marker gets nothing; both are noted on
standard error. A marker that occurs more than once is an error.
"""
import argparse
import os
import re
import sys
import tempfile
from pathlib import Path

SET_MARKER = "<!-- thermometer-set-id -->"
LLD_MARKER = "<!-- lld-section -->"
SHOWN_HEX = 16
SET_LINE = re.compile(r"^(name|sha256) (\S+)$")
HEX_DIGEST = re.compile(r"^[0-9a-f]{64}$")


class ReportError(Exception):
    pass


def note(message):
    print(f"finish_report: {message}", file=sys.stderr)


def read_set_id(path):
    """The name and full hash of a THERMOMETER_SET.txt."""
    fields = {}
    for line in Path(path).read_text(encoding="ascii").splitlines():
        match = SET_LINE.match(line)
        if not match:
            raise ReportError(f"{path}: unexpected line {line!r}")
        fields[match.group(1)] = match.group(2)
    if set(fields) != {"name", "sha256"} or not HEX_DIGEST.match(fields["sha256"]):
        raise ReportError(f"{path}: expected a name line and a sha256 line of 64 hex digits")
    return fields["name"], fields["sha256"]


def set_id_line(name, sha256):
    return f"Thermometer set `{name}`, sha256 `{sha256[:SHOWN_HEX]}…`\n"


def lld_section(path):
    text = Path(path).read_text(encoding="utf-8").rstrip("\n")
    return text + "\n" if text else ""


def fill_marker(lines, marker, content, report):
    """Replaces the one line holding only `marker` with `content`; a list of lines."""
    found = [i for i, line in enumerate(lines) if line.strip() == marker]
    if len(found) > 1:
        raise ReportError(f"{report}: {marker} occurs {len(found)} times")
    if not found:
        note(f"no {marker} line in {report}: nothing inserted there")
        return lines
    if content is None:
        note(f"nothing to insert at {marker} in {report}: the marker stays")
        return lines
    i = found[0]
    return lines[:i] + content.splitlines(keepends=True) + lines[i + 1:]


def write_in_place(path, text):
    """Replaces the file at once, so that a failure leaves the old report."""
    fd, tmp = tempfile.mkstemp(dir=Path(path).parent, prefix=".finish_report.")
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as out:
            out.write(text)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def finish(report, set_id=None, lld=None):
    with open(report, encoding="utf-8", newline="") as f:
        original = f.read()
    lines = original.splitlines(keepends=True)
    set_content = set_id_line(*read_set_id(set_id)) if set_id else None
    lld_content = lld_section(lld) if lld else None
    lines = fill_marker(lines, SET_MARKER, set_content, report)
    lines = fill_marker(lines, LLD_MARKER, lld_content, report)
    text = "".join(lines)
    if text != original:
        write_in_place(report, text)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("report", help="the calibration report (docs/validation.md)")
    parser.add_argument("--set-id", help="THERMOMETER_SET.txt of the thermometer set")
    parser.add_argument("--lld", help="the line-of-descent report (Markdown) to insert")
    args = parser.parse_args(argv)
    try:
        finish(args.report, args.set_id, args.lld)
    except (OSError, UnicodeDecodeError, ReportError) as e:
        note(str(e))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
