"""The water of a crystallization path, checked row by row, and the order of
the phases set against the runs of a series.

Every row of OUTPUT/00000001.Z7.TXT gives the melt's H2O ("Lq.H2O(wt%)"), its
H2O solubility with a pure-H2O fluid at the row's T and P ("H2Osat(wt%)"),
the fluid exsolved so far ("Fl(wt%)") and the pressure ("P(kb)").  A melt
never holds more H2O than it dissolves, and a melt at 1 bar has degassed:

- no row has melt H2O above H2Osat + SAT_TOL_WT;
- no 1-bar row has more than ONE_BAR_MAX_H2O_WT of H2O.

Python 3 standard library only.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

from lld_paths import to_float
from lld_score import ONE_ATM_KBAR
from lld_table import PHASE_ORDER, T_COLUMN, Step, result_lines

SAT_TOL_WT = 0.05           # wt%: melt H2O counted over its solubility above this margin
ONE_BAR_MAX_H2O_WT = 0.2    # wt%: the most H2O a degassed 1-bar melt may hold

H2O_COLUMN = "Lq.H2O(wt%)"
H2O_SAT_COLUMN = "H2Osat(wt%)"
FLUID_COLUMN = "Fl(wt%)"
P_COLUMN = "P(kb)"
WATER_COLUMNS = (T_COLUMN, P_COLUMN, H2O_COLUMN, H2O_SAT_COLUMN, FLUID_COLUMN)


@dataclass(frozen=True)
class WaterRow:
    t_c: float
    p_kbar: float
    h2o: float        # melt H2O, wt%
    h2o_sat: float    # the melt's H2O solubility at the row's T and P, wt%
    fluid: float      # fluid exsolved since the start, % of the starting melt


def read_water_rows(path: Path) -> list[WaterRow]:
    """The water columns of every row whose cells are finite numbers; no table, no rows.
    A table without the columns is an error: it comes from a program without the fluid."""
    lines = result_lines(path)
    if not lines:
        return []
    titles = [t.strip() for t in lines[0].split("\t")]
    missing = [c for c in WATER_COLUMNS if c not in titles]
    if missing:
        raise ValueError(f"{path}: result table without the column(s) " + ", ".join(missing))
    idx = [titles.index(c) for c in WATER_COLUMNS]
    rows = []
    for ln in lines[1:]:
        cells = ln.split("\t")
        values = [to_float(cells[i]) if i < len(cells) else None for i in idx]
        if all(v is not None and math.isfinite(v) for v in values):
            rows.append(WaterRow(*values))
    return rows


@dataclass
class WaterCheck:
    rows: int = 0
    h2o_first: float | None = None     # melt H2O of the first row (at the liquidus), wt%
    h2o_max: float | None = None
    excess_max: float | None = None    # largest melt H2O - H2Osat, wt%
    over_sat: int = 0                  # rows above H2Osat + SAT_TOL_WT
    one_bar_rows: int = 0
    one_bar_h2o_max: float | None = None
    one_bar_over: int = 0              # 1-bar rows above ONE_BAR_MAX_H2O_WT
    fluid_last: float | None = None    # fluid exsolved by the last row, wt%

    @property
    def passed(self) -> bool:
        return self.over_sat == 0 and self.one_bar_over == 0


def check_water(rows: Sequence[WaterRow]) -> WaterCheck:
    c = WaterCheck(rows=len(rows))
    if not rows:
        return c
    c.h2o_first = rows[0].h2o
    c.h2o_max = max(r.h2o for r in rows)
    c.excess_max = max(r.h2o - r.h2o_sat for r in rows)
    c.over_sat = sum(r.h2o > r.h2o_sat + SAT_TOL_WT for r in rows)
    one_bar = [r for r in rows if r.p_kbar <= ONE_ATM_KBAR]
    c.one_bar_rows = len(one_bar)
    if one_bar:
        c.one_bar_h2o_max = max(r.h2o for r in one_bar)
        c.one_bar_over = sum(r.h2o > ONE_BAR_MAX_H2O_WT for r in one_bar)
    c.fluid_last = rows[-1].fluid
    return c


def h2o_at(rows: Sequence[WaterRow], t: float) -> float | None:
    """The path's melt H2O at `t`, linear in T between the rows of the first
    crossing of `t` from the top; None where the path does not reach `t`."""
    if not rows or t > rows[0].t_c:
        return None
    for a, b in zip(rows, rows[1:]):
        if min(a.t_c, b.t_c) <= t <= max(a.t_c, b.t_c):
            w = 0.0 if a.t_c == b.t_c else (a.t_c - t) / (a.t_c - b.t_c)
            return a.h2o + w * (b.h2o - a.h2o)
    return rows[0].h2o if t == rows[0].t_c else None


def h2o_residuals(runs: Sequence[dict], rows: Sequence[WaterRow]) -> list[float]:
    """Path minus run of the melt H2O (wt%) at every run with a measured H2O that the path reaches."""
    out = []
    for r in runs:
        measured = r.get("H2O_liq")
        pred = None if measured is None else h2o_at(rows, float(r["T_C"]))
        if pred is not None:
            out.append(pred - float(measured))
    return out


# ---- the order of the phases against the runs -------------------------------------------

@dataclass(frozen=True)
class RunPhases:
    t_c: float
    runs: tuple[str, ...] | None    # the run's phases; None below the runs (a phase the program lacks joins)
    path: tuple[str, ...] | None    # the path's minerals at the run's T; None: not reached


def path_phases_at(path: Sequence[Step], t: float) -> tuple[str, ...] | None:
    """The minerals of the path's coldest step at or above `t` (none above its
    liquidus); None when the path ends above `t`."""
    if not path or path[-1].t_c > t:
        return None
    above = [s for s in path if s.t_c >= t]
    present = above[-1].present if above else frozenset()
    return tuple(p for p in PHASE_ORDER if p in present)


def phases_against_runs(series: dict, path: Sequence[Step], down_to_c: float | None) -> list[RunPhases]:
    """Run by run (hottest first), the run's phases and the path's; with `down_to_c`
    a last line for that temperature, where the runs stop being comparable."""
    out = [RunPhases(float(r["T_C"]), tuple(p for p in PHASE_ORDER if p in r["phases"]),
                     path_phases_at(path, float(r["T_C"]))) for r in series["runs"]]
    if down_to_c is not None:
        out.append(RunPhases(down_to_c, None, path_phases_at(path, down_to_c)))
    return out


def path_order(path: Sequence[Step], down_to_c: float | None) -> list[tuple[str, float]]:
    """The minerals in the order they join the path, with the temperature of the
    first step holding each, down to `down_to_c` (the whole path for None)."""
    seen: dict[str, float] = {}
    for s in path:
        if down_to_c is not None and s.t_c < down_to_c:
            break
        for p in PHASE_ORDER:
            if p in s.present and p not in seen:
                seen[p] = s.t_c
    return list(seen.items())
