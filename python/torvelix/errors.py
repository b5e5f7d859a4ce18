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


class CalibrationRangeWarning(UserWarning):
    """A sample's starting melt lies outside what the thermometers were fitted
    on (its H2O, SiO2, alkalis or log fO2 - QFM): it is computed, but its
    saturation temperatures are extrapolations. The message is the program's
    console note, naming the quantity, its value and the range."""


class RunWarning(UserWarning):
    """A run ended with exit status 1 (a sample skipped or a step not computed)
    or produced no rows; the rows it wrote are returned all the same."""
