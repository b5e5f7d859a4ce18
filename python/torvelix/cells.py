"""Cells of a composition table read as the numbers a petrologist writes.

A cell is read whole: ``50.5``, ``-1``, ``.5``, ``1e-3``, blanks around it.
A range (``1-2``), a date, a unit ending (``50 wt%``), a decimal comma,
``inf`` and ``nan`` are refused, and so are values that are not finite.
An empty cell (None, NaN, a blank text) stands for "not given".
"""

import math
import numbers
import re

import pandas as pd

_NUMBER = re.compile(r"[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?")


class CellError(ValueError):
    """A cell that is no finite number; the message says what it is."""


def is_empty(value):
    """True for a cell that gives nothing: None, NaN, pandas' NA or a blank text."""
    if value is None or value is pd.NA or value is pd.NaT:
        return True
    if isinstance(value, str):
        return not value.strip()
    return isinstance(value, float) and math.isnan(value)


def number(value):
    """The finite number a cell holds, None when it is empty; raises CellError."""
    if is_empty(value):
        return None
    if isinstance(value, str):
        text = value.strip()
        if not _NUMBER.fullmatch(text):
            raise CellError(f"{value!r} is not a number")
        return _finite(float(text), value)
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise CellError(f"{value!r} is not a number")
    return _finite(float(value), value)


def flag(value):
    """A yes/no cell: True, False, 1, 0 (or their texts); None when it is empty; raises CellError."""
    if is_empty(value):
        return None
    if isinstance(value, bool):
        return value
    text = str(value).strip().lower()
    if text in ("1", "1.0", "true"):
        return True
    if text in ("0", "0.0", "false"):
        return False
    raise CellError(f"{value!r} is not 1 or 0 (True or False)")


def number_or_text(value):
    """A cell that is a number or a text (such as the buffer ``QFM+1``).

    Numbers are checked as by :func:`number`; a text Python would read as a
    number that a petrologist would not write (``inf``, ``nan``, ``1_0``) is
    refused; any other text is returned stripped. None when empty.
    """
    if isinstance(value, str) and not is_empty(value):
        text = value.strip()
        if _NUMBER.fullmatch(text):
            return number(text)
        try:
            float(text)
        except ValueError:
            return text
        raise CellError(f"{value!r} is not a finite number")
    return number(value)


def _finite(result, value):
    if not math.isfinite(result):
        raise CellError(f"{value!r} is not a finite number")
    return result
