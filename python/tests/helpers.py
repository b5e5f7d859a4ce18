"""Paths, run sizes and small helpers shared by the tests."""

from pathlib import Path

from torvelix.oxides import OXIDES

ROOT = Path(__file__).resolve().parents[2]
BASALTS = ROOT / "examples" / "basalts" / "__COMPOS"
THERMOMETERS = ROOT / "data" / "thermometers"
EXPERIMENTS = ROOT / "data" / "experiments"
#: Small paths keep the suite quick: 2 % steps to 30 % crystallized.
STEP = 0.02
MAX_FRACTION = 0.3
PRESSURE_KBAR = 1.0
#: Cells are printed with two decimals (temperatures, percentages) or four (wt%).
PRINTED_2_DECIMALS = 0.011
MINERAL_CODES = ("Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt")


def by_sample(frame):
    return {name: rows.reset_index(drop=True) for name, rows in frame.groupby("sample", sort=False)}


def oxide_columns(frame, subject):
    return [f"{subject}_{o}_wt" for o in OXIDES if f"{subject}_{o}_wt" in frame.columns]
