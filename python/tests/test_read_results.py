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


def test_names_with_control_characters(program, tmp_path):
    """The program writes each control character of a name as "_"; a table of an
    earlier program, which wrote them raw, is read a row per line all the same
    (a bare CR made 4 rows of 3)."""
    work = tmp_path / "names"
    run_by_hand(program, work, "therm")
    lines = BASALTS.read_bytes().split(b"\n")
    names = [b"A\rB", b"C\x1b[31mD", b"G\x7fH", "Ié\U0001f30b".encode()]
    rows = [name + b"\t" + line.split(b"\t", 1)[1] for name, line in zip(names, lines[1:])]
    (work / "__COMPOS").write_bytes(b"\n".join([lines[0], *rows]) + b"\n")
    done = subprocess.run([str(program)], cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                          env={k: v for k, v in os.environ.items() if k != "TORVELIX_THERMOMETERS"})
    assert done.returncode == 0, done.stdout
    table = work / "OUTPUT" / "00000001.Z7.TXT"
    safe = ["A_B", "C_[31mD", "G_H", "Ié\U0001f30b"]
    assert torvelix.read_results(work)["sample"].tolist() == safe

    raw = table.read_bytes()
    for s, raw_name in (("A_B", "A\rB"), ("G_H", "G\0H"), ("C_[31mD", "C\x1b[31mD")):
        raw = raw.replace(s.encode(), raw_name.encode())
    table.write_bytes(raw)
    assert torvelix.read_results(work)["sample"].tolist() == ["A\rB", "C\x1b[31mD", "G\0H", "Ié\U0001f30b"]


def test_a_row_longer_than_the_title_line_is_named(tmp_path):
    table = tmp_path / "00000001.Z7.TXT"
    table.write_bytes(b"   #\tSample\t\n   1\tA\t\n\n   2\tB\tC\t\n")
    with pytest.raises(torvelix.TorvelixError, match=r"00000001.Z7.TXT, line 4: 4 cells, more than its 3 titles"):
        torvelix.read_results(table)
