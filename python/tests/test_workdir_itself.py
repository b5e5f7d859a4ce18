"""A workdir= that is itself a symbolic link, no directory, or a directory of
another user is refused by name before anything is made or written, and what
it names is left as it was."""

import os

import pytest

import torvelix

#: The uid of "nobody" on Debian.
OTHER_UID = 65534


def tree(path):
    """Every entry under ``path``: a link's target, a file's bytes, None for a directory."""
    def content(p):
        if p.is_symlink():
            return ("link", os.readlink(p))
        return None if p.is_dir() else p.read_bytes()
    return {str(p.relative_to(path)): content(p) for p in sorted(path.rglob("*"))}


@pytest.fixture()
def elsewhere(tmp_path):
    """A directory outside the working directory, holding a file an earlier run could have left."""
    path = tmp_path / "elsewhere"
    (path / "OUTPUT").mkdir(parents=True)
    (path / "OUTPUT" / "00000001.Z7.TXT").write_text("rows of another run\n")
    (path / "__INPUT").write_text("ROUTE\tCRYST\n")
    return path


@pytest.mark.parametrize("plant", ["link to a directory", "link with a trailing slash", "link to nothing",
                                   "link to a file", "a file", "another user's directory"])
def test_a_workdir_that_is_not_a_directory_of_ones_own_is_refused_by_name(morb, program, tmp_path, elsewhere,
                                                                         plant):
    workdir = tmp_path / "run"
    given = workdir
    if plant.startswith("link"):
        target = {"link to nothing": tmp_path / "none",
                  "link to a file": elsewhere / "__INPUT"}.get(plant, elsewhere)
        workdir.symlink_to(target)
        if plant == "link with a trailing slash":
            given = f"{workdir}/"
        reason = "is a symbolic link"
    elif plant == "a file":
        workdir.write_text("not a directory\n")
        reason = "is not a directory"
    else:
        workdir.mkdir()
        try:
            os.chown(workdir, OTHER_UID, -1)
        except PermissionError:
            pytest.skip("only root can give a directory to another user")
        reason = f"belongs to another user \\(uid {OTHER_UID}\\)"
    before, around = tree(elsewhere), tree(tmp_path)
    with pytest.raises(ValueError, match=f"workdir {workdir} {reason}"):
        torvelix.saturation_temperatures(morb, pressure_kbar=1, workdir=given, program=program)
    assert tree(elsewhere) == before and tree(tmp_path) == around
    assert not (tmp_path / "none").exists()


def test_a_workdir_reached_through_a_linked_parent_is_the_directory_itself(morb, program, tmp_path):
    # Only the working directory itself must not be a link: one inside a
    # linked directory is a directory of its own.
    (tmp_path / "real").mkdir()
    (tmp_path / "linked").symlink_to(tmp_path / "real")
    rows = torvelix.saturation_temperatures(morb, pressure_kbar=1, workdir=tmp_path / "linked" / "run",
                                            program=program)
    assert len(rows) == 1 and (tmp_path / "real" / "run" / "OUTPUT" / "00000001.Z7.TXT").is_file()
