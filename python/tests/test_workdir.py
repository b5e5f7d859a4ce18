"""The files the package writes into a working directory: never through a
link planted there, the thermometer files of an earlier run never kept."""

import os
import shutil
import stat

import numpy as np
import pytest

import torvelix
from helpers import THERMOMETERS

OUTSIDE_TEXT = "a file outside the working directory\n"
#: The uid of "nobody" on Debian.
OTHER_UID = 65534


@pytest.fixture()
def outside(tmp_path):
    """A file the run must leave as it is."""
    path = tmp_path / "outside" / "keep.txt"
    path.parent.mkdir()
    path.write_text(OUTSIDE_TEXT)
    path.chmod(0o600)
    return path


def untouched(path):
    return path.read_text() == OUTSIDE_TEXT and stat.S_IMODE(path.stat().st_mode) == 0o600


@pytest.mark.parametrize("name", ["__INPUT", "__COMPOS"])
def test_a_link_in_place_of_a_run_file_is_refused_by_name(morb, program, tmp_path, outside, name):
    workdir = tmp_path / "run"
    workdir.mkdir()
    (workdir / name).symlink_to(outside)
    with pytest.raises(torvelix.TorvelixError, match=f"{name} is a symbolic link"):
        torvelix.saturation_temperatures(morb, pressure_kbar=1, workdir=workdir, program=program)
    assert untouched(outside)
    assert (workdir / name).is_symlink() and not list(workdir.glob(".*.new"))


@pytest.mark.parametrize("name", ["__INPUT", "__COMPOS"])
def test_a_hard_link_in_place_of_a_run_file_is_replaced_not_written_through(morb, program, tmp_path, outside,
                                                                            name):
    workdir = tmp_path / "run"
    workdir.mkdir()
    os.link(outside, workdir / name)
    rows = torvelix.saturation_temperatures(morb, pressure_kbar=1, workdir=workdir, program=program)
    assert len(rows) == 1 and untouched(outside)
    assert (workdir / name).stat().st_ino != outside.stat().st_ino


@pytest.mark.parametrize("thermometers", [None, THERMOMETERS], ids=["default set", "named set"])
@pytest.mark.parametrize("plant", ["symlink", "hard link"])
def test_thermometer_files_planted_as_links_leave_their_targets_alone(morb, program, tmp_path, outside,
                                                                      thermometers, plant):
    workdir = tmp_path / "run"
    workdir.mkdir()
    names = ["_THERM_Ol.DAT", "_THERM_Zz.DAT"]  # one the set has, one it has not
    for name in names:
        (workdir / name).symlink_to(outside) if plant == "symlink" else os.link(outside, workdir / name)
    rows = torvelix.saturation_temperatures(morb, pressure_kbar=1, thermometers=thermometers, workdir=workdir,
                                            program=program)
    assert untouched(outside) and rows["Ol_T_C"].notna().all()
    assert not (workdir / "_THERM_Zz.DAT").exists() and not (workdir / "_THERM_Zz.DAT").is_symlink()
    assert not any(p.is_symlink() for p in workdir.iterdir())


def test_the_default_set_in_a_reused_workdir_drops_the_old_thermometer_files(morb, program, tmp_path):
    """An earlier run with a set that has no olivine leaves its files; asking for the default set must
    give olivine its saturation temperature again, as in a fresh directory."""
    partial = tmp_path / "no-olivine"
    shutil.copytree(THERMOMETERS, partial)
    for path in partial.glob("_THERM_Ol.*"):
        path.unlink()
    workdir = tmp_path / "run"
    before = torvelix.saturation_temperatures(morb, pressure_kbar=1, thermometers=partial, workdir=workdir,
                                              program=program)
    assert before["Ol_T_C"].isna().all()
    after = torvelix.saturation_temperatures(morb, pressure_kbar=1, workdir=workdir, program=program)
    fresh = torvelix.saturation_temperatures(morb, pressure_kbar=1, program=program)
    assert not list(workdir.glob("_THERM_*"))
    assert np.allclose(after["Ol_T_C"], fresh["Ol_T_C"]) and after["Ol_T_C"].notna().all()
    # And a named set replaces the files of another one wholly.
    torvelix.saturation_temperatures(morb, pressure_kbar=1, thermometers=THERMOMETERS, workdir=workdir,
                                     program=program)
    again = torvelix.saturation_temperatures(morb, pressure_kbar=1, thermometers=partial, workdir=workdir,
                                             program=program)
    assert sorted(p.name for p in workdir.glob("_THERM_*")) == sorted(p.name for p in partial.glob("_THERM_*"))
    assert again["Ol_T_C"].isna().all()


def test_the_thermometer_set_of_the_workdir_itself_is_kept(morb, program, tmp_path):
    workdir = tmp_path / "run"
    torvelix.saturation_temperatures(morb, pressure_kbar=1, thermometers=THERMOMETERS, workdir=workdir,
                                     program=program)
    rows = torvelix.saturation_temperatures(morb, pressure_kbar=1, thermometers=workdir, workdir=workdir,
                                            program=program)
    assert rows["Ol_T_C"].notna().all()
    for source in THERMOMETERS.glob("_THERM_*"):
        assert (workdir / source.name).read_bytes() == source.read_bytes()


def test_copied_thermometer_files_keep_their_permissions(morb, program, tmp_path):
    private = tmp_path / "private"
    shutil.copytree(THERMOMETERS, private)
    for path in private.glob("_THERM_*"):
        path.chmod(0o600)
    workdir = tmp_path / "run"
    torvelix.saturation_temperatures(morb, pressure_kbar=1, thermometers=private, workdir=workdir, program=program)
    copies = list(workdir.glob("_THERM_*"))
    assert copies and all(stat.S_IMODE(p.stat().st_mode) == 0o600 for p in copies)


def test_a_thermometer_name_that_is_a_directory_is_refused(morb, program, tmp_path):
    workdir = tmp_path / "run"
    (workdir / "_THERM_Ol.DAT").mkdir(parents=True)
    with pytest.raises(torvelix.TorvelixError, match="_THERM_Ol.DAT is a directory"):
        torvelix.saturation_temperatures(morb, pressure_kbar=1, workdir=workdir, program=program)


@pytest.mark.parametrize("plant", ["link to a directory", "link to nowhere", "file", "another user's"])
def test_an_output_that_is_no_directory_of_its_own_is_refused_before_the_run(morb, program, tmp_path, plant):
    """The program deletes and writes result tables in OUTPUT: a planted link must lead it nowhere."""
    workdir = tmp_path / "run"
    workdir.mkdir()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    kept = elsewhere / "00000001_A.Z7.TXT"
    kept.write_text(OUTSIDE_TEXT)
    output = workdir / "OUTPUT"
    if plant == "file":
        output.write_text("")
    elif plant == "another user's":
        output.mkdir()
        try:
            os.chown(output, OTHER_UID, -1)
        except PermissionError:
            pytest.skip("only root can give a directory to another user")
    else:
        output.symlink_to(elsewhere if plant == "link to a directory" else tmp_path / "none")
    refusal = "OUTPUT (is a symbolic link|is not a directory|belongs to another user)"
    with pytest.raises(torvelix.TorvelixError, match=refusal):
        torvelix.saturation_temperatures(morb, pressure_kbar=1, workdir=workdir, program=program)
    assert kept.read_text() == OUTSIDE_TEXT and sorted(p.name for p in elsewhere.iterdir()) == [kept.name]
    assert not (workdir / "__INPUT").exists()


@pytest.mark.parametrize("option", [{"pressure_kbar": float("inf")}, {"buffer_shift": float("nan")},
                                    {"settings": {"T,C": float("inf")}}])
def test_a_run_option_that_is_not_finite_is_refused(morb, tmp_path, option):
    with pytest.raises(ValueError, match="not a finite number"):
        torvelix.run(morb, workdir=tmp_path / "run", program=tmp_path / "no-such-program", **option)


def test_result_files_planted_as_links_are_neither_written_nor_read(morb, program, tmp_path):
    workdir = tmp_path / "run"
    (workdir / "OUTPUT").mkdir(parents=True)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    names = ["00000001.Z7.TXT", "00000001_sample.Z7.TXT", "OUTPUT.TXT", "COUNTER.TXT", "RUN_STATE.TXT"]
    for name in names:
        (elsewhere / name).write_text(f"Sample\tT(C)\n{name}\t1\n")
        (workdir / "OUTPUT" / name).symlink_to(elsewhere / name)
    with pytest.raises(torvelix.TorvelixError):
        torvelix.saturation_temperatures(morb, pressure_kbar=1, workdir=workdir, program=program)
    for name in names:
        assert (elsewhere / name).read_text() == f"Sample\tT(C)\n{name}\t1\n"
