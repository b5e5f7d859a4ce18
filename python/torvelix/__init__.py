"""Run the TORVELIX crystallization program from Python, read its result
tables as tidy DataFrames and plot them.

    import torvelix
    df = torvelix.run({"SiO2": 50.5, "TiO2": 1.7, "Al2O3": 14.7, "FeOt": 10.4, "MgO": 7.6,
                       "CaO": 11.4, "Na2O": 2.8, "K2O": 0.16}, pressure_kbar=1, max_fraction=0.5)
    torvelix.plot_lld(df)

Column names are described in the package README and in torvelix.columns.
"""

from .errors import CalibrationRangeWarning, ProgramNotFoundError, RunWarning, TorvelixError
from .plotting import plot_lld, plot_path, plot_pec, plot_vs_experiments
from .program import find_program
from .results import read_results
from .running import pec, primary, run, saturation_temperatures

__all__ = [
    "run",
    "saturation_temperatures",
    "pec",
    "primary",
    "read_results",
    "plot_lld",
    "plot_path",
    "plot_pec",
    "plot_vs_experiments",
    "find_program",
    "TorvelixError",
    "ProgramNotFoundError",
    "CalibrationRangeWarning",
    "RunWarning",
]
__version__ = "0.1.0"
