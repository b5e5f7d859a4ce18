"""The working directory of a run: the files the package writes there.

Every file is written through a descriptor of the directory, opened once:
a new file is made beside its name (``O_CREAT | O_EXCL | O_NOFOLLOW``) and
renamed onto it, so no symbolic or hard link planted in the directory ever
leads a write or a deletion to a file outside it. A name that is a symbolic
link is refused, naming it, and so is a working directory that is itself a
symbolic link or belongs to another user.
"""

import os
import secrets
import stat
from pathlib import Path

from .errors import TorvelixError
from .program import THERMOMETER_PREFIX

#: Permission bits of the files the package writes (the umask applies).
FILE_MODE = 0o666
_NEW_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)
_DIRECTORY_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)


def refuse_foreign_workdir(path):
    """Raise ValueError, naming ``path``, when it is a symbolic link, something
    other than a directory, or a directory of another user; nothing is made or
    written. A ``path`` that does not exist yet passes: it is made as the user's."""
    path = Path(path)  # without a trailing "/", which would have the link followed
    try:
        entry = os.lstat(path)
    except FileNotFoundError:
        return
    _refuse_entry(path, entry)


def _refuse_entry(path, entry):
    if stat.S_ISLNK(entry.st_mode):
        raise ValueError(f"workdir {path} is a symbolic link; torvelix works only in a directory itself, "
                         "never through a link: give the directory it names, or another")
    if not stat.S_ISDIR(entry.st_mode):
        raise ValueError(f"workdir {path} is not a directory")
    if entry.st_uid != os.geteuid():
        raise ValueError(f"workdir {path} belongs to another user (uid {entry.st_uid}); torvelix works only in a "
                         "directory of your own")


class SourceCopy:
    """A file's name, bytes and permission bits, read before the working directory changes."""

    def __init__(self, source):
        source = Path(source)
        with open(source, "rb") as stream:
            self.data = stream.read()
            self.mode = stat.S_IMODE(os.fstat(stream.fileno()).st_mode)
        self.name = source.name


class WorkDirectory:
    """An open working directory; use it as a context manager to close it."""

    def __init__(self, path):
        self.path = Path(path)
        refuse_foreign_workdir(self.path)
        try:
            self._fd = os.open(self.path, _DIRECTORY_FLAGS)
        except OSError as exc:
            raise TorvelixError(f"working directory {self.path}: {exc.strerror}") from None
        try:
            _refuse_entry(self.path, os.fstat(self._fd))  # the directory opened, should it have been swapped
        except ValueError:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def close(self):
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None

    def write_text(self, name, text):
        """Write ``name`` anew with ``text`` (UTF-8)."""
        self._replace(name, text.encode("utf-8"), None)

    def put(self, copy):
        """Write a SourceCopy in under its name, with its permission bits."""
        self._replace(copy.name, copy.data, copy.mode)

    def remove_thermometer_files(self):
        """Delete the _THERM_* entries (a link is deleted, never what it points to)."""
        for name in sorted(os.listdir(self._fd)):
            if not name.startswith(THERMOMETER_PREFIX):
                continue
            entry = self._entry(name)
            if entry is None:
                continue
            if stat.S_ISDIR(entry.st_mode):
                raise TorvelixError(f"{self.path / name} is a directory, not a thermometer file: remove it")
            self._call(os.unlink, name, name, dir_fd=self._fd)

    def refuse_linked_directory(self, name):
        """Raise TorvelixError when ``name`` is there as a symbolic link, as no directory or as
        a directory of another user."""
        self._refuse_link(name)
        entry = self._entry(name)
        if entry is not None and not stat.S_ISDIR(entry.st_mode):
            raise TorvelixError(f"{self.path / name} is not a directory: remove it")
        if entry is not None and entry.st_uid != os.geteuid():
            raise TorvelixError(f"{self.path / name} belongs to another user (uid {entry.st_uid}): remove it")

    def _replace(self, name, data, mode):
        self._refuse_link(name)
        temporary = f".{name}.{secrets.token_hex(6)}.new"
        try:
            fd = self._call(os.open, name, temporary, _NEW_FLAGS, FILE_MODE, dir_fd=self._fd)
            with open(fd, "wb") as stream:
                if mode is not None:
                    os.fchmod(stream.fileno(), mode)
                stream.write(data)
            self._call(os.replace, name, temporary, name, src_dir_fd=self._fd, dst_dir_fd=self._fd)
        except BaseException:
            try:
                os.unlink(temporary, dir_fd=self._fd)
            except OSError:
                pass
            raise

    def _refuse_link(self, name):
        entry = self._entry(name)
        if entry is not None and stat.S_ISLNK(entry.st_mode):
            raise TorvelixError(f"{self.path / name} is a symbolic link; torvelix writes no file through one: "
                                "remove it")

    def _entry(self, name):
        """The entry's own status (a link's, not its target's), None when there is none."""
        try:
            return os.stat(name, dir_fd=self._fd, follow_symlinks=False)
        except FileNotFoundError:
            return None

    def _call(self, operation, name, *args, **kwargs):
        try:
            return operation(*args, **kwargs)
        except OSError as exc:
            raise TorvelixError(f"{self.path / name}: {exc.strerror}") from None
