"""How well a crystallization path follows an experimental line of descent.

A series (one starting liquid at one P and fO2, runs at falling T) is set
against the program's equilibrium path for it (lld_table.Step rows):

- liquidus: the path's first-step temperature against the temperature
  interval in which the experiments' first crystals appear, and the first
  minerals against the phases of that interval;
- phase appearance: for every phase of the series, the temperature of the
  path's first step holding it against the interval between the hottest run
  holding it and the next hotter run; phases the path lacks are "missing",
  phases the path has above the coldest run and the experiments never show
  are "extra";
- order of appearance, where the experiments define one;
- liquid: the path's liquid at each run temperature against the run's glass.

The experiments' spinel ("mag_sp") counts as magnetite only where an analysed
spinel of the series' runs is titanomagnetite or magnetite, because the
program's only spinel is the Fe-Ti oxide.

Python 3 standard library only.
"""

from __future__ import annotations

import csv
import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterable, Mapping, Sequence

from lld_paths import FEO_PER_FE2O3
from lld_table import LIQUID_OXIDES, PHASE_ORDER, Step

LIQUIDUS_TOL_C = 20.0                       # liquidus counted right within this distance of its interval
SCORED_OXIDES = ("MgO", "CaO", "Al2O3", "SiO2", "FeOt")

MAGNETITE_KINDS = frozenset({"titanomagnetite", "magnetite"})
SPINEL_T_TOL_C = 1.0                        # a spinel analysis belongs to a run within this temperature
SPINEL_P_TOL_KBAR = 0.1                     # ... and this pressure

HIGH_P_KBAR = 10.0                          # series above this are summarized apart
ONE_ATM_KBAR = 0.01                         # 1-atm series carry 0.001 kbar

BASALT_MAX_SIO2 = 52.0
BASALTIC_ANDESITE_MAX_SIO2 = 57.0
CLASSES = ("basalt", "basaltic andesite", "andesite–dacite", "alkalic")
# Alkaline/subalkaline dividing curve of Irvine & Baragar (1971): SiO2 (wt%)
# as a polynomial in Na2O + K2O (wt%), coefficients of the powers 0 to 6.
IRVINE_BARAGAR_SIO2 = (39.0, 3.9492, -2.1111, 0.86096, -0.15188, 1.2030e-2, -3.3539e-4)


# ---- the experiments ------------------------------------------------------------------

@dataclass(frozen=True)
class Bracket:
    """A phase joined between the run at `first_t` (hottest holding it) and the
    next hotter run at `above_t`; `above_t` None: already in the hottest run."""
    first_t: float
    above_t: float | None


@dataclass(frozen=True)
class SpinelAnalysis:
    citation: str
    experiment: str
    t_c: float
    p_kbar: float | None
    kind: str


def read_spinels(path: Path) -> list[SpinelAnalysis]:
    with open(path, encoding="utf-8", newline="") as f:
        return [SpinelAnalysis(r["citation"], r["experiment"].strip(), float(r["T_C"]),
                               float(r["P_kbar"]) if r["P_kbar"] else None, r["kind"].strip())
                for r in csv.DictReader(f)]


def experiment_liquid(oxides: Mapping[str, float | None]) -> dict[str, float]:
    """The given oxides of LIQUID_OXIDES; FeOt from FeO and Fe2O3 where only they are given."""
    out = {o: float(oxides[o]) for o in LIQUID_OXIDES if oxides.get(o) is not None}
    if "FeOt" not in out and (oxides.get("FeO") is not None or oxides.get("Fe2O3") is not None):
        out["FeOt"] = (oxides.get("FeO") or 0.0) + FEO_PER_FE2O3 * (oxides.get("Fe2O3") or 0.0)
    return out


def normalized(liquid: Mapping[str, float], basis: Sequence[str]) -> dict[str, float]:
    """The oxides of `basis`, scaled to 100 wt% in sum."""
    total = sum(liquid[o] for o in basis)
    return {o: 100.0 * liquid[o] / total for o in basis}


def spinel_kinds(series: dict, run: dict, spinels: Iterable[SpinelAnalysis]) -> set[str]:
    """Kinds of the analysed spinels of one run: same citation, T within 1 degC,
    P within 0.1 kbar, and the same run label where both have one."""
    labels = set(run.get("experiment") or ())
    p = float(series["P_kbar"])
    return {s.kind for s in spinels
            if s.citation == series["citation"] and abs(s.t_c - float(run["T_C"])) <= SPINEL_T_TOL_C
            and (s.p_kbar is None or abs(s.p_kbar - p) <= SPINEL_P_TOL_KBAR)
            and (not s.experiment or not labels or s.experiment in labels)}


def magnetite_top(series: dict, spinels: Sequence[SpinelAnalysis]) -> float | None:
    """Temperature of the hottest run whose spinel is analysed as (titano)magnetite;
    None when no spinel of the series is."""
    for run in series["runs"]:  # hottest first
        if "mag_sp" in run["phases"] and spinel_kinds(series, run, spinels) & MAGNETITE_KINDS:
            return float(run["T_C"])
    return None


def next_hotter(runs: Sequence[dict], t: float) -> float | None:
    hotter = [float(r["T_C"]) for r in runs if float(r["T_C"]) > t]
    return min(hotter) if hotter else None


def phase_brackets(series: dict, mag_top: float | None) -> dict[str, Bracket]:
    """Appearance interval of every phase scored in the series.  The spinel's
    interval starts at the hottest magnetite run (Cr-spinel above it does not
    count); without a magnetite analysis the spinel is left out."""
    out: dict[str, Bracket] = {}
    for p in PHASE_ORDER:
        if p not in series["phase_in"]:
            continue
        if p == "mag_sp":
            if mag_top is not None:
                out[p] = Bracket(mag_top, next_hotter(series["runs"], mag_top))
        else:
            b = series["phase_in"][p]
            out[p] = Bracket(float(b["first_T_C"]),
                             None if b["run_above_T_C"] is None else float(b["run_above_T_C"]))
    return out


def experimental_liquidus(brackets: Mapping[str, Bracket]) -> tuple[Bracket, tuple[str, ...]] | None:
    """The interval of the first crystals and the phases joining in it; with
    crystals in the hottest run, that run's temperature as a lower bound."""
    if not brackets:
        return None
    top = max(b.first_t for b in brackets.values())
    phases = tuple(p for p in PHASE_ORDER if p in brackets and brackets[p].first_t == top)
    if any(brackets[p].above_t is None for p in phases):
        return Bracket(top, None), phases
    return brackets[phases[0]], phases


def bracket_error(t: float, b: Bracket) -> float:
    """Signed distance of `t` from the interval (0 inside, + too hot, - too cold);
    with no run above, only a `t` below the hottest run is wrong."""
    if b.above_t is None:
        return min(0.0, t - b.first_t)
    if t > b.above_t:
        return t - b.above_t
    if t < b.first_t:
        return t - b.first_t
    return 0.0


def composition_class(comp: Mapping[str, float | None]) -> str:
    """Class of a starting liquid from its anhydrous composition scaled to 100 wt%
    (FeOt): alkalic when it plots above the Irvine & Baragar curve, that is,
    when its SiO2 is below the curve's SiO2 for its Na2O + K2O; otherwise by SiO2."""
    liq = experiment_liquid(comp)
    norm = normalized(liq, list(liq))
    alkalis = norm.get("Na2O", 0.0) + norm.get("K2O", 0.0)
    sio2 = norm["SiO2"]
    if sio2 < sum(c * alkalis ** k for k, c in enumerate(IRVINE_BARAGAR_SIO2)):
        return "alkalic"
    if sio2 < BASALT_MAX_SIO2:
        return "basalt"
    if sio2 < BASALTIC_ANDESITE_MAX_SIO2:
        return "basaltic andesite"
    return "andesite–dacite"


# ---- the path ---------------------------------------------------------------------------

def first_steps(path: Sequence[Step]) -> dict[str, int]:
    """Index of the first step holding each phase the path has."""
    out: dict[str, int] = {}
    for i, s in enumerate(path):
        for p in s.present:
            out.setdefault(p, i)
    return out


def first_minerals(path: Sequence[Step]) -> tuple[str, ...]:
    """The minerals of the path's first step that holds any."""
    step = next((s for s in path if s.present), None)
    return () if step is None else tuple(p for p in PHASE_ORDER if p in step.present)


def liquid_at(path: Sequence[Step], t: float) -> dict[str, float] | None:
    """The path's liquid at `t`, linear in T between the two steps of the first
    crossing of `t` from the top; None where the path does not reach `t`."""
    if not path or t > path[0].t_c:
        return None
    if t == path[0].t_c:
        return dict(path[0].liquid)
    for a, b in zip(path, path[1:]):
        if min(a.t_c, b.t_c) <= t <= max(a.t_c, b.t_c):
            w = 0.0 if a.t_c == b.t_c else (a.t_c - t) / (a.t_c - b.t_c)
            return {o: a.liquid[o] + w * (b.liquid[o] - a.liquid[o]) for o in a.liquid}
    return None


# ---- one series -------------------------------------------------------------------------

@dataclass
class Appearance:
    bracket: Bracket
    t_pred: float | None = None    # None: the path never has the phase ("missing")
    error: float | None = None     # signed, degC
    unreached: bool = False        # missing, and the path ended above the phase's first run


@dataclass
class SeriesScore:
    number: int
    citation: str
    series: str
    P_kbar: float
    dQFM: float
    klass: str
    ending: str
    spinel: str                    # "magnetite", "left out" (not magnetite) or "" (no spinel)
    steps: int = 0
    exp_liquidus: Bracket | None = None
    exp_liquidus_phases: tuple[str, ...] = ()
    t_liquidus: float | None = None
    liquidus_error: float | None = None
    pred_liquidus_phases: tuple[str, ...] = ()
    liquidus_phase_right: bool = False
    appearances: dict[str, Appearance] = field(default_factory=dict)
    extra: dict[str, float] = field(default_factory=dict)            # phase -> path's first T
    extra_unreported: dict[str, float] = field(default_factory=dict)  # the runs do not say
    order_right: bool = False
    residuals: list[dict[str, float]] = field(default_factory=list)  # per reached run: path - run, wt%
    runs_with_liquid: int = 0
    runs_not_reached: int = 0

    @property
    def missing(self) -> list[str]:
        return [p for p, a in self.appearances.items() if a.t_pred is None]

    def rmse(self, oxide: str) -> float | None:
        return rmse(r[oxide] for r in self.residuals)


def rmse(values: Iterable[float]) -> float | None:
    v = list(values)
    return math.sqrt(sum(x * x for x in v) / len(v)) if v else None


def score_appearances(brackets: Mapping[str, Bracket], path: Sequence[Step],
                      first: Mapping[str, int]) -> dict[str, Appearance]:
    coldest = min((s.t_c for s in path), default=math.inf)
    out = {}
    for p, b in brackets.items():
        if p in first:
            t = path[first[p]].t_c
            out[p] = Appearance(b, t, bracket_error(t, b))
        else:
            out[p] = Appearance(b, unreached=coldest > b.first_t)
    return out


def extra_phases(series: dict, scored: Iterable[str], left_out: Iterable[str], path: Sequence[Step],
                 first: Mapping[str, int]) -> tuple[dict[str, float], dict[str, float]]:
    """Phases of the path above the coldest run that no run holds: those that a
    run at or below the path's temperature reports absent, and those that no
    such run reports on."""
    runs = series["runs"]
    coldest = min(float(r["T_C"]) for r in runs)
    skip = set(scored) | set(left_out)
    extra, unreported = {}, {}
    for p in PHASE_ORDER:
        if p in skip or p not in first or path[first[p]].t_c <= coldest:
            continue
        t = path[first[p]].t_c
        said = any(p not in r.get("phases_not_reported", ()) for r in runs if float(r["T_C"]) <= t)
        (extra if said else unreported)[p] = t
    return extra, unreported


def order_is_right(brackets: Mapping[str, Bracket], first: Mapping[str, int]) -> bool:
    """Right when no phase is missing and every pair of phases that join in
    different intervals joins the path in that order (at different steps)."""
    if any(p not in first for p in brackets):
        return False
    return all(first[a] < first[b] for a in brackets for b in brackets
               if brackets[a].first_t > brackets[b].first_t)


def liquid_residuals(runs: Sequence[dict], path: Sequence[Step]) -> tuple[list[dict[str, float]], int, int]:
    """Path minus run for the scored oxides, both scaled to 100 wt% over the
    oxides the run gives; also the runs with a glass analysis and those not reached."""
    residuals, analysed, unreached = [], 0, 0
    for r in runs:
        glass = experiment_liquid(r.get("liquid") or {})
        if not all(o in glass for o in SCORED_OXIDES):
            continue
        analysed += 1
        pred = liquid_at(path, float(r["T_C"]))
        if pred is None:
            unreached += 1
            continue
        basis = [o for o in LIQUID_OXIDES if o in glass]
        e, q = normalized(glass, basis), normalized(pred, basis)
        residuals.append({o: q[o] - e[o] for o in SCORED_OXIDES})
    return residuals, analysed, unreached


def score_series(number: int, series: dict, path: Sequence[Step], ending: str,
                 spinels: Sequence[SpinelAnalysis]) -> SeriesScore:
    has_spinel = "mag_sp" in series["phase_in"]
    mag_top = magnetite_top(series, spinels) if has_spinel else None
    left_out = ("mag_sp",) if has_spinel and mag_top is None else ()
    brackets = phase_brackets(series, mag_top)
    first = first_steps(path)
    sc = SeriesScore(number=number, citation=series["citation"], series=series["series"],
                     P_kbar=float(series["P_kbar"]), dQFM=float(series["dQFM"]),
                     klass=composition_class(series["start_composition"]), ending=ending,
                     spinel="" if not has_spinel else ("left out" if left_out else "magnetite"),
                     steps=len(path))
    liquidus = experimental_liquidus(brackets)
    if liquidus:
        sc.exp_liquidus, sc.exp_liquidus_phases = liquidus
    if path:
        sc.t_liquidus = path[0].t_c
        sc.pred_liquidus_phases = first_minerals(path)
        if sc.exp_liquidus:
            sc.liquidus_error = bracket_error(sc.t_liquidus, sc.exp_liquidus)
            sc.liquidus_phase_right = bool(sc.pred_liquidus_phases) and \
                set(sc.pred_liquidus_phases) <= set(sc.exp_liquidus_phases)
    sc.appearances = score_appearances(brackets, path, first)
    sc.extra, sc.extra_unreported = extra_phases(series, brackets, left_out, path, first)
    sc.order_right = bool(path) and order_is_right(brackets, first)
    sc.residuals, sc.runs_with_liquid, sc.runs_not_reached = liquid_residuals(series["runs"], path)
    return sc


# ---- groups of series -------------------------------------------------------------------

@dataclass
class GroupFigures:
    label: str
    series: int = 0
    no_path: int = 0
    liquidus_scored: int = 0
    liquidus_within: int = 0
    liquidus_phase_right: int = 0
    appearance_abs: list[float] = field(default_factory=list)
    appearance_inside: int = 0
    order_right: int = 0
    missing: int = 0
    missing_unreached: int = 0
    extra: int = 0
    extra_unreported: int = 0
    runs_scored: int = 0
    runs_not_reached: int = 0
    rmse: dict[str, float | None] = field(default_factory=dict)

    @property
    def appearance_mean(self) -> float | None:
        return sum(self.appearance_abs) / len(self.appearance_abs) if self.appearance_abs else None


def summarize(label: str, scores: Sequence[SeriesScore]) -> GroupFigures:
    g = GroupFigures(label, series=len(scores))
    for s in scores:
        g.no_path += s.steps == 0
        if s.exp_liquidus is not None:
            g.liquidus_scored += 1
            g.liquidus_within += s.liquidus_error is not None and abs(s.liquidus_error) <= LIQUIDUS_TOL_C
            g.liquidus_phase_right += s.liquidus_phase_right
        for a in s.appearances.values():
            if a.error is None:
                g.missing += 1
                g.missing_unreached += a.unreached
            else:
                g.appearance_abs.append(abs(a.error))
                g.appearance_inside += a.error == 0.0
        g.order_right += s.order_right
        g.extra += len(s.extra)
        g.extra_unreported += len(s.extra_unreported)
        g.runs_scored += len(s.residuals)
        g.runs_not_reached += s.runs_not_reached
    g.rmse = {o: rmse(r[o] for s in scores for r in s.residuals) for o in SCORED_OXIDES}
    return g


def is_one_atm(s: SeriesScore) -> bool:
    return s.P_kbar <= ONE_ATM_KBAR


def groups(scores: Sequence[SeriesScore]) -> list[tuple[str, list[SeriesScore]]]:
    """The summary rows: all series, up to and above 10 kbar, and the series up to
    10 kbar by class of their starting liquid and by 1 atm or higher pressure."""
    low = [s for s in scores if s.P_kbar <= HIGH_P_KBAR]
    rows = [("all series", list(scores)),
            (f"≤ {HIGH_P_KBAR:g} kbar", low),
            (f"> {HIGH_P_KBAR:g} kbar", [s for s in scores if s.P_kbar > HIGH_P_KBAR])]
    rows += [(f"≤ {HIGH_P_KBAR:g} kbar, {c}", [s for s in low if s.klass == c]) for c in CLASSES]
    rows += [(f"≤ {HIGH_P_KBAR:g} kbar, 1 atm", [s for s in low if is_one_atm(s)]),
             (f"≤ {HIGH_P_KBAR:g} kbar, above 1 atm", [s for s in low if not is_one_atm(s)])]
    return rows


@dataclass
class PhaseFigures:
    phase: str
    series: int = 0                 # series in which the phase is scored
    errors: list[float] = field(default_factory=list)
    inside: int = 0
    missing: int = 0
    missing_unreached: int = 0
    extra: int = 0

    @property
    def mean_abs(self) -> float | None:
        return sum(abs(e) for e in self.errors) / len(self.errors) if self.errors else None

    @property
    def mean_signed(self) -> float | None:
        return sum(self.errors) / len(self.errors) if self.errors else None


def phase_figures(scores: Sequence[SeriesScore]) -> list[PhaseFigures]:
    out = []
    for p in PHASE_ORDER:
        f = PhaseFigures(p)
        for s in scores:
            f.extra += p in s.extra
            a = s.appearances.get(p)
            if a is None:
                continue
            f.series += 1
            if a.error is None:
                f.missing += 1
                f.missing_unreached += a.unreached
            else:
                f.errors.append(a.error)
                f.inside += a.error == 0.0
        out.append(f)
    return out
