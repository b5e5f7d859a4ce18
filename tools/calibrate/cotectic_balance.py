"""Olivine : plagioclase : augite proportions of the 1-atm lines of descent on
their three-phase cotectic, by mass balance of the series' own liquids.

Between the hottest and the coldest run of a series holding olivine,
plagioclase and augite (and nothing else), the liquid changes as
    L_hot - L_cold = sum_j a_j (C_j - L_cold),   a_j = f p_j >= 0,
f the mass crystallized from L_hot and p_j the minerals' shares. C_j are the
minerals of the interval built from the series' mean olivine Fo, plagioclase
An and augite Mg# (augite with Wo 40 and 3 wt% Al2O3 assumed, the series give
no more); least squares over SiO2, Al2O3, FeOt, MgO, CaO and Na2O.
"""

from __future__ import annotations

import itertools
import json
from pathlib import Path

OXIDES = ("SiO2", "Al2O3", "FeOt", "MgO", "CaO", "Na2O")
MINERALS = ("ol", "plag", "cpx")
MOLAR_MASS = {"SiO2": 60.084, "Al2O3": 101.961, "FeO": 71.844, "MgO": 40.304, "CaO": 56.077, "Na2O": 61.979}
FEO_PER_FE2O3 = 0.8998
AUGITE_WO = 0.40          # assumed Wo of the augite, mole fraction of Ca on M2 + M1
AUGITE_AL2O3_WT = 3.0     # assumed Al2O3 of a 1-atm basaltic augite, wt%
# Intervals shorter than this, or with fewer runs, hold the liquids' scatter
# more than the minerals' proportions: not balanced.
MIN_INTERVAL_C = 20.0
MIN_RUNS = 3


def _wt(moles: dict[str, float]) -> dict[str, float]:
    mass = {ox: n * MOLAR_MASS[ox] for ox, n in moles.items()}
    total = sum(mass.values())
    out = {ox: 100.0 * m / total for ox, m in mass.items()}
    out["FeOt"] = out.pop("FeO", 0.0)
    return out


def olivine(fo: float) -> dict[str, float]:
    x = fo / 100.0
    return _wt({"MgO": 2 * x, "FeO": 2 * (1 - x), "SiO2": 1.0})


def plagioclase(an: float) -> dict[str, float]:
    x = an / 100.0
    return _wt({"CaO": x, "Na2O": (1 - x) / 2, "Al2O3": x + (1 - x) / 2, "SiO2": 2 * x + 3 * (1 - x)})


def augite(mg_number: float) -> dict[str, float]:
    x = mg_number / 100.0
    quad = _wt({"CaO": AUGITE_WO, "MgO": (1 - AUGITE_WO) * x, "FeO": (1 - AUGITE_WO) * (1 - x), "SiO2": 1.0})
    scale = (100.0 - AUGITE_AL2O3_WT) / 100.0
    out = {ox: v * scale for ox, v in quad.items()}
    out["Al2O3"] = AUGITE_AL2O3_WT
    return out


def liquid(run: dict) -> dict[str, float] | None:
    liq = run.get("liquid") or {}
    if any(liq.get(ox) is None for ox in ("SiO2", "Al2O3", "MgO", "CaO", "Na2O")):
        return None
    feot = liq.get("FeOt")
    if feot is None:
        feot = (liq.get("FeO") or 0.0) + FEO_PER_FE2O3 * (liq.get("Fe2O3") or 0.0)
    out = {ox: float(liq[ox]) for ox in ("SiO2", "Al2O3", "MgO", "CaO", "Na2O")}
    out["FeOt"] = float(feot)
    total = sum(out.values())
    return {ox: 100.0 * v / total for ox, v in out.items()}


def least_squares(columns: list[list[float]], b: list[float]) -> list[float] | None:
    """argmin |sum_j x_j columns[j] - b|, by the normal equations (a few columns)."""
    n = len(columns)
    m = [[sum(p * q for p, q in zip(columns[i], columns[j])) for j in range(n)] +
         [sum(p * q for p, q in zip(columns[i], b))] for i in range(n)]
    for c in range(n):  # Gauss-Jordan with partial pivoting
        pivot = max(range(c, n), key=lambda r: abs(m[r][c]))
        if abs(m[pivot][c]) < 1e-12:
            return None
        m[c], m[pivot] = m[pivot], m[c]
        for r in range(n):
            if r != c:
                k = m[r][c] / m[c][c]
                m[r] = [u - k * v for u, v in zip(m[r], m[c])]
    return [m[i][n] / m[i][i] for i in range(n)]


def nonnegative_lsq(columns: list[list[float]], b: list[float]) -> list[float]:
    """argmin |A x - b| with x >= 0 over the few columns, by trying every support."""
    def residual(x, cols):
        return sum((sum(x[k] * columns[j][i] for k, j in enumerate(cols)) - b[i]) ** 2 for i in range(len(b)))

    best, best_res = [0.0] * len(columns), sum(v * v for v in b)
    for size in range(1, len(columns) + 1):
        for cols in itertools.combinations(range(len(columns)), size):
            x = least_squares([columns[j] for j in cols], b)
            if x is None or min(x) < 0:
                continue
            res = residual(x, cols)
            if res < best_res:
                best_res, best = res, [0.0] * len(columns)
                for k, j in enumerate(cols):
                    best[j] = x[k]
    return best


def series_proportions(series: dict) -> tuple[tuple[float, float, float], int, float, float] | None:
    """Ol : Pl : Ag shares (%) of a 1-atm series' three-phase interval, its
    number of runs and its hottest and coldest temperature (degC), or None."""
    if float(series["P_kbar"]) > 0.002:
        return None
    runs = sorted((r for r in series["runs"] if set(r.get("phases") or []) == set(MINERALS) and liquid(r)),
                  key=lambda r: -float(r["T_C"]))
    if len(runs) < MIN_RUNS or float(runs[0]["T_C"]) - float(runs[-1]["T_C"]) < MIN_INTERVAL_C:
        return None
    means = {}
    for key in ("olivine_Fo", "plagioclase_An", "augite_Mg#"):
        vals = [float(r[key]) for r in runs if r.get(key) is not None]
        if not vals:
            return None
        means[key] = sum(vals) / len(vals)
    minerals = [olivine(means["olivine_Fo"]), plagioclase(means["plagioclase_An"]), augite(means["augite_Mg#"])]
    hot, cold = liquid(runs[0]), liquid(runs[-1])
    columns = [[m.get(ox, 0.0) - cold[ox] for ox in OXIDES] for m in minerals]
    x = nonnegative_lsq(columns, [hot[ox] - cold[ox] for ox in OXIDES])
    total = sum(x)
    if total <= 0:
        return None
    p = [100.0 * v / total for v in x]
    return (p[0], p[1], p[2]), len(runs), float(runs[0]["T_C"]), float(runs[-1]["T_C"])


def table_md(series_file: Path) -> str:
    rows = []
    for n, s in enumerate(json.loads(series_file.read_text()), start=1):
        got = series_proportions(s)
        if got is None:
            continue
        p, nruns, hot, cold = got
        rows.append(f"| #{n} {s['citation']} {s['series']} | {nruns} | {hot:.0f}–{cold:.0f} | "
                    f"{p[0]:.0f} / {p[1]:.0f} / {p[2]:.0f} |")
    return ("| 1-atm series | runs with ol + pl + cpx | T °C | Ol / Pl / Ag, wt%, by mass balance of its liquids |\n"
            "|---|---|---|---|\n" + "\n".join(rows) + "\n")
