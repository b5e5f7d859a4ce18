"""Where the package looks for the executable and the default thermometers."""

import os

import pytest

from torvelix import ProgramNotFoundError, find_program
from torvelix.program import default_thermometers


def fake_program(path, mtime=None):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n")
    path.chmod(0o755)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


@pytest.fixture()
def no_program_settings(monkeypatch, tmp_path):
    monkeypatch.delenv("TORVELIX", raising=False)
    monkeypatch.delenv("TORVELIX_THERMOMETERS", raising=False)
    empty = tmp_path / "empty-path"
    empty.mkdir()
    monkeypatch.setenv("PATH", str(empty))
    return empty


def test_search_order(no_program_settings, monkeypatch, tmp_path):
    tree = tmp_path / "tree"
    fake_program(tree / "build-old" / "torvelix", mtime=1_000_000)
    newest = fake_program(tree / "build-new" / "torvelix", mtime=2_000_000)
    fake_program(tree / "other" / "torvelix")
    assert find_program(search_root=tree) == newest
    on_path = fake_program(no_program_settings / "torvelix")
    assert find_program(search_root=tree) == on_path
    named = fake_program(tmp_path / "named" / "torvelix")
    monkeypatch.setenv("TORVELIX", str(named))
    assert find_program(search_root=tree) == named
    argument = fake_program(tmp_path / "argument" / "torvelix")
    assert find_program(argument, search_root=tree) == argument


@pytest.mark.parametrize("where", ["argument", "environment"])
def test_a_named_program_must_exist(no_program_settings, monkeypatch, tmp_path, where):
    missing = tmp_path / "nowhere" / "torvelix"
    if where == "environment":
        monkeypatch.setenv("TORVELIX", str(missing))
    with pytest.raises(ProgramNotFoundError, match="nowhere"):
        find_program(missing if where == "argument" else None, search_root=tmp_path)


def test_nothing_found(no_program_settings, tmp_path):
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "torvelix").write_text("not executable")
    with pytest.raises(ProgramNotFoundError, match="TORVELIX"):
        find_program(search_root=tmp_path)


def test_default_thermometers_beside_the_build_tree(no_program_settings, monkeypatch, tmp_path):
    program = fake_program(tmp_path / "build-x" / "torvelix")
    data = tmp_path / "data" / "thermometers"
    data.mkdir(parents=True)
    (data / "_THERM_Ol.INF").write_text("")
    assert default_thermometers(program) == data
    monkeypatch.setenv("TORVELIX_THERMOMETERS", str(tmp_path / "mine"))
    assert default_thermometers(program) == tmp_path / "mine"
