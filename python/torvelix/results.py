"""Reading the result tables a run writes (``OUTPUT/00000001.Z7.TXT`` and the
per-sample ``OUTPUT/00000001_<sample>.Z7.TXT``)."""

import csv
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
    raw = pd.read_csv(table, sep="\t", dtype=str, keep_default_na=False, quoting=csv.QUOTE_NONE,
                      encoding="utf-8", encoding_errors="replace")
    if raw.columns.empty:
        raise TorvelixError(f"{table} has no title line")
    frame = tidy(raw)
    frame.attrs["table"] = str(table)
    return frame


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
