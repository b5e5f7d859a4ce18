"""Running the program on compositions in a working directory of its own."""

import os
import shutil
import tempfile
import warnings
from contextlib import contextmanager
from pathlib import Path


from .compositions import composition_table, normalize_compositions
from .errors import CalibrationRangeWarning, RunWarning, TorvelixError
from .process import execute, signals_held, terminating_signals_raise
from .program import ENV_THERMOMETERS, default_thermometers, find_program, thermometer_files
from .results import OUTPUT_DIR, locate_table, read_results
from .settings import COMPOSITION_FILE, CONFIG_FILE, config_text, route_key
from .workdir import SourceCopy, WorkDirectory, refuse_foreign_workdir

#: Console lines that say why a run or a sample ended badly, or early: " [note] The melt
#: reaches quartz or alkali feldspar saturation ..." ends a path in the residua system.
_REPORT_MARKS = ("[error", "[ERROR", "[ERR]", "[WARNING", "[note]")
#: The ending of a path whose melt reaches the residua system (a result, exit status 0).
RESIDUA_ENDING = "[note] The melt reaches quartz or alkali feldspar saturation"
EXIT_OK = 0
EXIT_INCOMPLETE = 1


def run(compositions, *, route="cryst", pressure_kbar=None, buffer="QFM", buffer_shift=0,
        fractional=True, step=0.01, max_fraction=0.8, thermometers=None, fe_model=None,
        settings=None, workdir=None, program=None, check=False, timeout_s=None):
    """Run torvelix on ``compositions`` and return its result rows as a DataFrame.

    compositions  DataFrame of oxide wt% (one sample per row; names from a
                  ``Sample`` column or the index), or a mapping {oxide: wt%}
                  (one sample) or {name: {oxide: wt%}}. Total iron as FeOt
                  (FeO*) or Fe2O3t, or FeO and Fe2O3. Optional per-sample
                  columns T_C, P_kbar (or P_bar) and logfO2 (a number or a
                  buffer text such as "QFM+1").
    route         "cryst" (a crystallization path, one row per step) or
                  "therm" (saturation temperatures, one row per sample);
                  "pec" and "primary" are :func:`pec` and :func:`primary`.
    pressure_kbar the run's pressure (``P,kbar``); a P_kbar column overrides it.
    buffer, buffer_shift  oxygen buffer (QFM, NNO, IW, ...) and shift in log units.
    fractional    True: every phase's crystals are removed at each step
                  (``*_FRACT`` 1), False: equilibrium crystallization (0), a
                  float from 0 to 1: that share removed.
    step, max_fraction  crystallization step and end of the path, as
                  fractions of the melt's moles (step 1e-5 to 0.02).
    thermometers  None: the default thermometer set (TORVELIX_THERMOMETERS,
                  or the source tree's data/thermometers); a directory: its
                  _THERM_* files are copied into the working directory. The
                  _THERM_* files of an earlier run there are removed first.
    fe_model      iron redox model (0 fixed ratio, 1 Sack et al. 1980,
                  2 Borisov & Shapkin 1990, 3 Kress & Carmichael 1991).
    settings      further __INPUT keys, e.g. {"OL": False, "T,C": 1200}.
    workdir       directory to run in and keep; default a temporary one.
                  One that is a symbolic link, no directory or another
                  user's raises ValueError before anything is written.
    program       the executable (default: see find_program).
    check         raise TorvelixError when the program exits with status 1.

    Any argument given as None leaves its key out of __INPUT, so that the
    program's own default holds. On exit status 1 the rows written are
    returned, a RunWarning is emitted and ``df.attrs["status"]``,
    ``df.attrs["console"]`` and ``df.attrs["reports"]`` (the console's error
    and warning lines, also kept on status 0: a sample can end early with
    "[error #1]" or the "[note]" of a melt in the residua system as a result of
    its path; a run whose every sample is there before its first mineral
    returns an empty table) say what happened. Every sample without a result
    row is a RunWarning of its own, with the program's reason. A missing
    program, a fatal error that leaves no table, and an exit status other than
    0 and 1 raise TorvelixError.

    Cells of the oxide, T, P and numeric logfO2 columns that are no finite
    number raise ValueError, naming row and column, before anything runs.
    Ctrl-C ends the program and raises KeyboardInterrupt; SIGTERM and SIGHUP
    end it with SystemExit(128 + N). A temporary working directory is removed
    on every such way out. No file is written through a symbolic link.
    """
    samples = normalize_compositions(compositions)
    table_text = composition_table(samples, buffer=buffer, buffer_shift=buffer_shift, pressure_kbar=pressure_kbar)
    config = config_text(route=route, n_samples=len(samples), buffer=buffer, buffer_shift=buffer_shift, step=step,
                         max_fraction=max_fraction, fractional=fractional, fe_model=fe_model,
                         pressure_kbar=pressure_kbar, settings=settings)
    executable = find_program(program)
    with terminating_signals_raise(), _working_directory(workdir) as directory:
        directory.refuse_linked_directory(OUTPUT_DIR)
        directory.write_text(CONFIG_FILE, config)
        directory.write_text(COMPOSITION_FILE, table_text)
        environment = _thermometer_setup(directory, thermometers, executable)
        status, console = execute(executable, directory.path, environment, timeout_s)
        frame = _results(directory.path, status, console)
    frame.attrs.update(status=status, console=console, reports=console_reports(console), program=str(executable),
                       route=route_key(route).lower())
    if workdir is not None:
        frame.attrs["workdir"] = str(Path(workdir))
    if not (check and status == EXIT_INCOMPLETE):  # else the error below says it all
        _warn_rows_not_computed(frame, list(samples.index), console)
    _warn_outside_calibration(console)
    _report(frame, status, console, check)
    return frame


def saturation_temperatures(compositions, **kwargs):
    """Each mineral's saturation temperature and the liquidus, one row per sample.

    The temperature-only route of :func:`run` (same arguments). Columns
    ``<code>_T_C`` (NaN for a mineral without thermometer or left out),
    ``liquidus_C`` and ``liquidus_phase`` (the code of the hottest mineral),
    and the melt and mineral compositions at saturation.
    """
    if "route" in kwargs:
        raise TypeError("saturation_temperatures() always uses the temperature-only route")
    return run(compositions, route="therm", **kwargs)


#: Arguments of run() that the olivine routes do not have: they take no path steps.
_PATH_ARGUMENTS = ("route", "fractional", "step", "max_fraction")


def pec(compositions, *, pressure_kbar=None, buffer="QFM", buffer_shift=0, feot_initial=None, feot_trend=None,
        **kwargs):
    """Melt inclusions corrected to their host olivine, one row per inclusion.

    ``compositions`` as for :func:`run`, with the host's Fo (mol%) in a column
    ``Fo_host`` and, for the Fe-loss correction, the trapped melt's FeOt (wt%)
    in an optional column ``FeOt_initial``. Equilibrium olivine is added back
    (or removed, for an inclusion more primitive than its host) in small
    steps at the melt's olivine saturation temperature, until it has the
    host's Fo; with a trapped FeOt, FeO and MgO are exchanged until the
    corrected melt has it too. ``feot_initial`` (wt%) is the trapped FeOt of
    every inclusion whose cell is empty (``PEC_FEOT``); ``feot_trend`` a pair
    (a, b) of the suite's trend FeOt = a + b MgO (``PEC_FEOT_A``,
    ``PEC_FEOT_B``), used where neither gives one. Other arguments as for
    :func:`run` (thermometers, fe_model, settings, workdir, program, check,
    timeout_s).

    Columns: ``melt_<oxide>_wt`` (the corrected melt, ``melt_FeOt_wt`` its
    total iron as FeO), ``Ol_added_wt_pct`` (wt% of the inclusion as
    analysed), ``T_C`` (the entrapment temperature), ``Fo_host``,
    ``Ol_Mg_number`` and ``Ol_Mg_number_analysed`` (the equilibrium olivine's
    Fo, 100 Mg/(Mg+Fe2+), corrected and as analysed), ``melt_FeOt_analysed_wt`` and
    ``melt_FeOt_correction_wt``, ``KD_FeMg_Ol_melt``, ``melt_Fe3_Fe2``,
    ``steps``; trace elements relative to the inclusion as analysed. An
    inclusion without a host Fo, with one outside 60 to 95, without olivine on
    its liquidus within 20 wt% of added olivine, or needing more than 50 wt%,
    has no row (a RunWarning says why).
    """
    settings = _olivine_settings(kwargs, {"PEC_FEOT": feot_initial})
    if feot_trend is not None:
        a, b = feot_trend
        settings.update({"PEC_FEOT_A": float(a), "PEC_FEOT_B": float(b)})
    return _olivine_route("pec", compositions, pressure_kbar, buffer, buffer_shift, settings, kwargs)


def primary(compositions, *, target_fo=90, pressure_kbar=None, buffer="QFM", buffer_shift=0, **kwargs):
    """Primary melts: equilibrium olivine added to each sample until it has Fo ``target_fo``.

    ``target_fo`` (mol%, ``FO_TARGET``) holds for every sample; a column
    ``Fo_target`` sets it per sample. One row per sample, in the columns of
    :func:`pec` with ``Fo_target`` for ``Fo_host``. The console notes a melt
    that was not olivine-saturated or has plagioclase or pyroxene above
    olivine at the end (then the result is no primary melt): they are in
    ``df.attrs["reports"]``. Other arguments as for :func:`run`.
    """
    settings = _olivine_settings(kwargs, {"FO_TARGET": None if target_fo is None else float(target_fo)})
    return _olivine_route("primary", compositions, pressure_kbar, buffer, buffer_shift, settings, kwargs)


def _olivine_settings(kwargs, own):
    refused = [a for a in _PATH_ARGUMENTS if a in kwargs]
    if refused:
        raise TypeError(f"the olivine routes take no {', '.join(refused)}: they add olivine, not crystallize")
    settings = dict(kwargs.pop("settings", None) or {})
    settings.update({key: value for key, value in own.items() if value is not None})
    return settings


def _olivine_route(route, compositions, pressure_kbar, buffer, buffer_shift, settings, kwargs):
    return run(compositions, route=route, pressure_kbar=pressure_kbar, buffer=buffer, buffer_shift=buffer_shift,
               fractional=None, step=None, max_fraction=None, settings=settings, **kwargs)


@contextmanager
def _working_directory(workdir):
    """The run's WorkDirectory: ``workdir`` (made when missing) or a temporary one.

    The temporary directory is removed on every way out the process can
    catch, Ctrl-C, SIGTERM and SIGHUP included (see terminating_signals_raise).
    """
    if workdir is not None:
        refuse_foreign_workdir(workdir)  # before anything is made or written
        Path(workdir).mkdir(parents=True, exist_ok=True)
        with WorkDirectory(workdir) as directory:
            yield directory
        return
    temporary = None
    try:
        with signals_held():
            temporary = tempfile.mkdtemp(prefix="torvelix-")
        with WorkDirectory(temporary) as directory:
            yield directory
    finally:
        if temporary is not None:
            with signals_held():
                shutil.rmtree(temporary, ignore_errors=True)


def _thermometer_setup(directory, thermometers, executable):
    """The environment of the run; the working directory gets the named set's
    _THERM_* files, or none (the old ones are removed) for the default set."""
    environment = dict(os.environ)
    files = thermometer_files(thermometers) if thermometers is not None else []
    if thermometers is not None and not files:
        raise ValueError(f"thermometers={str(thermometers)!r}: no _THERM_* files there")
    copies = [SourceCopy(source) for source in files]  # read first: the set may be this directory's own
    directory.remove_thermometer_files()
    for copy in copies:
        directory.put(copy)
    if thermometers is None:
        default = default_thermometers(executable)
        if default is not None:
            environment[ENV_THERMOMETERS] = str(default)
    return environment


def _results(directory, status, console):
    if status not in (EXIT_OK, EXIT_INCOMPLETE):
        raise TorvelixError(f"torvelix ended with exit status {status}{_reasons(console)}", status=status,
                            console=console)
    try:
        table = locate_table(directory)
    except (FileNotFoundError, TorvelixError) as exc:
        if status == EXIT_OK:
            raise TorvelixError(f"torvelix wrote no result table ({exc}){_reasons(console)}", status=status,
                                console=console) from exc
        raise TorvelixError(f"torvelix ended with exit status 1 and no result rows{_reasons(console)}",
                            status=status, console=console) from exc
    if table.is_symlink():
        raise TorvelixError(f"{table} is a symbolic link, not read as this run's result table{_reasons(console)}",
                            status=status, console=console)
    return read_results(table)


def _warn_rows_not_computed(frame, names, console):
    """A RunWarning for every input sample without a result row, with the program's reason."""
    computed = set(frame["sample"]) if "sample" in frame.columns else set()
    reports = console_reports(console)
    for row, name in enumerate(names, start=1):
        if name not in computed:
            reasons = sample_reports(reports, name, row)
            why = ("\n  " + "\n  ".join(reasons)) if reasons else " (the program printed no reason)"
            warnings.warn(f"sample {name!r} (row {row} of the compositions) has no result row:{why}", RunWarning,
                          stacklevel=3)


#: The console note of a starting melt outside what the thermometers were fitted on.
OUTSIDE_CALIBRATION = "the starting melt lies outside what the thermometers were fitted on"


def _warn_outside_calibration(console):
    """A CalibrationRangeWarning for every sample the program noted as outside the calibration."""
    for line in console_reports(console):
        if OUTSIDE_CALIBRATION in line:
            warnings.warn(line, CalibrationRangeWarning, stacklevel=3)


def _report(frame, status, console, check):
    if status == EXIT_INCOMPLETE:
        message = f"torvelix ended with exit status 1; {len(frame)} rows were written{_reasons(console)}"
        if check:
            raise TorvelixError(message, status=status, console=console)
        warnings.warn(message, RunWarning, stacklevel=3)


def console_reports(console):
    """The console lines that report errors and warnings."""
    return [line.strip() for line in console.splitlines() if any(mark in line for mark in _REPORT_MARKS)]


def sample_reports(reports, name, row):
    """The lines of ``reports`` (see console_reports) about the sample ``name`` of ``row``
    (counted from 1; the composition table's line is one more, after its title line)."""
    marks = (f'sample "{name}"', f"[sample {name};", f"[{name}]", f"(line {row + 1} of {COMPOSITION_FILE})")
    return [line for line in reports if any(mark in line for mark in marks)]


def _reasons(console):
    lines = console_reports(console)
    return (":\n  " + "\n  ".join(lines)) if lines else ""
