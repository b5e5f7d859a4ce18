"""Shared fixtures: the program, the example basalts and a few small runs of it."""

import os
from pathlib import Path

import matplotlib

matplotlib.use("Agg")

import pandas as pd  # noqa: E402
import pytest  # noqa: E402

import torvelix  # noqa: E402
from helpers import BASALTS, MAX_FRACTION, PRESSURE_KBAR, STEP  # noqa: E402


@pytest.fixture(scope="session")
def program():
    """The executable: TORVELIX_BIN, else the package's own search."""
    named = os.environ.get("TORVELIX_BIN")
    if named:
        return Path(named)
    try:
        return torvelix.find_program()
    except torvelix.ProgramNotFoundError as exc:
        pytest.skip(f"no torvelix executable: {exc}")


@pytest.fixture(scope="session")
def basalts():
    """BIR-1 (total iron as Fe2O3) and the mean MORB (as FeO) of the example directory."""
    table = pd.read_csv(BASALTS, sep="\t")
    return table[table["SAMPLE"].isin(["BIR-1", "MORB-Gale13"])].reset_index(drop=True)


@pytest.fixture(scope="session")
def morb(basalts):
    """The mean MORB as {oxide: wt%}, total iron as FeO, no Fe2O3."""
    row = basalts[basalts["SAMPLE"] == "MORB-Gale13"].iloc[0]
    return {k: float(v) for k, v in row.items() if k not in ("SAMPLE", "P,kbar", "Fe2O3")}


@pytest.fixture(scope="session")
def fractional_path(basalts, program):
    return torvelix.run(basalts, pressure_kbar=PRESSURE_KBAR, step=STEP, max_fraction=MAX_FRACTION,
                        fractional=True, program=program)


@pytest.fixture(scope="session")
def equilibrium_path(basalts, program):
    return torvelix.run(basalts, pressure_kbar=PRESSURE_KBAR, step=STEP, max_fraction=MAX_FRACTION,
                        fractional=False, program=program)


@pytest.fixture(scope="session")
def saturation(basalts, program):
    return torvelix.saturation_temperatures(basalts, pressure_kbar=PRESSURE_KBAR, program=program)

