"""The Markdown section of the line-of-descent validation: scoring rules,
summary figures by group, per-phase and per-series tables, figure links.

Every number has a fixed format and every list a fixed order, so the same
scores give the same text.

Python 3 standard library only.
"""

from __future__ import annotations

from collections import Counter
from typing import Sequence

from lld_paths import ENDINGS, fmt_number, md_escape
from lld_score import (BASALT_MAX_SIO2, BASALTIC_ANDESITE_MAX_SIO2, HIGH_P_KBAR, LIQUIDUS_TOL_C, SCORED_OXIDES,
                       SPINEL_P_TOL_KBAR, SPINEL_T_TOL_C, Bracket, GroupFigures, PhaseFigures, SeriesScore, groups,
                       phase_figures, summarize)
from lld_table import PHASES, PHASE_ORDER

NONE = "–"
PHASE_LABEL = {"ol": "ol", "plag": "plag", "cpx": "cpx", "pig": "pig", "opx": "opx", "ilm": "ilm", "mag_sp": "mag"}


def fmt_t(t: float | None) -> str:
    return NONE if t is None else f"{t:.0f}"


def fmt_dt(e: float | None) -> str:
    """A signed temperature error; "0" only inside the interval."""
    return NONE if e is None else ("0" if e == 0.0 else f"{e:+.0f}")


def fmt_pct(n: int, d: int) -> str:
    return NONE if d == 0 else f"{100.0 * n / d:.0f}% ({n}/{d})"


def fmt_wt(v: float | None) -> str:
    return NONE if v is None else f"{v:.2f}"


def fmt_phases(phases: Sequence[str]) -> str:
    return "+".join(PHASE_LABEL[p] for p in phases) if phases else NONE


def fmt_bracket(b: Bracket | None) -> str:
    if b is None:
        return NONE
    return f"≥ {b.first_t:.0f}" if b.above_t is None else f"{b.first_t:.0f}–{b.above_t:.0f}"


def yes_no(flag: bool) -> str:
    return "yes" if flag else "no"


def table(head: Sequence[str], rows: Sequence[Sequence[str]]) -> list[str]:
    return ["| " + " | ".join(md_escape(h) for h in head) + " |", "|" + "---|" * len(head),
            *("| " + " | ".join(r) + " |" for r in rows)]


# ---- rules ----------------------------------------------------------------------------

def rules_lines() -> list[str]:
    codes = ", ".join(f"{c} = {PHASE_LABEL[p]}" for p, c in PHASES)
    return [
        "### How the paths are scored", "",
        f"- **Phases.** Program minerals and experimental phases: {codes} (`mag_sp` of the data). "
        "A mineral is present at a step when its amount is above 0 (its `(SQ)` cell in the result table is "
        "not 0).",
        "- **Liquidus.** Predicted: the temperature of the path's first step, and the minerals of the first "
        "step that holds any. Experimental: if the hottest run is glass only, the liquidus lies between the "
        "hottest run with crystals and the next hotter run; the error is 0 inside that interval, else the "
        "distance to its nearer end (+ too hot). If the hottest run already holds crystals, the liquidus is "
        "only known to be at or above that run, and the error is how far the prediction lies below it. "
        f"Within ±{LIQUIDUS_TOL_C:.0f} °C counts as right. The liquidus phase is right when every mineral of "
        "the path's first crystal-bearing step is among the phases that join in the experimental liquidus "
        "interval (or those of the hottest run).",
        "- **Phase appearance.** For every phase of the series: the temperature of the path's first step "
        "holding it against the interval from the hottest run holding it to the next hotter run; 0 inside, "
        "else the signed distance. A phase already in the hottest run is only wrong when the path has it "
        "below that run. *Missing*: the path never has the phase; it gets no number and stays out of the "
        "mean (marked `miss*` where the path ended above the phase's first run). *Extra*: the path has a "
        "phase above the coldest run that no run holds, and a run at or below that temperature reports the "
        "phase absent. Where no such run reports on the phase (some compilations do not report pigeonite, "
        "spinel or ilmenite), it is listed as *unreported* and not counted as extra.",
        "- **Order.** Phases that join between the same two runs have no order between them. The order is "
        "right when no phase of the series is missing and, for every pair of phases that join in different "
        "intervals, the path has the hotter-joining one at an earlier step (the same step is not in order).",
        "- **Liquid.** At every run with a glass analysis, the path's liquid at the run's temperature, linear "
        "in T between the two steps where the path first passes that temperature. Runs hotter than the "
        "path's first step or colder than its coldest step are *not reached*: counted, not scored. Both "
        "liquids are scaled to 100 wt% over the oxides the run gives, with total iron as "
        "FeOt = FeO + 0.8998·Fe2O3. RMSE (wt%) per oxide, per series and pooled over all scored runs of a "
        "group.",
        "- **Spinel.** The experiments' `mag_sp` is any spinel, Cr-spinel included; the program's only "
        "spinel is Fe–Ti oxide (Mt). A series' spinel counts as magnetite only when "
        "`experiments/spinel.csv` has, for a run of the series holding spinel (same citation, T within "
        f"{SPINEL_T_TOL_C:g} °C, P within {SPINEL_P_TOL_KBAR:g} kbar, same run label where both give one), "
        "an analysis of kind titanomagnetite or magnetite. Its appearance interval then starts at the hottest "
        "such run; spinel in hotter runs (Cr-spinel) does not count. In every other series with spinel, the "
        "spinel and the program's Mt are left out of the liquidus, appearance, order and extra counts "
        "(`n.s.` in the table).",
        "- **Composition class** of the starting liquid, from its anhydrous composition scaled to 100 wt% "
        "(FeOt): *alkalic* when it plots above the alkaline/subalkaline curve of Irvine & Baragar (1971), "
        "that is, when its SiO2 is below SiO2 = 39.0 + 3.9492 A − 2.1111 A² + 0.86096 A³ − 0.15188 A⁴ + "
        "0.012030 A⁵ − 0.00033539 A⁶ with A = Na2O + K2O; otherwise *basalt* SiO2 < "
        f"{BASALT_MAX_SIO2:g}, *basaltic andesite* {BASALT_MAX_SIO2:g}–{BASALTIC_ANDESITE_MAX_SIO2:g}, "
        f"*andesite–dacite* ≥ {BASALTIC_ANDESITE_MAX_SIO2:g} wt%.",
        f"- **Groups.** Series above {HIGH_P_KBAR:g} kbar are summarized apart; those up to "
        f"{HIGH_P_KBAR:g} kbar are also split by class and into 1 atm and higher pressure. Liquidus shares "
        "are of the series with an experimental liquidus, order shares of all series of the group; a series "
        "without a path counts as wrong in both.",
        "",
    ]


# ---- summary tables ---------------------------------------------------------------------

SUMMARY_HEAD = ("group", "series", f"liquidus ±{LIQUIDUS_TOL_C:.0f} °C", "liquidus phase right",
                "appearance mean |ΔT| °C (n)", "inside interval", "order right", "missing (miss*)", "extra",
                "unreported", "runs scored / not reached", *(f"{o} RMSE" for o in SCORED_OXIDES))


def summary_row(g: GroupFigures) -> list[str]:
    mean = NONE if g.appearance_mean is None else f"{g.appearance_mean:.1f} ({len(g.appearance_abs)})"
    return [g.label, str(g.series), fmt_pct(g.liquidus_within, g.liquidus_scored),
            fmt_pct(g.liquidus_phase_right, g.liquidus_scored), mean,
            fmt_pct(g.appearance_inside, len(g.appearance_abs)), fmt_pct(g.order_right, g.series),
            f"{g.missing} ({g.missing_unreached})", str(g.extra), str(g.extra_unreported),
            f"{g.runs_scored} / {g.runs_not_reached}", *(fmt_wt(g.rmse[o]) for o in SCORED_OXIDES)]


def group_figures(scores: Sequence[SeriesScore]) -> list[GroupFigures]:
    return [summarize(label, members) for label, members in groups(scores)]


def phase_row(f: PhaseFigures) -> list[str]:
    mean_abs = NONE if f.mean_abs is None else f"{f.mean_abs:.1f}"
    bias = NONE if f.mean_signed is None else f"{f.mean_signed:+.1f}"
    return [PHASE_LABEL[f.phase], str(f.series), str(len(f.errors)), mean_abs, bias,
            fmt_pct(f.inside, len(f.errors)), f"{f.missing} ({f.missing_unreached})", str(f.extra)]


def ending_lines(scores: Sequence[SeriesScore]) -> list[str]:
    counts = Counter(s.ending for s in scores)
    parts = [f"{e} {counts[e]}" for e in ENDINGS if counts[e]]
    return [f"Endings of the paths (classes of lld_paths.py): {', '.join(parts)}. "
            "Only `fi_max` is the regular end (80 mol% crystallized).", ""]


def spinel_lines(scores: Sequence[SeriesScore]) -> list[str]:
    mag = [str(s.number) for s in scores if s.spinel == "magnetite"]
    out = [str(s.number) for s in scores if s.spinel == "left out"]
    return [f"Spinel: {len(mag) + len(out)} series have spinel in their runs; it counts as magnetite in "
            f"{len(mag)} ({', '.join(mag) or NONE}) and is left out in {len(out)} "
            f"({', '.join(out) or NONE}).", ""]


# ---- per-series table -------------------------------------------------------------------

def appearance_cell(s: SeriesScore, p: str) -> str:
    a = s.appearances.get(p)
    if a is not None:
        if a.error is None:
            return "miss*" if a.unreached else "miss"
        return fmt_dt(a.error)
    if p in s.extra:
        return f"extra {s.extra[p]:.0f}"
    if p in s.extra_unreported:
        return f"({s.extra_unreported[p]:.0f})"
    if p == "mag_sp" and s.spinel == "left out":
        return "n.s."
    return ""


SERIES_HEAD = ("#", "citation", "series", "P kbar", "ΔQFM", "class", "ending", "liquidus exp °C",
               "pred °C", "ΔT", "liq. phase exp", "pred", "right", *(PHASE_LABEL[p] for p in PHASE_ORDER),
               "order", *SCORED_OXIDES, "runs scored / with glass")


def series_row(s: SeriesScore) -> list[str]:
    return [str(s.number), s.citation, md_escape(s.series), fmt_number(s.P_kbar), f"{s.dQFM:+.2f}", s.klass,
            s.ending, fmt_bracket(s.exp_liquidus), fmt_t(s.t_liquidus), fmt_dt(s.liquidus_error),
            fmt_phases(s.exp_liquidus_phases), fmt_phases(s.pred_liquidus_phases),
            yes_no(s.liquidus_phase_right), *(appearance_cell(s, p) for p in PHASE_ORDER),
            yes_no(s.order_right), *(fmt_wt(s.rmse(o)) for o in SCORED_OXIDES),
            f"{len(s.residuals)} / {s.runs_with_liquid}"]


# ---- the section ------------------------------------------------------------------------

def section(scores: Sequence[SeriesScore], setting: Sequence[str], figures: Sequence[tuple[str, str]] = (),
            figure_note: str = "") -> str:
    """The whole section; `setting` are lines on what was run, `figures` (caption, link)
    pairs with `figure_note` saying what they show."""
    lines = ["## Whole crystallization paths", "", *setting, "", *rules_lines(),
             "### Summary", "", *ending_lines(scores), *spinel_lines(scores),
             *table(SUMMARY_HEAD, [summary_row(g) for g in group_figures(scores)]), "",
             "### Phase appearance by phase", "",
             "ΔT = path's first step holding the phase minus the nearer end of the experimental interval; "
             "bias = mean signed ΔT over the scored appearances.", "",
             *table(("phase", "series", "scored", "mean |ΔT| °C", "bias °C", "inside interval",
                     "missing (miss*)", "extra"), [phase_row(f) for f in phase_figures(scores)]), "",
             "### Per series", "",
             "Appearance cells: ΔT in °C (0 inside the interval), `miss` missing, `miss*` missing with the path "
             "ended above the phase's first run, `extra T` a phase the runs show absent, `(T)` a phase of the "
             "path the runs do not report on, `n.s.` spinel not scored. RMSE in wt%.", "",
             *table(SERIES_HEAD, [series_row(s) for s in scores]), ""]
    if figures:
        lines += ["### Figures", "", figure_note, ""]
        for caption, link in figures:
            lines += [f"![{caption}]({link})", ""]
    return "\n".join(lines)


def figure_title(score) -> str:
    """The series, its pressure (unless the series' name already gives it), ΔQFM, class and ending."""
    pressure = f"{score.P_kbar:g} kbar"
    conditions = "" if pressure in score.series else pressure + ", "
    return (f"#{score.number} {score.citation} {score.series}: {conditions}ΔQFM {score.dQFM:+.2f}, {score.klass}; "
            f"path ending {score.ending}")
