#!/usr/bin/python3
"""Path stage of the calibration: the sensitivity of plagioclase and of the
pyroxenes to the melt's composition, chosen on the experimental lines of
descent.

A cotectic's proportions are set by how fast each mineral's saturation
temperature falls as the minerals crystallize. Mineral-melt pairs fix where a
mineral saturates, hardly how fast its temperature moves with the melt; the
liquid's path fixes it. One scale s per mineral group multiplies the 1/T and
pressure terms of every equation (the constant moves so that K is unchanged
at 1150 degC and 1 bar): its saturation temperature then moves 1/s times as
far for the same change of the melt. The pyroxenes share one scale.

    path_stage.py --binary B --thermometers DIR --held-out-sets DIR \
        --scales-out FILE --nested-sets-out DIR --work DIR [--jobs N]

Not part of scripts/calibrate.sh: its first trial did not earn a place there
(validation notes, "Tried and not kept"). To try it: run the calibration tool
with a citations file and a held-out sets directory, this script on its set
and sets, the tool again with the scales file as its last argument, and
lld_report.py with --held-out-sets on the nested sets.

Every grid point is run on all series once with the set fitted on all
publications (in steps of 2 mol%). The scales written to --scales-out are
the grid point with the lowest objective over all series. For each
publication c of the series, the grid point with the lowest objective over
the other publications' series is applied to the set fitted without c
(--held-out-sets/c), and that set is written to --nested-sets-out/c: the
series of c are then judged on a choice that never saw them.
"""

from __future__ import annotations

import argparse
import itertools
import json
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "lld"))
import lld_paths as lp  # noqa: E402
from lld_score import read_spinels, score_series  # noqa: E402
from lld_table import read_path  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
SPINEL_FILE = REPO / "data" / "experiments" / "spinel.csv"

# The grid, fixed before any figure was seen: pyroxene scales from the fitted
# equations (1) to a saturation temperature 1.7 times as sensitive; plagioclase
# from 1 to 1.5 times less sensitive.
PYROXENE_SCALES = (1.0, 0.9, 0.8, 0.7, 0.6)
PLAGIOCLASE_SCALES = (1.0, 1.15, 1.3, 1.5)
PYROXENES = ("Ag", "Pg", "Op")
REF_T_K = 1150.0 + 273.15   # where K is kept, as in the calibration tool
FI_STEP = 0.02              # steps of the paths inside the search
# Objective of one series, weights fixed beforehand: the liquid's oxides at
# every run it reaches, each over its scale (wt%), and each phase's appearance
# over 20 degC; a phase the path never has counts as 40 degC off, a path that
# ends with "[error #2]" or for no known cause as five missing phases.
OXIDE_SCALES = {"MgO": 0.5, "CaO": 0.5, "Al2O3": 0.5, "SiO2": 1.0, "FeOt": 1.0}
APPEARANCE_SCALE_C = 20.0
MISSING_C = 40.0
BAD_ENDINGS = ("error2", "other", "timeout", "fatal", "equil")
BAD_ENDING_COST = 5 * (MISSING_C / APPEARANCE_SCALE_C) ** 2


def scaled_set(src: Path, dst: Path, scales: dict[str, float]) -> Path:
    """Copies the set in `src` to `dst` with each scaled mineral's 1/TK and
    P/TK times its scale and its CONST moved to keep K at the reference."""
    dst.mkdir(parents=True, exist_ok=True)
    for f in sorted(src.glob("_THERM_*")):
        code = f.stem.split("_THERM_")[1]
        s = scales.get(code, 1.0)
        if f.suffix != ".DAT" or s == 1.0:
            shutil.copyfile(f, dst / f.name)
            continue
        lines = f.read_text().split("\n")
        for i in range(len(lines) - 2):
            if lines[i].endswith("\tCONST") and lines[i + 1].endswith("\t1/TK") and lines[i + 2].endswith("\tP/TK"):
                c1, a, b = (float(lines[i + k].split("\t")[1]) for k in range(3))
                lines[i] = f"\t{c1 + a * (1.0 - s) / REF_T_K!r}\tCONST"
                lines[i + 1] = f"\t{a * s!r}\t1/TK"
                lines[i + 2] = f"\t{b * s!r}\tP/TK"
        (dst / f.name).write_text("\n".join(lines))
    return dst


def grid() -> list[dict[str, float]]:
    out = []
    for px, pl in itertools.product(PYROXENE_SCALES, PLAGIOCLASE_SCALES):
        out.append({"Pl": pl, **{c: px for c in PYROXENES}})
    return out


def series_cost(score) -> float:
    if score.ending in BAD_ENDINGS:
        return BAD_ENDING_COST
    liquid = 0.0
    if score.residuals:
        liquid = sum(sum((r[ox] / sc) ** 2 for ox, sc in OXIDE_SCALES.items() if ox in r)
                     for r in score.residuals) / len(score.residuals)
    appear = 0.0
    for a in score.appearances.values():
        err = MISSING_C if a.t_pred is None else (a.error or 0.0)
        appear += (err / APPEARANCE_SCALE_C) ** 2
    return liquid + appear


def run_grid(args, series: list[dict], spinels) -> list[dict[int, float]]:
    """cost[g][n]: the objective of series n (1-based) at grid point g."""
    binary = lp.snapshot_binary(args.binary.resolve(), args.work)
    points = grid()
    numbers = list(range(1, len(series) + 1))
    costs = []
    for g, scales in enumerate(points):
        therm = scaled_set(args.thermometers, args.work / f"set_{g}", scales)
        out = args.work / f"grid_{g}"
        out.mkdir(parents=True, exist_ok=True)
        outcomes = lp.run_set(numbers, series, out, binary, therm, FI_STEP, lp.DEFAULT_FI_MAX, args.timeout,
                              args.jobs)
        cost = {}
        for o in outcomes:
            path = read_path(out / o.sample / lp.RESULT_FILE)
            cost[o.number] = series_cost(score_series(o.number, series[o.number - 1], path, o.ending, spinels))
        costs.append(cost)
        print(f"path stage: grid point {g + 1}/{len(points)} {scales_text(scales)}: "
              f"{sum(cost.values()):.1f}", file=sys.stderr, flush=True)
    return costs


def scales_text(scales: dict[str, float]) -> str:
    return f"Pl {scales['Pl']:g}, pyroxenes {scales['Ag']:g}"


def best(costs: list[dict[int, float]], numbers: list[int]) -> int:
    """The grid point with the lowest total over `numbers` (the first of equals)."""
    totals = [sum(c[n] for n in numbers) for c in costs]
    return min(range(len(totals)), key=lambda g: (totals[g], g))


def main(argv=None) -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--binary", type=Path, required=True)
    p.add_argument("--thermometers", type=Path, required=True, help="the set fitted on all publications")
    p.add_argument("--held-out-sets", type=Path, required=True, help="one set per citation, fitted without it")
    p.add_argument("--scales-out", type=Path, required=True)
    p.add_argument("--nested-sets-out", type=Path, required=True)
    p.add_argument("--work", type=Path, required=True)
    p.add_argument("--jobs", type=int, default=1)
    p.add_argument("--timeout", type=float, default=3600.0)
    p.add_argument("--series-file", type=Path, default=lp.DEFAULT_SERIES_FILE)
    args = p.parse_args(argv)
    args.work.mkdir(parents=True, exist_ok=True)
    series = json.loads(args.series_file.read_text())
    costs = run_grid(args, series, read_spinels(SPINEL_FILE))
    points = grid()
    everything = list(range(1, len(series) + 1))
    g_all = best(costs, everything)
    args.scales_out.write_text("".join(f"{c} {points[g_all][c]!r}\n" for c in sorted(points[g_all])))
    print(f"path stage: chosen on all series: {scales_text(points[g_all])}", file=sys.stderr)
    for c in sorted({s["citation"] for s in series}):
        others = [n for n in everything if series[n - 1]["citation"] != c]
        g = best(costs, others)
        scaled_set(args.held_out_sets / c, args.nested_sets_out / c, points[g])
        print(f"path stage: without {c}: {scales_text(points[g])}", file=sys.stderr)


if __name__ == "__main__":
    main()
