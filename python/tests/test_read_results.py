"""Reading tables of runs made by hand, as a user of the program makes them."""

import math
import os
import shutil
import subprocess

import pytest

import torvelix
from helpers import BASALTS, THERMOMETERS

HAND_MADE_INPUT = {
    "cryst": "ROUTE\tCRYST\nNCOMPOS\t4\nFi_STEP\t0.02\nFi_MAX\t0.1\nP,kbar\t1\nFe_MODEL\t3\nOL_FRACT\t1\n",
    "therm": "ROUTE\tTHERM\nNCOMPOS\t4\nP,kbar\t1\n",
}


def run_by_hand(program, directory, route):
    directory.mkdir()
    (directory / "__INPUT").write_text(HAND_MADE_INPUT[route])
    shutil.copy(BASALTS, directory / "__COMPOS")
    for f in THERMOMETERS.glob("_THERM_*"):
        shutil.copy(f, directory / f.name)
    done = subprocess.run([str(program)], cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, env={k: v for k, v in os.environ.items() if k != "TORVELIX_THERMOMETERS"})
    assert done.returncode == 0, done.stdout
    return directory


@pytest.fixture(scope="module")
def hand_made(program, tmp_path_factory):
    root = tmp_path_factory.mktemp("by-hand")
    return {route: run_by_hand(program, root / route, route) for route in HAND_MADE_INPUT}


@pytest.mark.parametrize("where", ["workdir", "output", "table"])
def test_any_path_to_the_table_reads_the_same(hand_made, where):
    workdir = hand_made["cryst"]
    path = {"workdir": workdir, "output": workdir / "OUTPUT", "table": workdir / "OUTPUT" / "00000001.Z7.TXT"}[where]
    assert torvelix.read_results(path).equals(torvelix.read_results(workdir))


def test_rows_match_the_summary_the_program_printed(hand_made):
    """OUTPUT/OUTPUT.TXT has one line per step: percent, T (whole degrees), log fO2, ..., sample."""
    rows = torvelix.read_results(hand_made["cryst"])
    summary = (hand_made["cryst"] / "OUTPUT" / "OUTPUT.TXT").read_text().splitlines()
    assert len(summary) == len(rows)
    for line, (_, row) in zip(summary, rows.iterrows()):
        fields = line.split()
        assert float(fields[0].rstrip("%")) == row["cryst_mol_pct"]
        assert int(fields[1]) == math.trunc(row["T_C"])
        assert float(fields[2]) == row["log_fO2"]
        assert line.endswith(row["sample"])
    assert rows["sample"].unique().tolist() == ["BIR-1", "BHVO-2", "BCR-2", "MORB-Gale13"]


def test_a_sample_table_holds_that_sample_rows(hand_made):
    rows = torvelix.read_results(hand_made["cryst"])
    one = torvelix.read_results(hand_made["cryst"] / "OUTPUT" / "00000001_BCR-2.Z7.TXT")
    assert one.equals(rows[rows["sample"] == "BCR-2"].reset_index(drop=True))


def test_a_temperature_only_table(hand_made):
    rows = torvelix.read_results(hand_made["therm"])
    assert rows.attrs["route"] == "therm" and len(rows) == 4
    minerals = rows[["Ol_T_C", "Pl_T_C", "Ag_T_C", "Pg_T_C", "Op_T_C", "Il_T_C", "Mt_T_C"]]
    assert (rows["liquidus_C"] == minerals.max(axis=1)).all()
    assert (rows["T_C"] == rows["liquidus_C"]).all()  # no T(C) given: the row is at the liquidus
    assert rows["Sf_T_C"].isna().all() and rows["Ol_La_rel"].isna().all()
    assert rows["Ol_Fo"].notna().all()  # compositions at saturation are kept


def test_no_table_raises(tmp_path):
    with pytest.raises(FileNotFoundError):
        torvelix.read_results(tmp_path)
    (tmp_path / "OUTPUT").mkdir()
    (tmp_path / "OUTPUT" / "00000001.Z7.TXT").write_text("")
    with pytest.raises(torvelix.TorvelixError, match="empty"):
        torvelix.read_results(tmp_path)
