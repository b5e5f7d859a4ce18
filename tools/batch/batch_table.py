"""The run configuration (__INPUT) and the composition table, read as the
program reads them: which lines of the table are sample rows, where the table
ends, which rows one run takes, and which keys say how many rows and from
which file.

Lines end at LF; a CR just before it (or before the end of the file) is not
part of the line. A table line counts as a row when it has at least two
characters before its trailing blanks (of its first 2048); one shorter line is
passed over, two in a row end the table, and so does the end of the file.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field

UTF8_BOM = b"\xef\xbb\xbf"
UTF16_BOMS = (b"\xff\xfe", b"\xfe\xff")
SNIFF_BYTES = 4096          # the program tells text from other files by this many bytes

CONFIG_LINE_LEN = 1024      # a configuration line is read to this many characters
TABLE_LINE_LEN = 2048       # a table line likewise
MIN_ROW_CHARS = 2           # a row has this many characters before its trailing blanks
FILE_NAME_LEN = 16          # FCOMPOS keeps this many characters

KEY_NCOMPOS = b"NCOMPOS"
KEY_FCOMPOS = b"FCOMPOS"
DEFAULT_NCOMPOS = 9999      # most samples of one run when NCOMPOS is not given
UNLIMITED_NCOMPOS = 10000   # ... and when it is 0 or less
INT_VALUE = re.compile(rb"[ \t]*([+-]?[0-9]+)")
INT_MAX = 2**31 - 1


class InputError(Exception):
    """An input the program would refuse, or that the batch cannot split."""


def split_lines(data: bytes) -> list[bytes]:
    """The lines of `data` as the program reads them (without their ends)."""
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()  # the text after the last LF is a line only when it is not empty
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]


def text_kind_fault(head: bytes) -> str:
    """Why the program would not read a file beginning with `head` as text ("" when it would)."""
    head = head[:SNIFF_BYTES]
    if head[:2] in UTF16_BOMS:
        return "the file is UTF-16 text; save it as UTF-8 or ASCII text"
    if not head.startswith(UTF8_BOM) and b"\0" in head:
        return "the file is not text (it holds NUL bytes)"
    return ""


# ---- the configuration ---------------------------------------------------------------

@dataclass
class Config:
    lines: list[bytes]                # every line of __INPUT (the BOM taken off)
    ncompos: int | None = None        # the NCOMPOS the run uses; None when not given
    fcompos: str = "__COMPOS"         # the table's file name
    file_mode: int | None = None      # the permissions of __INPUT (None: not read from a file)

    def limit(self) -> int:
        """The most rows one run takes."""
        if self.ncompos is None:
            return DEFAULT_NCOMPOS
        return self.ncompos if self.ncompos > 0 else UNLIMITED_NCOMPOS

    def limit_is_set(self) -> bool:
        """A positive NCOMPOS: the user's own choice of how many rows are computed."""
        return self.ncompos is not None and self.ncompos > 0


def key_and_value(line: bytes) -> tuple[bytes, bytes] | None:
    """The key and value of a configuration line, both without trailing blanks; None without a key."""
    line = line[:CONFIG_LINE_LEN]
    tab = line.find(b"\t")
    if tab <= 0:
        return None
    return line[:tab].rstrip(b" "), line[tab + 1:].rstrip(b" ")


def read_ncompos(value: bytes) -> int:
    if value == b"":
        return 0
    m = INT_VALUE.fullmatch(value)
    if m is None or abs(int(m.group(1))) > INT_MAX:
        raise InputError(f'key "NCOMPOS": cannot read "{value.decode(errors="replace")}" as an integer')
    return int(m.group(1))


def read_config(data: bytes) -> Config:
    if data.startswith(UTF8_BOM):
        data = data[len(UTF8_BOM):]
    config = Config(lines=split_lines(data))
    for line in config.lines:
        kv = key_and_value(line)
        if kv is None:
            continue
        key, value = kv
        if key == KEY_NCOMPOS:
            config.ncompos = read_ncompos(value)
        elif key == KEY_FCOMPOS:
            config.fcompos = value[:FILE_NAME_LEN].rstrip(b" ").decode("utf-8", "surrogateescape")
    return config


def shard_config(config: Config, rows: int, table_name: str) -> bytes:
    """The configuration of a shard: every line as it was but NCOMPOS and FCOMPOS,
    which name the shard's row count and its table."""
    kept = [line for line in config.lines
            if (key_and_value(line) or (b"", b""))[0] not in (KEY_NCOMPOS, KEY_FCOMPOS)]
    kept += [KEY_NCOMPOS + b"\t" + str(rows).encode(), KEY_FCOMPOS + b"\t" + table_name.encode()]
    return b"".join(line + b"\n" for line in kept)


# ---- the composition table --------------------------------------------------------------

@dataclass
class Table:
    title: bytes                                      # the title line as it stands
    rows: list[bytes] = field(default_factory=list)   # the rows one run reads, in order
    lines: list[int] = field(default_factory=list)    # the line of each row in the file (from 1)
    end_line: int | None = None                       # the line where two short lines ended the table
    lines_after_end: int = 0                          # lines with text after that end
    file_mode: int | None = None                      # the permissions of its file (None: not read from one)


def is_row(line: bytes) -> bool:
    return len(line[:TABLE_LINE_LEN].rstrip(b" ")) >= MIN_ROW_CHARS


def has_text(line: bytes) -> bool:
    return line.strip(b" \t") != b""


def read_table(data: bytes, name: str) -> Table:
    fault = text_kind_fault(data)
    if fault:
        raise InputError(f"{name}: {fault}")
    lines = split_lines(data)
    if not lines:
        raise InputError(f"{name}: cannot read the title line (the file is empty)")
    table = Table(title=lines[0])
    short = 0
    for number, line in enumerate(lines[1:], start=2):
        if is_row(line):
            short = 0
            table.rows.append(line)
            table.lines.append(number)
            continue
        short += 1
        if short == 2:
            table.end_line = number
            table.lines_after_end = sum(1 for rest in lines[number:] if has_text(rest))
            break
    return table
