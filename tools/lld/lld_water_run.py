"""The hydrous lines of descent run, scored and checked for their water.

Each chosen series (a series without fO2 once per assumed shift, see
lld_paths.load_series) runs as an equilibrium path with its water
(lld_paths.water_cells); each starting melt runs once more at 1 bar with its
starting H2O, for the degassing check.  Every path is scored as the dry ones
are (lld_score.py) and checked row by row for its water (lld_water.py).

Python 3 standard library only.
"""

from __future__ import annotations

import re
from dataclasses import dataclass
from pathlib import Path
from typing import Sequence

import lld_paths as lp
from lld_score import read_spinels, score_series
from lld_table import Step, read_path
from lld_water import WaterRow, check_water, h2o_residuals, path_order, phases_against_runs, read_water_rows
from lld_water_markdown import DegassingPath, WaterPath

ONE_BAR_KBAR = 0.001
DEGASSING_DIR = "one_bar"   # the degassing runs' working directories, under the work directory

# "series cut above 950 °C: amph (a phase the program does not have) from there on"
CUT_CAVEAT = re.compile(r"series cut above ([0-9.]+) °C: (\w+) \(a phase the program does not have\)")
PHASE_NAMES = {"amph": "amphibole", "gt": "garnet", "qz": "quartz", "kfs": "K-feldspar", "lc": "leucite"}


def cut_below(series: dict) -> tuple[float, str] | None:
    """The temperature from which the runs hold a phase the program lacks, and that phase."""
    for text in series.get("caveats") or ():
        m = CUT_CAVEAT.search(text)
        if m:
            return float(m.group(1)), PHASE_NAMES.get(m.group(2), m.group(2))
    return None


def degassing_series(s: dict) -> dict:
    """The series' starting melt at 1 bar with its starting H2O, not held at saturation."""
    return {**s, "series": f"{s['series']}, at 1 bar", "P_kbar": ONE_BAR_KBAR,
            "H2O_condition": "starting H2O of the series, degassing at 1 bar"}


def h2o_range(series: dict) -> tuple[float, float] | None:
    measured = [float(r["H2O_liq"]) for r in series["runs"] if r.get("H2O_liq") is not None]
    return (min(measured), max(measured)) if measured else None


def water_path(number: int, series: dict, outcome: lp.SeriesOutcome, path: Sequence[Step],
               rows: Sequence[WaterRow], spinels) -> WaterPath:
    cut = cut_below(series)
    assumed = bool(series.get("dQFM_assumed"))
    return WaterPath(score=score_series(number, series, path, outcome.ending, spinels),
                     saturated=lp.water_saturated(series), h2o_start=lp.start_h2o(series),
                     water=check_water(rows), h2o_runs=h2o_range(series),
                     h2o_residuals=h2o_residuals(series["runs"], rows), assumed_fo2=assumed,
                     series_given=series.get("series_given", series["series"]),
                     against_runs=phases_against_runs(series, path, cut[0] if cut else None) if assumed else [],
                     cut=cut)


@dataclass
class HydrousRun:
    paths: list[WaterPath]
    degassing: list[DegassingPath]
    steps: dict[int, list[Step]]                  # by series number
    rows: dict[int, list[WaterRow]]               # by series number
    one_bar_rows: dict[int, list[WaterRow]]       # the degassing runs, by series number
    orders: dict[int, list[tuple[str, float]]]    # series without fO2: the path's order of the phases


def run_hydrous(chosen: Sequence[int], all_series: Sequence[dict], work: Path, binary: Path, therm_dir: Path,
                timeout_s: float, jobs: int, spinel_file: Path, by_citation: Path | None = None):
    """Runs and checks the chosen series and their 1-bar degassing runs."""
    outcomes = lp.run_set(chosen, all_series, work, binary, therm_dir, lp.DEFAULT_FI_STEP, lp.DEFAULT_FI_MAX,
                          timeout_s, jobs, by_citation)
    one_bar = [degassing_series(all_series[k - 1]) for k in chosen]
    one_bar_dir = work / DEGASSING_DIR
    one_bar_dir.mkdir(exist_ok=True)
    degassed = lp.run_set(range(1, len(one_bar) + 1), one_bar, one_bar_dir, binary, therm_dir, lp.DEFAULT_FI_STEP,
                          lp.DEFAULT_FI_MAX, timeout_s, jobs, by_citation)
    lp.write_summary(work, outcomes, {"binary": lp.binary_identity(binary), "thermometers": str(therm_dir)})
    spinels = read_spinels(spinel_file)
    steps = {o.number: read_path(work / o.sample / lp.RESULT_FILE) for o in outcomes}
    rows = {o.number: read_water_rows(work / o.sample / lp.RESULT_FILE) for o in outcomes}
    paths = [water_path(o.number, all_series[o.number - 1], o, steps[o.number], rows[o.number], spinels)
             for o in outcomes]
    degassing, one_bar_rows = [], {}
    for o in degassed:
        k = chosen[o.number - 1]
        s = all_series[k - 1]
        one_bar_rows[k] = read_water_rows(one_bar_dir / o.sample / lp.RESULT_FILE)
        degassing.append(DegassingPath(number=k, label=f"{s['citation']} {s['series']}", h2o_start=lp.start_h2o(s),
                                       ending=o.ending, water=check_water(one_bar_rows[k])))
    orders = {p.score.number: path_order(steps[p.score.number], p.cut[0] if p.cut else None)
              for p in paths if p.assumed_fo2}
    return HydrousRun(paths, degassing, steps, rows, one_bar_rows, orders)
