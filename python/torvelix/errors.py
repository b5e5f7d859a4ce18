"""Errors and warnings of the package."""


class TorvelixError(RuntimeError):
    """The program could not run, or left no readable result table.

    ``status`` is the program's exit status (None when it did not run) and
    ``console`` what it printed.
    """

    def __init__(self, message, *, status=None, console=""):
        super().__init__(message)
        self.status = status
        self.console = console


class ProgramNotFoundError(TorvelixError, FileNotFoundError):
    """No torvelix executable where it was looked for."""


class RunWarning(UserWarning):
    """A run ended with exit status 1 (a sample skipped or a step not computed)
    or produced no rows; the rows it wrote are returned all the same."""
