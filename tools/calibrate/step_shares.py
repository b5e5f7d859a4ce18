#!/usr/bin/env python3
"""Crystal shares of each step along the 1-atm fractional paths of the example
basalts: a section of the report (the cotectic table, the Fe-Ti oxides' share
and each path's ending) and a figure of the shares against the fraction
crystallized.

    step_shares.py --binary build/torvelix --thermometers data/thermometers \
        --compos examples/basalts/__COMPOS --report docs/validation.md --figure docs/validation_shares.png \
        --work DIR

Each path runs at 1 bar on QFM, every mineral fractionated, in steps of 1 mol%
up to 90 mol% crystallized (or the ending of its cause). A segment is a run of
steps with the same minerals (each above 0.5 % of the step); the table gives
each segment's mean shares. The Fe-Ti oxides' share is also averaged over the
first 10 mol% crystallized after they join.
"""
import argparse
import csv
import pathlib
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import cotectic_balance  # noqa: E402

MINERALS = ["Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt"]
COLOURS = {"Ol": "#1b9e77", "Pl": "#bdbdbd", "Ag": "#7570b3", "Pg": "#e7298a", "Op": "#e6ab02",
           "Il": "#404040", "Mt": "#a6761d"}
SHARE_MIN_PCT = 0.5       # a mineral of a step holds more than this share, %
OXIDE_WINDOW_PCT = 10.0   # Fe-Ti oxides averaged over this much crystallization after they join, mol%
# Published cotectic proportions of 1-atm experiments, by weight (Ol, Pl, Ag).
PUBLISHED = {
    ("MORB-Gale13", "Ag+Ol+Pl"): ("10 / 50 / 40", "Grove & Bryan (1983), 1-atm MORB, as read from their "
                                  "olivine + plagioclase + augite cotectic"),
}

SECTION = "## Crystal shares along 1-atm fractional paths"
BEFORE = "## Physics rules on natural melts"
INTRO = ("The example basalts of `examples/basalts/` at 1 bar on QFM, every mineral fractionated, in steps of "
         "1 mol% up to 90 mol% (or the ending of its cause), with this set: the mean share of each mineral in the "
         "crystals of a step, per run of steps with the same minerals (each above 0.5 % of the step). BHVO-2 "
         "stands for a Kilauea tholeiite. The MORB row of the olivine + plagioclase + augite cotectic is the "
         "only one with published proportions at hand; no high-alumina basalt is among the examples.")

BALANCE_INTRO = ("Experimental proportions on the same cotectic, computed here by mass balance of the 1-atm "
                 "lines of descent (`tools/calibrate/cotectic_balance.py`): the liquid of the hottest and of the "
                 "coldest run holding olivine, plagioclase and augite alone, and minerals built from the series' "
                 "mean Fo, An and augite Mg# (augite Wo 40 and 3 wt% Al2O3 assumed), for the series with at least "
                 "three such runs over at least 20 °C (shorter intervals hold more of the liquids' scatter than of "
                 "the proportions).")

INPUT = """ROUTE\tCRYST
NCOMPOS\t{n}
FCOMPOS\t__COMPOS
BUF_TITLE\tQFM
BUF_SHIFT\t0
Fi_STEP\t0.01
Fi_MAX\t0.9
Fe_MODEL\t3
""" + "".join(f"{m.upper()}_FRACT\t1\n" for m in MINERALS)


def one_atm_table(compos: pathlib.Path) -> tuple[str, list[str]]:
    """The composition table with every sample at 1 bar (P column 0.001 kbar)."""
    lines = compos.read_text().splitlines()
    head = lines[0].split("\t")
    p = head.index("P,kbar") if "P,kbar" in head else None
    names, out = [], [lines[0] if p is not None else lines[0] + "\tP,kbar"]
    for line in lines[1:]:
        cells = line.split("\t")
        if not cells or not cells[0].strip():
            continue
        names.append(cells[0].strip())
        if p is None:
            cells.append("0.001")
        else:
            cells[p] = "0.001"
        out.append("\t".join(cells))
    return "\n".join(out) + "\n", names


def SHORT_ENDING(line: str) -> str:
    """The ending's first sentence and where it came, from its console line."""
    text = line.strip().split(" Stop calculation")[0]
    at = line.split("step from ")[-1].split(" mol.%")[0] if "step from " in line else "?"
    return f"{text} (at {at} mol%)"


def run_paths(binary: str, therm: pathlib.Path, compos: pathlib.Path, work: pathlib.Path) -> dict:
    work.mkdir(parents=True, exist_ok=True)
    table, names = one_atm_table(compos)
    (work / "__COMPOS").write_text(table)
    (work / "__INPUT").write_text(INPUT.format(n=len(names)))
    for f in sorted(therm.glob("_THERM_*")):
        (work / f.name).write_bytes(f.read_bytes())
    console = subprocess.run([binary, str(work)], capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
    paths = {}
    for name in names:
        rows = list(csv.reader(open(work / "OUTPUT" / f"00000001_{name}.Z7.TXT"), delimiter="\t"))
        head = [c.strip() for c in rows[0]]
        col = {c: i for i, c in enumerate(head)}
        steps = []
        for r in rows[1:]:
            shares = {m: float(r[col[f"{m}.Prop(%)"]]) for m in MINERALS}
            steps.append((float(r[col["%cryst(mol%)"]]), float(r[col["T(C)"]]), shares))
        ending = next((SHORT_ENDING(line) for line in console.splitlines()
                       if f"sample {name};" in line and "Stop calculation" in line), "Fi_MAX")
        paths[name] = (steps[1:], ending)  # the first row is the liquidus, before any crystal
    return paths


def segments(steps):
    out = []
    for f, t, shares in steps:
        key = "+".join(sorted(m for m in MINERALS if shares[m] > SHARE_MIN_PCT))
        if not out or out[-1]["key"] != key:
            out.append({"key": key, "rows": []})
        out[-1]["rows"].append((f, t, shares))
    return out


def oxide_share(steps) -> str:
    start = next((f for f, _, s in steps if s["Il"] + s["Mt"] > SHARE_MIN_PCT), None)
    if start is None:
        return "no Fe–Ti oxide"
    window = [s["Il"] + s["Mt"] for f, _, s in steps if start <= f < start + OXIDE_WINDOW_PCT]
    return f"{sum(window) / len(window):.0f} % (from {start:.0f} mol%)"


def table_md(paths) -> str:
    s = ("| melt | minerals | mol% crystallized | T °C | mean shares of the step, % | published (Ol / Pl / Ag, wt) |\n"
         "|---|---|---|---|---|---|\n")
    for name, (steps, _) in paths.items():
        for seg in segments(steps):
            rows = seg["rows"]
            if len(rows) < 3 or not seg["key"]:
                continue
            mean = {m: sum(r[2][m] for r in rows) / len(rows) for m in MINERALS}
            shares = ", ".join(f"{m} {mean[m]:.0f}" for m in MINERALS if mean[m] > SHARE_MIN_PCT)
            pub = PUBLISHED.get((name, seg["key"]), ("–", ""))[0]
            s += (f"| {name} | {seg['key']} | {rows[0][0]:.0f}–{rows[-1][0]:.0f} | {rows[0][1]:.0f}–{rows[-1][1]:.0f} "
                  f"| {shares} | {pub} |\n")
    s += "\nFe–Ti oxides' share of the step over the first 10 mol% crystallized after they join, and each path's ending:\n\n"
    s += "| melt | Fe–Ti oxides | ending |\n|---|---|---|\n"
    for name, (steps, ending) in paths.items():
        s += f"| {name} | {oxide_share(steps)} | {ending.replace('|', '/')} |\n"
    s += "\nPublished proportions: " + "; ".join(f"{k[0]} {k[1]}: {v[1]}" for k, v in PUBLISHED.items()) + ".\n"
    return s


def figure(paths, png: pathlib.Path) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(len(paths), 1, figsize=(8, 2.2 * len(paths)), sharex=True)
    for ax, (name, (steps, _)) in zip(axes, paths.items()):
        f = [s[0] for s in steps]
        # Resorption (a negative share) is drawn as none: the shares shown are of the crystals grown.
        ys = [[max(0.0, s[2][m]) for s in steps] for m in MINERALS]
        ax.stackplot(f, ys, labels=MINERALS, colors=[COLOURS[m] for m in MINERALS], step="post")
        ax.set_ylim(0, 100)
        ax.set_ylabel("% of step")
        ax.set_title(f"{name}, 1 bar, QFM, fractional", fontsize=9, loc="left")
    axes[-1].set_xlabel("crystallized, mol%")
    axes[0].legend(ncol=7, fontsize=8, loc="lower left", bbox_to_anchor=(0.0, 1.15))
    fig.tight_layout()
    fig.savefig(png, dpi=100, metadata={"Software": None})
    plt.close(fig)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", required=True)
    ap.add_argument("--thermometers", required=True, type=pathlib.Path)
    ap.add_argument("--compos", required=True, type=pathlib.Path)
    ap.add_argument("--report", required=True, type=pathlib.Path,
                    help="the report: the section goes in before its physics rules")
    ap.add_argument("--figure", required=True, type=pathlib.Path)
    ap.add_argument("--work", required=True, type=pathlib.Path)
    ap.add_argument("--series-file", type=pathlib.Path,
                    default=pathlib.Path(__file__).resolve().parents[2] / "data" / "lld" / "lld_series.json")
    a = ap.parse_args()
    paths = run_paths(a.binary, a.thermometers, a.compos, a.work)
    figure(paths, a.figure)
    section = (f"{SECTION}\n\n{INTRO}\n\n" + table_md(paths) +
               f"\n![Crystal shares of each step]({a.figure.name})\n\n{BALANCE_INTRO}\n\n" +
               cotectic_balance.table_md(a.series_file) + "\n")
    text = a.report.read_text()
    if BEFORE not in text:
        raise SystemExit(f"{a.report}: no line {BEFORE!r} to put the crystal shares before")
    a.report.write_text(text.replace(BEFORE, section + BEFORE, 1))


if __name__ == "__main__":
    main()
