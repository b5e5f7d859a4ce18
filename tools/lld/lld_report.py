#!/usr/bin/python3
"""Whole-path validation of a thermometer set on the experimental lines of descent.

Runs every series of lld_series.json as an equilibrium crystallization path
(with lld_paths.py), scores each path against its experiments (lld_score.py),
writes a Markdown section (lld_markdown.py) and Harker-type figures of a few
typical series (lld_figures.py), and prints the overall figures.

    lld_report.py --binary B --thermometers DIR --out-md FILE --figures-dir DIR
                  [--held-out-sets DIR] [--jobs N] [--work DIR] [--timeout S] [--series 1,5-9]
    lld_report.py --hydrous ...     # the hydrous series: section "Lines of descent with water"

Python 3 standard library and Debian's matplotlib (/usr/bin/python3).
"""

from __future__ import annotations

import argparse
import hashlib
import os
import sys
import tempfile
import time
from pathlib import Path
from typing import Sequence

sys.path.insert(0, str(Path(__file__).resolve().parent))
import lld_paths as lp  # noqa: E402
from lld_markdown import SUMMARY_HEAD, group_figures, section, summary_row, table  # noqa: E402
from lld_score import read_spinels, score_series  # noqa: E402
from lld_table import read_path  # noqa: E402
from lld_water_markdown import section as water_section, setting_lines as water_setting  # noqa: E402
from lld_water_markdown import summary_lines as water_summary_lines  # noqa: E402
from lld_water_run import run_hydrous  # noqa: E402

DEFAULT_SPINEL_FILE = lp.REPO / "data" / "experiments" / "spinel.csv"
HYDROUS_SPINEL_FILE = lp.REPO / "data" / "experiments_hydrous" / "spinel.csv"

# Series drawn as figures, chosen from the series table before any path was
# scored: a 1-atm MORB (Grove1992), a 1-atm ferrobasalt (Thy2006 FG1-Am), a
# 1-atm andesite (Grove1982 79-9c) and a 10-kbar basalt (Villiger2004 HK19).
FIGURE_SERIES = (30, 1, 6, 52)
# Of the hydrous series, the 2-kbar water-saturated tholeiite (Feig2006),
# chosen before any path was scored.
HYDROUS_FIGURE_SERIES = (2,)

def shown_path(p: Path) -> str:
    """A path as the report names it: relative to the repository, else its last part."""
    try:
        return str(p.resolve().relative_to(lp.REPO))
    except ValueError:
        return p.name


def thermometer_fingerprint(therm_dir: Path) -> tuple[int, str]:
    """Number of _THERM_* files and the start of a sha256 over their names and contents."""
    h = hashlib.sha256()
    files = sorted(therm_dir.glob("_THERM_*"))
    for f in files:
        h.update(f.name.encode() + b"\0" + f.read_bytes() + b"\0")
    return len(files), h.hexdigest()[:12]


SET_ID_FILE = "THERMOMETER_SET.txt"


def set_description(therm_dir: Path) -> str:
    """The set as its id file names it (name and the start of its sha256), else by a fingerprint of its files."""
    id_file = therm_dir / SET_ID_FILE
    if id_file.is_file():
        fields = dict(line.split(" ", 1) for line in id_file.read_text().splitlines() if " " in line)
        if "name" in fields and "sha256" in fields:
            return f"`{fields['name']}` (sha256 {fields['sha256'][:16]}…)"
    n_files, digest = thermometer_fingerprint(therm_dir)
    return f"`{shown_path(therm_dir)}` ({n_files} files, sha256 {digest}…)"


def setting_lines(n_series: int, series_file: Path, therm_dir: Path, timeout_s: float,
                  held_out: bool = False) -> list[str]:
    held = (" Each series runs with the set fitted by the same procedure without its publication's experiments "
            "and liquids (leave-one-publication-out), so these are out-of-publication figures of the set."
            if held_out else "")
    return [f"The {n_series} series of `{series_file.name}` (experimental lines of descent: one starting "
            "liquid, one pressure, one fO2 each) run by the program as equilibrium crystallization paths at "
            f"the series' P and QFM + ΔQFM, in steps of {lp.fmt_number(100 * lp.DEFAULT_FI_STEP)} mol% up to "
            f"{lp.fmt_number(100 * lp.DEFAULT_FI_MAX)} mol% crystallized, with the thermometer set "
            f"{set_description(therm_dir)} and a limit of "
            f"{lp.fmt_number(timeout_s)} s per path." + held]


def summary_lines(scores) -> list[str]:
    return table(SUMMARY_HEAD, [summary_row(g) for g in group_figures(scores)])


def write_figures(numbers: Sequence[int], all_series, scores, paths, figures_dir: Path, md_dir: Path):
    """The figures of the chosen series that were run; (caption, link) pairs and the note."""
    import lld_figures  # matplotlib only where figures are drawn
    figures_dir.mkdir(parents=True, exist_ok=True)
    by_number = {s.number: s for s in scores}
    links = []
    for n in numbers:
        if n not in by_number:
            continue
        out = figures_dir / lld_figures.figure_name(n)
        lld_figures.plot_series(all_series[n - 1], by_number[n], paths[n], out)
        s = by_number[n]
        links.append((f"#{n} {s.citation} {s.series}", os.path.relpath(out, md_dir)))
    return links, lld_figures.NOTE


def run_and_score(args, chosen, all_series, work: Path):
    binary = lp.snapshot_binary(args.binary.resolve(), work)
    outcomes = lp.run_set(chosen, all_series, work, binary, args.thermometers, lp.DEFAULT_FI_STEP,
                          lp.DEFAULT_FI_MAX, args.timeout, args.jobs, args.held_out_sets)
    lp.write_summary(work, outcomes, {"binary": lp.binary_identity(binary), "thermometers": str(args.thermometers)})
    spinels = read_spinels(args.spinel_file)
    paths = {o.number: read_path(work / o.sample / lp.RESULT_FILE) for o in outcomes}
    scores = [score_series(o.number, all_series[o.number - 1], paths[o.number], o.ending, spinels)
              for o in outcomes]
    return scores, paths


def hydrous_section(args, chosen, all_series, work: Path, md_dir: Path):
    """Runs, scores and checks the hydrous series; the section's text, the lines printed
    on stdout (summary and water targets) and the figure links."""
    import lld_figures  # matplotlib only where figures are drawn
    binary = lp.snapshot_binary(args.binary.resolve(), work)
    run = run_hydrous(chosen, all_series, work, binary, args.thermometers, args.timeout, args.jobs,
                      args.spinel_file, args.held_out_sets)
    links = write_water_figures(all_series, run, args.figures_dir.resolve(), md_dir)
    chosen_series = [all_series[k - 1] for k in chosen]
    given = {s.get("series_given", s["series"]) for s in chosen_series}
    assumed = sorted({s["citation"] for s in chosen_series if s.get("dQFM_assumed")})
    setting = water_setting(len(given), len(run.paths), shown_path(args.series_file),
                            set_description(args.thermometers), lp.fmt_number(100 * lp.DEFAULT_FI_STEP),
                            lp.fmt_number(100 * lp.DEFAULT_FI_MAX), args.timeout, assumed,
                            args.held_out_sets is not None)
    text = water_section(run.paths, run.degassing, setting, shown_path(args.spinel_file), run.orders, links,
                         lld_figures.WATER_NOTE)
    return text, water_summary_lines(run.paths, run.degassing), links


def write_water_figures(all_series, run, figures_dir: Path, md_dir: Path):
    """The water figure of every hydrous path and the Harker-type figure of HYDROUS_FIGURE_SERIES."""
    import lld_figures  # matplotlib only where figures are drawn
    figures_dir.mkdir(parents=True, exist_ok=True)
    panels = [(f"#{p.score.number} {p.score.citation}, {p.score.P_kbar:g} kbar, ΔQFM {p.score.dQFM:+.2f}",
               run.rows[p.score.number], all_series[p.score.number - 1]["runs"]) for p in run.paths]
    out = figures_dir / lld_figures.water_figure_name()
    lld_figures.plot_water(panels, sorted(run.one_bar_rows.items()), out)
    links = [("melt H2O along the hydrous paths", os.path.relpath(out, md_dir))]
    for p in run.paths:
        if p.score.number in HYDROUS_FIGURE_SERIES:
            out = figures_dir / lld_figures.water_series_figure_name(p.score.number)
            lld_figures.plot_series(all_series[p.score.number - 1], p.score, run.steps[p.score.number], out)
            links.append((f"#{p.score.number} {p.score.citation} {p.score.series}", os.path.relpath(out, md_dir)))
    return links


def parse_args(argv):
    p = argparse.ArgumentParser(description="Score the program's equilibrium paths against the experimental "
                                "lines of descent and write a Markdown section with figures.")
    p.add_argument("--binary", type=Path, default=lp.DEFAULT_BINARY)
    p.add_argument("--thermometers", type=Path, default=lp.DEFAULT_THERMOMETERS)
    p.add_argument("--held-out-sets", type=Path,
                   help="directory with one thermometer set per citation, fitted without that publication: "
                        "each series runs with its own publication's (out of publication)")
    p.add_argument("--out-md", type=Path, required=True)
    p.add_argument("--figures-dir", type=Path, required=True)
    p.add_argument("--link-dir", type=Path,
                   help="directory of the document the section goes into, for the figure links "
                        "(default: that of --out-md)")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    p.add_argument("--work", type=Path, help="working directory kept after the run (default: a temporary one)")
    p.add_argument("--timeout", type=float, default=300.0, help="wall-time limit per series, s")
    p.add_argument("--series", help="1-based series numbers, e.g. 1,5,17 or 1-10 (default: all)")
    p.add_argument("--series-file", type=Path, help=f"default {lp.shown(lp.DEFAULT_SERIES_FILE)}, "
                   f"with --hydrous {lp.shown(lp.HYDROUS_SERIES_FILE)}")
    p.add_argument("--spinel-file", type=Path, help=f"default {lp.shown(DEFAULT_SPINEL_FILE)}, "
                   f"with --hydrous {lp.shown(HYDROUS_SPINEL_FILE)}")
    p.add_argument("--hydrous", action="store_true",
                   help="the hydrous lines of descent, with their water checks: the section "
                        "\"Lines of descent with water\"")
    args = p.parse_args(argv)
    args.series_file = args.series_file or (lp.HYDROUS_SERIES_FILE if args.hydrous else lp.DEFAULT_SERIES_FILE)
    args.spinel_file = args.spinel_file or (HYDROUS_SPINEL_FILE if args.hydrous else DEFAULT_SPINEL_FILE)
    binary = args.binary.resolve()
    if not (binary.is_file() and os.access(binary, os.X_OK)):
        p.error(f"{binary}: no executable program there")
    return p, args


def main(argv: Sequence[str] | None = None) -> int:
    t0 = time.monotonic()
    p, args = parse_args(argv)
    all_series = lp.load_series(args.series_file)
    try:
        chosen = lp.parse_selection(args.series, len(all_series))
    except ValueError as e:
        p.error(str(e))
    with tempfile.TemporaryDirectory(prefix="lld_report_") as tmp:
        work = args.work.resolve() if args.work else Path(tmp)
        work.mkdir(parents=True, exist_ok=True)
        md_dir = (args.link_dir or args.out_md.parent).resolve()
        if args.hydrous:
            text, summary, links = hydrous_section(args, chosen, all_series, work, md_dir)
        else:
            scores, paths = run_and_score(args, chosen, all_series, work)
            links, note = write_figures(FIGURE_SERIES, all_series, scores, paths, args.figures_dir.resolve(),
                                        md_dir)
            text = section(scores, setting_lines(len(scores), args.series_file, args.thermometers, args.timeout,
                                                 args.held_out_sets is not None),
                           links, note)
            summary = summary_lines(scores)
    args.out_md.parent.mkdir(parents=True, exist_ok=True)
    args.out_md.write_text(text, encoding="utf-8")
    print("\n".join(summary))
    print(f"wall time {time.monotonic() - t0:.1f} s; {args.out_md}, {len(links)} figure(s) in {args.figures_dir}",
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
