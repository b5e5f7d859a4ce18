"""Reading the result tables a run writes (``OUTPUT/00000001.Z7.TXT`` and the
per-sample ``OUTPUT/00000001_<sample>.Z7.TXT``)."""

import csv
import io
import re
from pathlib import Path

import pandas as pd

from .errors import TorvelixError
from .tidy import tidy

OUTPUT_DIR = "OUTPUT"
ALL_ROWS_TABLE = "00000001.Z7.TXT"
#: The all-rows table of a run: eight digits, then .Z7.TXT.
_ALL_ROWS_PATTERN = re.compile(r"^\d{8}\.Z7\.TXT$")


def read_results(path):
    """The tidy DataFrame of a result table.

    ``path`` is a table file (the all-rows table or one sample's), a run's
    OUTPUT directory, or the working directory holding OUTPUT/. Raises
    FileNotFoundError when there is no table and TorvelixError when the table
    has no title line.
    """
    table = locate_table(path)
    frame = tidy(_raw_table(table))
    frame.attrs["table"] = str(table)
    return frame


def _raw_table(table):
    """The cells of a result table as text, under its titles. Lines end at LF
    only (a CR before it aside): a CR, NUL or escape code that a sample name
    of an earlier program's table holds stays in its cell and never starts a
    row."""
    with open(table, "rb") as f:
        lines = [line.removesuffix(b"\r") for line in f.read().split(b"\n")]
    numbered = [(number, line.decode("utf-8", "replace").split("\t"))
                for number, line in enumerate(lines, start=1) if line]
    if not numbered or not any(numbered[0][1]):
        raise TorvelixError(f"{table} has no title line")
    titles = _column_names(numbered[0][1])
    rows = []
    for number, cells in numbered[1:]:
        if len(cells) > len(titles):
            raise TorvelixError(f"{table}, line {number}: {len(cells)} cells, more than its {len(titles)} titles")
        rows.append(cells + [""] * (len(titles) - len(cells)))
    return pd.DataFrame(rows, columns=titles, dtype=str)


def _column_names(titles):
    """The DataFrame columns of a title line's cells, named as pandas names
    them (an empty title "Unnamed: n", a repeated one with ".1")."""
    header = io.StringIO("\t".join(titles) + "\n")
    return pd.read_csv(header, sep="\t", dtype=str, keep_default_na=False, quoting=csv.QUOTE_NONE).columns.tolist()


def locate_table(path):
    """The result-table file that ``path`` names or holds."""
    path = Path(path)
    if path.is_file():
        _check_not_empty(path)
        return path
    for directory in (path / OUTPUT_DIR, path):
        if (directory / ALL_ROWS_TABLE).is_file():
            return _check_not_empty(directory / ALL_ROWS_TABLE)
        tables = sorted(p for p in directory.glob("*.Z7.TXT") if _ALL_ROWS_PATTERN.match(p.name)) if directory.is_dir() else []
        if tables:
            return _check_not_empty(tables[-1])
    raise FileNotFoundError(f"no result table in {path} (looked for {OUTPUT_DIR}/{ALL_ROWS_TABLE})")


def _check_not_empty(table):
    if table.stat().st_size == 0:
        raise TorvelixError(f"{table} is empty: the run wrote no row")
    return table
