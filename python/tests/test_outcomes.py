"""How a run ends: skipped samples, fatal errors, a missing program, the
working directory and the thermometer set it gets."""

import tempfile
import warnings

import numpy as np
import pytest

import torvelix
from helpers import STEP, THERMOMETERS

SHORT = dict(pressure_kbar=1, step=STEP, max_fraction=0.06)


@pytest.fixture()
def good_and_negative(morb):
    return {"good": morb, "negative MgO": {**morb, "MgO": -1.0}}


def test_a_skipped_sample_keeps_the_other_rows_and_warns(good_and_negative, program):
    with pytest.warns(torvelix.RunWarning, match="exit status 1"):
        rows = torvelix.run(good_and_negative, program=program, **SHORT)
    assert set(rows["sample"]) == {"good"} and len(rows) > 1
    assert rows.attrs["status"] == 1
    assert any("negative MgO" in line and "skipped" in line for line in rows.attrs["reports"])


def test_check_raises_on_exit_status_1(good_and_negative, program):
    with pytest.raises(torvelix.TorvelixError) as excinfo:
        torvelix.run(good_and_negative, check=True, program=program, **SHORT)
    assert excinfo.value.status == 1 and "skipped" in excinfo.value.console


def test_a_fatal_error_raises_with_the_reason(morb, program):
    with pytest.raises(torvelix.TorvelixError, match="no oxygen buffer"):
        torvelix.run(morb, buffer="QFX", program=program, **SHORT)


def test_a_missing_program_raises(morb, tmp_path):
    with pytest.raises(torvelix.ProgramNotFoundError):
        torvelix.run(morb, program=tmp_path / "torvelix", **SHORT)


def test_a_clean_run_warns_nothing(morb, program):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        rows = torvelix.run(morb, program=program, **SHORT)
    assert rows.attrs["status"] == 0 and rows.attrs["reports"] == []


def test_a_kept_working_directory_holds_the_run(morb, program, tmp_path):
    workdir = tmp_path / "run"
    rows = torvelix.run(morb, workdir=workdir, fractional=False, program=program, **SHORT)
    assert rows.attrs["workdir"] == str(workdir)
    config = (workdir / "__INPUT").read_text()
    assert "OL_FRACT\t0\n" in config and "Fe_MODEL" not in config
    assert (workdir / "__COMPOS").read_text().startswith("Sample\t")
    assert not list(workdir.glob("_THERM_*"))  # the default set is named, not copied
    assert len(torvelix.read_results(workdir)) == len(rows)


def test_a_named_thermometer_set_is_copied_in(morb, program, tmp_path):
    workdir = tmp_path / "run"
    named = torvelix.saturation_temperatures(morb, thermometers=THERMOMETERS, workdir=workdir, program=program)
    assert sorted(p.name for p in workdir.glob("_THERM_*")) == sorted(p.name for p in THERMOMETERS.glob("_THERM_*"))
    default = torvelix.saturation_temperatures(morb, program=program)
    assert np.allclose(named["liquidus_C"], default["liquidus_C"])
    (tmp_path / "empty").mkdir()
    with pytest.raises(ValueError, match="_THERM_"):
        torvelix.run(morb, thermometers=tmp_path / "empty", program=program, **SHORT)


#: USGS RGM-1 obsidian (data/reference_melts.csv): its norm is nine tenths quartz and feldspars.
RHYOLITE = {"SiO2": 73.40, "TiO2": 0.27, "Al2O3": 13.70, "FeO": 1.67, "MnO": 0.04, "MgO": 0.28, "CaO": 1.15,
            "Na2O": 4.07, "K2O": 4.30, "P2O5": 0.05}


def test_a_melt_in_the_residua_system_ends_at_its_liquidus(morb, program):
    rows = torvelix.run({"basalt": morb, "rhyolite": RHYOLITE}, program=program, **SHORT)
    # The rhyolite gets its liquidus row, and its path ends there with the program's reason: a result.
    rhyolite = rows[rows["sample"] == "rhyolite"]
    assert rows.attrs["status"] == 0 and len(rhyolite) == 1 and rhyolite["cryst_mol_pct"].iloc[0] == 0.0
    assert [line for line in rows.attrs["reports"] if "[sample rhyolite;" in line] == [
        line for line in rows.attrs["reports"] if line.startswith(torvelix.running.RESIDUA_ENDING)]
    assert any("[sample rhyolite; step from 0.00 mol.% crystallized; normative Q+Or+Ab+Ne" in line
               for line in rows.attrs["reports"])
    # A run of such melts alone is a result too: a liquidus row each.
    alone = torvelix.run({"rhyolite": RHYOLITE}, program=program, **SHORT)
    assert len(alone) == 1 and alone.attrs["status"] == 0


@pytest.mark.parametrize("route", ["cryst", "therm"])
def test_every_sample_without_a_row_is_a_warning_of_its_own(morb, program, route):
    samples = {"neg first": {**morb, "MgO": -1.0}, "good": morb, "neg last": {**morb, "Na2O": -2.0}}
    with pytest.warns(UserWarning) as caught:
        rows = torvelix.run(samples, route=route, program=program, **SHORT)
    assert set(rows["sample"]) == {"good"}
    missing = [str(w.message) for w in caught if "has no result row" in str(w.message)]
    assert [text.splitlines()[0] for text in missing] == [
        "sample 'neg first' (row 1 of the compositions) has no result row:",
        "sample 'neg last' (row 3 of the compositions) has no result row:"]
    # Each gives the program's own reason for its sample, and that one only.
    assert "negative MgO" in missing[0] and "neg last" not in missing[0]
    assert "negative Na2O" in missing[1] and "neg first" not in missing[1]


def test_a_run_past_its_timeout_raises_and_leaves_no_temporary_directory(morb, program, tmp_path, monkeypatch):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    with pytest.raises(torvelix.TorvelixError, match="did not finish within 0.2 s"):
        torvelix.run({f"M{i}": morb for i in range(20)}, step=1e-5, max_fraction=0.8, timeout_s=0.2,
                     program=program)
    assert list(tmp_path.iterdir()) == []


def test_a_melt_outside_the_calibration_is_a_warning_naming_it(morb, program):
    wet = {**morb, "H2O": 14.0}
    with pytest.warns(torvelix.CalibrationRangeWarning, match=r"H2O 1\d\.\d wt% \(fitted on 0\.0 to 9\.8\)"):
        rows = torvelix.run({"wet": wet, "dry": morb}, program=program, **SHORT)
    assert rows.attrs["status"] == 0 and set(rows["sample"]) == {"wet", "dry"}
    assert not any('"dry"' in line for line in rows.attrs["reports"])
