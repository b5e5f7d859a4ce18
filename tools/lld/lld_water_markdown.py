"""The Markdown section of the hydrous lines of descent: the paths scored as
the dry ones are, the water of every path checked row by row, the same
starting melts degassing at 1 bar, and the phases of the series without fO2
set against their runs.

Every number has a fixed format and every list a fixed order, so the same
results give the same text.

Python 3 standard library only.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Sequence

from lld_markdown import (NONE, SERIES_HEAD, SUMMARY_HEAD, ending_lines, fmt_phases, fmt_t, fmt_wt, phase_row,
                          series_row, spinel_lines, summary_row, table, yes_no)
from lld_paths import ASSUMED_DQFM, fmt_number, md_escape, qfm_label
from lld_score import SeriesScore, phase_figures, summarize
from lld_water import ONE_BAR_MAX_H2O_WT, SAT_TOL_WT, RunPhases, WaterCheck

TITLE = "## Lines of descent with water"
DRY_SECTION = "Whole crystallization paths"
ASSUMED_FO2 = " and at ".join(qfm_label(d) for d in ASSUMED_DQFM)   # "QFM and at QFM+2"
# kbar: the H2O solubility model (Moore, Vennemann & Carmichael 1998) was fitted
# on experiments up to this pressure; above, H2Osat is an extrapolation.
SOLUBILITY_FITTED_MAX_KBAR = 3.0


@dataclass
class WaterPath:
    """One hydrous path: its score, its water, and for a series without fO2 its phases run by run."""
    score: SeriesScore
    saturated: bool
    h2o_start: float | None
    water: WaterCheck
    h2o_runs: tuple[float, float] | None         # the runs' measured H2O, min and max
    h2o_residuals: list[float] = field(default_factory=list)
    assumed_fo2: bool = False
    series_given: str = ""                        # the series' label as its file gives it
    against_runs: list[RunPhases] = field(default_factory=list)
    cut: tuple[float, str] | None = None          # T below which a phase the program lacks joins, and the phase


@dataclass
class DegassingPath:
    number: int
    label: str
    h2o_start: float | None
    ending: str
    water: WaterCheck


def fmt_signed_wt(v: float | None) -> str:
    return NONE if v is None else f"{v:+.2f}"


def water_label(p: WaterPath) -> str:
    return "saturated" if p.saturated else "given"


def fmt_range(r: tuple[float, float] | None) -> str:
    if r is None:
        return NONE
    return f"{r[0]:.1f}" if r[0] == r[1] else f"{r[0]:.1f}–{r[1]:.1f}"


def mean_residual(values: Sequence[float]) -> str:
    return NONE if not values else f"{sum(values) / len(values):+.2f} ({len(values)})"


def check_cell(w: WaterCheck) -> str:
    return NONE if w.rows == 0 else ("met" if w.passed else "**not met**")


# ---- what was run and how it is judged ---------------------------------------------------

def rules_lines(spinel_file: str) -> list[str]:
    return [
        "### How the paths are scored", "",
        f"- **Phases, liquidus, appearance, order, liquid**: by the rules of \"{DRY_SECTION}\" (How the paths "
        f"are scored), with the spinel analyses of `{spinel_file}`. The liquids are compared anhydrous: both "
        "are scaled to 100 wt% over the oxides the run gives, H2O not among them.",
        "- **Melt H2O against the runs**: the path's melt H2O at each run's temperature (linear in T between "
        "the two steps where the path first passes it) minus the H2O measured in the run's glass; mean over "
        "the runs the path reaches.",
        f"- **Water checks**, on every row of every path: the melt's H2O (`Lq.H2O(wt%)`) is at most its "
        f"solubility at the row's T and P (`H2Osat(wt%)`) + {SAT_TOL_WT:g} wt%, and a row at 1 bar holds at most "
        f"{ONE_BAR_MAX_H2O_WT:g} wt% H2O. No series here is at 1 bar, so each starting melt is also run at 1 "
        "bar with its starting H2O (equilibrium, the same ΔQFM; not scored against experiments): the "
        "degassing check.",
        f"- **Targets**: the series whose runs give an fO2. A series without one is run at {ASSUMED_FO2}, "
        "reported, and left out of the targets.",
        "",
    ]


def setting_lines(n_series: int, n_paths: int, series_file: str, set_description: str, fi_step_pct: str,
                  fi_max_pct: str, timeout_s: float, assumed: Sequence[str], held_out: bool) -> list[str]:
    held = (" Each series runs with the set fitted without its publication's experiments and liquids where "
            "there is one (leave-one-publication-out)." if held_out else "")
    without = (f" {', '.join(assumed)} gives no fO2: it is run at {ASSUMED_FO2} ({n_paths} paths in all)."
               if assumed else "")
    return [f"The {n_series} series of `{series_file}` (hydrous experimental lines of descent: one starting "
            "liquid and one pressure each) run by the program as equilibrium crystallization paths at the "
            "series' P and QFM + ΔQFM, the starting melt with the series' H2O (`H2O_start`). A water-saturated "
            "series (`H2O_condition`) has the composition-table column `H2O_SATURATED` 1, which sets its melt at "
            "its H2O solubility at P and its hydrous liquidus; the exsolved fluid stays in the system, as in a "
            f"closed capsule. Steps of {fi_step_pct} mol% up to {fi_max_pct} mol% crystallized, the thermometer "
            f"set {set_description}, a limit of {fmt_number(timeout_s)} s per path." + without + held]


# ---- tables -------------------------------------------------------------------------------

WATER_HEAD = ("#", "citation", "series", "P kbar", "ΔQFM", "H2O", "start H2O wt%", "path H2O at liquidus",
              "runs' H2O", "path − runs H2O (n)", "max melt H2O", "max H2O − H2Osat",
              f"rows over H2Osat + {SAT_TOL_WT:g}", "fluid at end wt%", "check")


def water_row(p: WaterPath) -> list[str]:
    s, w = p.score, p.water
    return [str(s.number), s.citation, md_escape(s.series), fmt_number(s.P_kbar), f"{s.dQFM:+.2f}",
            water_label(p), fmt_wt(p.h2o_start), fmt_wt(w.h2o_first), fmt_range(p.h2o_runs),
            mean_residual(p.h2o_residuals), fmt_wt(w.h2o_max), fmt_signed_wt(w.excess_max),
            f"{w.over_sat} / {w.rows}", fmt_wt(w.fluid_last), check_cell(w)]


DEGASSING_HEAD = ("#", "starting melt of", "start H2O wt%", "ending", "rows at 1 bar", "max melt H2O",
                  f"rows over {ONE_BAR_MAX_H2O_WT:g}", "max H2O − H2Osat", "fluid at end wt%", "check")


def degassing_row(d: DegassingPath) -> list[str]:
    w = d.water
    return [str(d.number), md_escape(d.label), fmt_wt(d.h2o_start), d.ending, str(w.one_bar_rows),
            fmt_wt(w.one_bar_h2o_max), str(w.one_bar_over), fmt_signed_wt(w.excess_max), fmt_wt(w.fluid_last),
            check_cell(w)]


def extrapolation_lines(paths: Sequence[WaterPath]) -> list[str]:
    high = [f"#{p.score.number} {p.score.citation} ({fmt_number(p.score.P_kbar)} kbar)" for p in paths
            if p.score.P_kbar > SOLUBILITY_FITTED_MAX_KBAR]
    if not high:
        return []
    return [f"Above {SOLUBILITY_FITTED_MAX_KBAR:g} kbar the solubility model is extrapolated: H2Osat of "
            f"{', '.join(high)} is the model's, not a fitted value.", ""]


def target_lines(paths: Sequence[WaterPath], degassing: Sequence[DegassingPath]) -> list[str]:
    checks = [p.water for p in paths] + [d.water for d in degassing]
    rows = sum(w.rows for w in checks)
    over = sum(w.over_sat for w in checks)
    one_bar = sum(w.one_bar_rows for w in checks)
    one_bar_over = sum(w.one_bar_over for w in checks)
    excess = max((w.excess_max for w in checks if w.excess_max is not None), default=None)
    return [f"- Melt H2O at most H2Osat + {SAT_TOL_WT:g} wt%: {over} of {rows} rows over, in "
            f"{sum(w.over_sat > 0 for w in checks)} of {len(checks)} paths (largest H2O − H2Osat "
            f"{fmt_signed_wt(excess)} wt%): **{'met' if over == 0 else 'not met'}**.",
            f"- At 1 bar at most {ONE_BAR_MAX_H2O_WT:g} wt% H2O: {one_bar_over} of {one_bar} rows over: "
            f"**{'met' if one_bar_over == 0 and one_bar else ('not met' if one_bar else 'no 1-bar row')}**.", ""]


# ---- a series without fO2 against its runs -------------------------------------------------

def order_text(order: Sequence[tuple[str, float]]) -> str:
    return " → ".join(f"{fmt_phases((p,))} {t:.0f}" for p, t in order) or NONE


def runs_phases_cell(r: RunPhases, cut: tuple[float, str] | None) -> str:
    if r.runs is None:
        return f"{cut[1]} joins (not modelled)" if cut else NONE
    return fmt_phases(r.runs) if r.runs else "glass"


def path_phases_cell(r: RunPhases) -> str:
    if r.path is None:
        return "not reached"
    return fmt_phases(r.path) if r.path else "liquid only"


def against_runs_lines(paths: Sequence[WaterPath], orders: dict[int, list[tuple[str, float]]]) -> list[str]:
    """One table per series without fO2: its runs' phases and those of its paths at each run's T."""
    out: list[str] = []
    by_series: dict[tuple[str, str], list[WaterPath]] = {}
    for p in paths:
        if p.assumed_fo2:
            by_series.setdefault((p.score.citation, p.series_given), []).append(p)
    for (citation, label), group in by_series.items():
        first = group[0]
        cut = first.cut
        title = f"### {citation} {label}: the order of the phases against the runs"
        head = ("T °C", "runs", *(f"path at {qfm_label(p.score.dQFM)}" for p in group))
        rows = []
        for k, r in enumerate(first.against_runs):
            rows.append([f"{r.t_c:.0f}", runs_phases_cell(r, cut),
                         *(path_phases_cell(p.against_runs[k]) for p in group)])
        down = f" down to {cut[0]:.0f} °C" if cut else ""
        out += [title, "",
                "The runs' phases and the path's minerals at each run's temperature (at the path's coldest step "
                f"at or above it). The runs give no fO2, so the paths are run at {ASSUMED_FO2}.", "",
                *table(head, rows), ""]
        for p in group:
            out.append(f"- Order of the path at {qfm_label(p.score.dQFM)}{down}: {order_text(orders[p.score.number])}"
                       f" (liquidus {fmt_t(p.score.t_liquidus)} °C); order against the runs right: "
                       f"{yes_no(p.score.order_right)}.")
        if cut:
            out.append(f"- Below {cut[0]:.0f} °C the runs hold {cut[1]}, a phase the program does not have: the "
                       "comparison ends there.")
        out.append("")
    return out


# ---- the section ----------------------------------------------------------------------------

def water_groups(paths: Sequence[WaterPath]) -> list:
    """The summary rows: the targets together, each path of a series without fO2 alone."""
    targets = [p.score for p in paths if not p.assumed_fo2]
    return [summarize("targets (series with fO2)", targets)] + \
        [summarize(f"{p.score.citation} at {qfm_label(p.score.dQFM)} (no fO2; not a target)", [p.score])
         for p in paths if p.assumed_fo2]


def summary_lines(paths: Sequence[WaterPath], degassing: Sequence[DegassingPath]) -> list[str]:
    """The summary table and the water targets, as the command line prints them."""
    return [*table(SUMMARY_HEAD, [summary_row(g) for g in water_groups(paths)]), "",
            *target_lines(paths, degassing)]


def section(paths: Sequence[WaterPath], degassing: Sequence[DegassingPath], setting: Sequence[str],
            spinel_file: str, orders: dict[int, list[tuple[str, float]]],
            figures: Sequence[tuple[str, str]] = (), figure_note: str = "") -> str:
    scores = [p.score for p in paths]
    targets = [p.score for p in paths if not p.assumed_fo2]
    lines = [TITLE, "", *setting, "", *rules_lines(spinel_file),
             "### Summary", "", *ending_lines(scores), *spinel_lines(scores),
             *table(SUMMARY_HEAD, [summary_row(g) for g in water_groups(paths)]), "",
             "### Water along the paths", "",
             "H2O in wt%: `saturated` series start at the melt's H2O solubility at P and the hydrous liquidus, "
             "`given` ones with the series' H2O. Rows over: rows with melt H2O above H2Osat + "
             f"{SAT_TOL_WT:g} wt% / all rows. Fluid: exsolved since the start, % of the starting melt.", "",
             *table(WATER_HEAD, [water_row(p) for p in paths]), "", *extrapolation_lines(paths),
             "Degassing check: the same starting melts at 1 bar, with their starting H2O.", "",
             *table(DEGASSING_HEAD, [degassing_row(d) for d in degassing]), "",
             "Targets:", "", *target_lines(paths, degassing),
             *against_runs_lines(paths, orders),
             "### Phase appearance by phase (targets)", "",
             *table(("phase", "series", "scored", "mean |ΔT| °C", "bias °C", "inside interval",
                     "missing (miss*)", "extra"), [phase_row(f) for f in phase_figures(targets) if f.series]), "",
             "### Per series", "",
             f"Cells as in \"{DRY_SECTION}\" (Per series). RMSE in wt%, anhydrous.", "",
             *table(SERIES_HEAD, [series_row(s) for s in scores]), ""]
    if figures:
        lines += ["### Figures", "", figure_note, ""]
        for caption, link in figures:
            lines += [f"![{caption}]({link})", ""]
    return "\n".join(lines)
