#!/usr/bin/env python3
"""Fractional crystallization of the example basalts at 1 kbar, plotted.

    python3 examples/plot_basalts.py [OUTPUT_DIR] [--program PATH]

Runs the four basalts of examples/basalts/__COMPOS (fractional, 1 kbar, QFM,
1 % steps to 70 % crystallized, iron model of Kress & Carmichael 1991) and
writes into OUTPUT_DIR (default: a new temporary directory):

  basalts_lld.png          Harker diagrams of the liquid lines of descent
  basalts_path.png         temperature and crystallizing assemblage of each path
  experiments_Thy2004.png  an equilibrium path of the Thy et al. (2004) 11R4
                           basalt at 1 atm against its experimental liquids
                           (data/lld/lld_series.json)

Uses the torvelix package of python/ (installed, or found beside this script).
"""

import argparse
import json
import sys
import tempfile
from pathlib import Path

import pandas as pd

ROOT = Path(__file__).resolve().parents[1]
try:
    import torvelix
except ImportError:  # run from the source tree without installing the package
    sys.path.insert(0, str(ROOT / "python"))
    import torvelix

BASALTS = ROOT / "examples" / "basalts" / "__COMPOS"
LLD_SERIES = ROOT / "data" / "lld" / "lld_series.json"
PRESSURE_KBAR = 1.0
STEP = 0.01
MAX_FRACTION = 0.7
FE_MODEL_KRESS_CARMICHAEL = 3
EXPERIMENT_CITATION, EXPERIMENT_SERIES = "Thy2004", "11R4"
EXPERIMENT_OXIDES = ("SiO2", "TiO2", "Al2O3", "FeOt", "MgO", "CaO", "Na2O", "K2O", "P2O5", "MnO")
DPI = 130


def main():
    args = parse_arguments()
    out = Path(args.output_dir) if args.output_dir else Path(tempfile.mkdtemp(prefix="torvelix-plots-"))
    out.mkdir(parents=True, exist_ok=True)
    basalts = torvelix.run(pd.read_csv(BASALTS, sep="\t"), pressure_kbar=PRESSURE_KBAR, fractional=True,
                           step=STEP, max_fraction=MAX_FRACTION, fe_model=FE_MODEL_KRESS_CARMICHAEL,
                           program=args.program)
    save(torvelix.plot_lld(basalts, title="Fractional crystallization at 1 kbar, QFM"), out / "basalts_lld.png")
    save(torvelix.plot_path(basalts, title="Fractional crystallization at 1 kbar, QFM"), out / "basalts_path.png")
    series = lld_series(EXPERIMENT_CITATION, EXPERIMENT_SERIES)
    start = {oxide: series["start_composition"].get(oxide) for oxide in EXPERIMENT_OXIDES}
    name = f"{EXPERIMENT_CITATION} {EXPERIMENT_SERIES}"
    path = torvelix.run({name: start}, pressure_kbar=series["P_kbar"], buffer="QFM", buffer_shift=series["dQFM"],
                        fractional=False, step=STEP, max_fraction=MAX_FRACTION, fe_model=FE_MODEL_KRESS_CARMICHAEL,
                        program=args.program)
    experiments = pd.DataFrame([{"T_C": run["T_C"], **run["liquid"]} for run in series["runs"]])
    experiments["sample"] = name
    figure = torvelix.plot_vs_experiments(path, experiments,
                                          title=f"{name}: equilibrium path at 1 atm and experimental liquids")
    save(figure, out / f"experiments_{EXPERIMENT_CITATION}.png")
    print(f"plots written to {out}")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output_dir", nargs="?", help="directory for the PNG files (default: a temporary one)")
    parser.add_argument("--program", help="the torvelix executable (default: TORVELIX, PATH, the build tree)")
    return parser.parse_args()


def lld_series(citation, label):
    for series in json.loads(LLD_SERIES.read_text(encoding="utf-8")):
        if series["citation"] == citation and series["series"] == label:
            return series
    raise SystemExit(f"no series {citation} {label} in {LLD_SERIES}")


def save(figure, path):
    figure.savefig(path, dpi=DPI)
    print(path)


if __name__ == "__main__":
    main()
