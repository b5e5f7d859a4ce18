"""The batch's writes, renames and removals, each inside a directory it has
opened once (a directory descriptor) and never through a symbolic link: a
directory that is a link or not the user's is refused, naming it; a file is
written under a name of its own (".new", ".part") created with O_EXCL and
O_NOFOLLOW and renamed into place, so that a link planted in the directory is
replaced, never followed; a removal removes the entry itself.

A file written row by row keeps whole rows when a write fails (a full disk, a
file-size limit): it is cut back to the last whole row written and put in
place, and the failure names the file and the reason.
"""

from __future__ import annotations

import errno
import os
import shutil
import stat

NEW_SUFFIX = ".new"
PART_SUFFIX = ".part"
DIR_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
NEW_FILE_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
# Default permissions of a new file (less the umask), as the program gives its results.
NEW_FILE_MODE = 0o666
NEW_DIR_MODE = 0o777
# Bytes of whole rows gathered before they are written.
WRITE_BUFFER_BYTES = 1 << 20


class UnsafePath(Exception):
    """A directory the batch will not work in (a link, not the user's, not a directory)."""


class NotRegularFile(OSError):
    """A file to be read that is a named pipe, a device or a directory."""

    def __str__(self) -> str:
        return self.strerror


def open_regular(path: str, follow_links: bool = True, dir_fd: int | None = None):
    """A regular file opened for reading, without waiting: a named pipe is refused,
    never waited on; with `follow_links` False a link is refused too (ELOOP)."""
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | (0 if follow_links else os.O_NOFOLLOW)
    fd = os.open(path, flags, dir_fd=dir_fd)
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise NotRegularFile(errno.EINVAL, f"{path} is not a regular file")
    os.set_blocking(fd, True)
    return os.fdopen(fd, "rb")


class WriteFailed(OSError):
    """A file that could not be written whole: its name and the reason."""

    def __init__(self, path: str, error: OSError, kept: str = ""):
        super().__init__(error.errno, f"cannot write {path}: {error.strerror or error}{kept}")
        self.path = path

    def __str__(self) -> str:
        return self.strerror


def refuse_unless_owned(st: os.stat_result, path: str) -> None:
    if st.st_uid != os.geteuid():
        raise UnsafePath(f"{path} belongs to another user (uid {st.st_uid}): the batch writes only into "
                         f"directories of its own user")


def link_refusal(path: str) -> UnsafePath:
    return UnsafePath(f"{path} is a symbolic link: the batch does not write or delete through links; "
                      f"put a directory of your own there")


def open_dir_fd(path: str, dir_fd: int | None = None, name: str | None = None) -> int:
    """The descriptor of the directory `path` (or `name` in `dir_fd`), refused when it is a link or not the user's."""
    try:
        fd = os.open(name if name is not None else path, DIR_FLAGS, dir_fd=dir_fd)
    except OSError as e:
        if e.errno not in (errno.ELOOP, errno.ENOTDIR):
            raise
        st = os.stat(name if name is not None else path, dir_fd=dir_fd, follow_symlinks=False)
        if stat.S_ISLNK(st.st_mode):
            raise link_refusal(path) from None
        raise UnsafePath(f"{path} is not a directory") from None
    try:
        refuse_unless_owned(os.fstat(fd), path)
    except BaseException:
        os.close(fd)
        raise
    return fd


class Folder:
    """An open directory; every name is of an entry directly in it."""

    def __init__(self, path: str, create: bool = False, parent: "Folder | None" = None):
        self.path, self.fd = path, -1
        name = os.path.basename(path) if parent is not None else None
        if create:
            try:
                os.mkdir(name if parent else path, NEW_DIR_MODE, dir_fd=parent.fd if parent else None)
            except FileExistsError:
                pass  # a link of that name stays a link, and is refused below
        self.fd = open_dir_fd(path, parent.fd if parent else None, name)

    def close(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self) -> "Folder":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        self.close()

    def join(self, name: str) -> str:
        return os.path.join(self.path, name)

    def child(self, name: str, create: bool = False) -> "Folder":
        return Folder(self.join(name), create, parent=self)

    def names(self) -> list[str]:
        return sorted(os.listdir(self.fd))

    def lstat(self, name: str) -> os.stat_result | None:
        try:
            return os.stat(name, dir_fd=self.fd, follow_symlinks=False)
        except FileNotFoundError:
            return None

    def open_read(self, name: str):
        """A regular file of this directory for reading; a link is refused (ELOOP), a named pipe too."""
        return open_regular(name, False, self.fd)

    def remove(self, name: str) -> None:
        """The entry `name` (a link itself, never what it points to); nothing when there is none."""
        try:
            os.unlink(name, dir_fd=self.fd)
        except FileNotFoundError:
            pass

    def remove_tree(self, name: str) -> None:
        """The directory `name` and all in it, without following a link anywhere."""
        shutil.rmtree(name, dir_fd=self.fd)

    def new_file(self, name: str, mode: int | None = None) -> int:
        """A file created under `name`, which must not exist; `mode` its permissions (else the default less the umask)."""
        fd = os.open(name, NEW_FILE_FLAGS, NEW_FILE_MODE, dir_fd=self.fd)
        if mode is not None:
            os.fchmod(fd, mode)
        return fd

    def rename(self, src: str, dst: str) -> None:
        os.replace(src, dst, src_dir_fd=self.fd, dst_dir_fd=self.fd)

    def write(self, name: str, data: bytes, mode: int | None = None) -> None:
        """`name` replaced by a file holding `data`, or left as it was when that cannot be written."""
        temp = name + NEW_SUFFIX
        self.remove(temp)
        fd = self.new_file(temp, mode)
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(fd, view):]
        except OSError as e:
            self.remove(temp)
            raise WriteFailed(self.join(name), e) from None
        finally:
            os.close(fd)
        self.rename(temp, name)

    def writer(self, name: str, mode: int | None = None) -> "RowWriter":
        return RowWriter(self, name, mode)

    def append(self, name: str) -> int:
        """A descriptor appending to `name` (made if missing); a link is refused (ELOOP)."""
        return os.open(name, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW | os.O_CLOEXEC, NEW_FILE_MODE,
                       dir_fd=self.fd)


class RowWriter:
    """`name` of a Folder written as name + ".part" and renamed into place when
    closed. Rows are written whole or not at all: when a write fails the file
    is cut back to its whole rows, put in place, and WriteFailed raised."""

    def __init__(self, folder: Folder, name: str, mode: int | None):
        self.folder, self.name, self.temp = folder, name, name + PART_SUFFIX
        folder.remove(self.temp)
        self.fd = folder.new_file(self.temp, mode)
        self.buffer = bytearray()
        self.ends: list[int] = []   # where each row of the buffer ends
        self.whole = 0              # bytes on disk, all of them whole rows
        self.rows = 0
        self.failed: WriteFailed | None = None

    def write(self, row: bytes) -> None:
        """One whole row (or any block that is to be kept whole)."""
        self.buffer += row
        self.ends.append(len(self.buffer))
        self.rows += 1
        if len(self.buffer) >= WRITE_BUFFER_BYTES:
            self.flush()

    def flush(self) -> None:
        view, done = memoryview(self.buffer), 0
        try:
            while done < len(view):
                done += os.write(self.fd, view[done:])
        except OSError as e:
            kept = self.whole + max((end for end in self.ends if end <= done), default=0)
            os.ftruncate(self.fd, kept)
            self.failed = WriteFailed(self.folder.join(self.name), e,
                                      f" (it keeps the whole rows written before, {kept} bytes)")
            raise self.failed from None
        finally:
            view.release()
        self.whole += len(self.buffer)
        self.buffer.clear()
        self.ends.clear()

    def close(self) -> None:
        """Writes what is left and puts the file in place, whole rows only when a write failed."""
        if self.fd < 0:
            return
        try:
            if self.failed is None:
                self.flush()
        finally:
            os.close(self.fd)
            self.fd = -1
            self.folder.rename(self.temp, self.name)

    def __enter__(self) -> "RowWriter":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

