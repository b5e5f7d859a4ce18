#!/usr/bin/env python3
"""Equilibrium crystallization paths of the experimental lines of descent.

Every series of data/lld/lld_series.json (one starting liquid at one pressure
and one controlled fO2) is run by the program as an equilibrium
crystallization path at the series' P and QFM + dQFM, each in a working
directory of its own.  The tool reports how each path ended (Fi_MAX reached,
temperature too low, a failed balance, ...), how many result rows it wrote,
where it stopped, and the CPU time the run took.

The hydrous series (data/lld_hydrous/lld_series.json, --hydrous) start with
their melt's H2O, and a water-saturated one at saturation (the table's
H2O_SATURATED column); a series whose runs give no fO2 runs at each shift of
ASSUMED_DQFM.  A dry series' files are those it always had.

    lld_paths.py [--series 1,5,17] [--out DIR] [--jobs N] [--timeout S] [--hydrous]
    lld_paths.py --compare DIR_A DIR_B

Python 3 standard library only.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import csv
import datetime
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Iterable, Sequence

REPO = Path(__file__).resolve().parents[2]
DEFAULT_SERIES_FILE = REPO / "data" / "lld" / "lld_series.json"
HYDROUS_SERIES_FILE = REPO / "data" / "lld_hydrous" / "lld_series.json"
DEFAULT_BINARY = REPO / "build" / "torvelix"
DEFAULT_THERMOMETERS = Path(__file__).resolve().parents[2] / "data" / "thermometers"

# Oxide columns of the composition table, in the order the program lists them.
# Total iron of a starting liquid is given as FeO (FeOt) with Fe2O3 0; the
# program splits it between FeO and Fe2O3 with its iron model at every step.
OXIDES = ("SiO2", "TiO2", "Al2O3", "Fe2O3", "FeO", "MnO", "MgO", "CaO", "Na2O", "K2O", "P2O5", "Cr2O3")
FEO_PER_FE2O3 = 2 * 71.8444 / 159.6882  # FeO equivalent of one wt% Fe2O3

RESULT_FILE = Path("OUTPUT") / "00000001.Z7.TXT"
CONSOLE_FILE = "console.txt"    # standard output of the program
STDERR_FILE = "stderr.txt"      # its error stream (run-time library messages, traces)

# Ending classes, in the order the report lists them.
ENDINGS = ("fi_max", "stop", "residua", "silica_poor", "too_wet", "too_low", "error1", "error2", "extract", "equil",
           "solubility", "fatal", "timeout", "other")

# Console texts of the endings of a sample (matched anywhere in a line).  The
# first of them in the console tells why the sample ended: after a failed
# balance or equilibrium the program adds "Temperature too low" whenever the
# temperature it was left with is below 500 degC or not a number at all.
CONSOLE_ENDINGS = (
    # the melt in the residua system: quartz or alkali feldspar, which the program does not model, would come next
    ("residua", "[note] The melt reaches quartz or alkali feldspar saturation"),
    # the melt poorer in silica than the thermometers were fitted on (nepheline or melilite would come next)
    ("silica_poor", "[note] The melt's SiO2 falls below the range the thermometers were fitted on"),
    # the melt wetter than the thermometers were fitted on (amphibole would come next)
    ("too_wet", "[note] The melt's H2O rises above the range the thermometers were fitted on"),
    ("too_low", "[error] Temperature too low."),
    ("error1", "[error #1]"),
    ("error2", "[error #2]"),
    ("extract", "[error] Can't extract phases"),
    ("equil", "[error] Can't calc equilibrium"),
    ("solubility", "[error] Can't calculate phases solubility"),
)
ERROR_LINE = re.compile(r"\[err", re.IGNORECASE)
CPU_LINE = re.compile(r"Program has used\s+(\S+)\s+seconds of CPU time")

# Step and end of the crystallized fraction of every path.
DEFAULT_FI_STEP = 0.01
DEFAULT_FI_MAX = 0.8

# The last crystallized fraction counts as Fi_MAX reached within this (mol%):
# the result table gives the fraction to two decimals.
FI_MAX_TOL_PERCENT = 0.01


# A series whose runs give no fO2 is run at each of these shifts from QFM (log
# units) and stays out of the targets: QFM and QFM+2 bracket the redox range of
# arc andesites and of most hydrous experiments.
ASSUMED_DQFM = (0.0, 2.0)

# The series' water condition (`H2O_condition`) of a melt held at water
# saturation begins with this text.
WATER_SATURATED_CONDITION = "h2o-saturated"


# ---- series and working directories --------------------------------------------------

def load_series(path: Path) -> list[dict]:
    """The series of a file; one without fO2 comes once for each shift of ASSUMED_DQFM."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, list):
        raise ValueError(f"{path}: expected a list of series")
    return [run for s in data for run in fo2_variants(s)]


def fo2_variants(s: dict) -> list[dict]:
    """The series itself when it gives its dQFM; else one copy per assumed shift,
    labelled with it and marked `dQFM_assumed`."""
    if s.get("dQFM") is not None:
        return [s]
    return [{**s, "series": f"{s['series']}, run at {qfm_label(d)}", "series_given": s["series"], "dQFM": d,
             "dQFM_assumed": True} for d in ASSUMED_DQFM]


def qfm_label(shift: float) -> str:
    """ "QFM", "QFM+2", "QFM-1.5"."""
    return "QFM" if shift == 0 else f"QFM{shift:+g}"


def start_h2o(s: dict) -> float | None:
    """The starting melt's H2O (wt%) of a hydrous series; None for a dry one."""
    given = s.get("H2O_start")
    return None if not given or given.get("H2O") is None else float(given["H2O"])


def water_saturated(s: dict) -> bool:
    """True for a series whose melt was held at water saturation."""
    return str(s.get("H2O_condition") or "").strip().lower().startswith(WATER_SATURATED_CONDITION)


def parse_selection(text: str | None, n: int) -> list[int]:
    """1-based series numbers from "1,5,17" or "1-10,30"; every series for None."""
    if not text:
        return list(range(1, n + 1))
    chosen: list[int] = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            a, b = (int(x) for x in part.split("-", 1))
            numbers = range(a, b + 1)
        else:
            numbers = [int(part)]
        for k in numbers:
            if not 1 <= k <= n:
                raise ValueError(f"series {k} is not among 1..{n}")
            if k not in chosen:
                chosen.append(k)
    return chosen


def safe_name(number: int, citation: str, series: str, limit: int = 60) -> str:
    """Sample and directory name: "01_Thy2006_FG1-Am" (letters, digits, . + -)."""
    def clean(s: str) -> str:
        return re.sub(r"-{2,}", "-", re.sub(r"[^A-Za-z0-9.+-]", "-", s)).strip("-.")
    return f"{number:02d}_{clean(citation)}_{clean(series)}"[:limit].rstrip("-._")


def fmt_number(v: float, decimals: int = 6) -> str:
    """Plain decimal text without an exponent or trailing zeros ("0.001", "-0.17", "0")."""
    text = f"{v:.{decimals}f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "", "-") else text


def start_oxides(comp: dict) -> dict[str, float]:
    """Oxide wt% of the composition table; total iron as FeO, Fe2O3 0; unknown oxides left out."""
    out: dict[str, float] = {}
    feot = comp.get("FeOt")
    if feot is None and (comp.get("FeO") is not None or comp.get("Fe2O3") is not None):
        feot = (comp.get("FeO") or 0.0) + FEO_PER_FE2O3 * (comp.get("Fe2O3") or 0.0)
    for ox in OXIDES:
        if ox == "FeO":
            v = feot
        elif ox == "Fe2O3":
            v = 0.0 if feot is not None else comp.get("Fe2O3")
        else:
            v = comp.get(ox)
        if v is not None:
            out[ox] = float(v)
    return out


def input_text(s: dict, fi_step: float, fi_max: float) -> str:
    keys = [
        ("ROUTE", "CRYST"),
        ("NCOMPOS", "1"),
        ("FCOMPOS", "__COMPOS"),
        ("BUF_TITLE", "QFM"),
        ("BUF_SHIFT", fmt_number(float(s["dQFM"]), 4)),
        ("Fi_STEP", fmt_number(fi_step)),
        ("Fi_MAX", fmt_number(fi_max)),
        ("Fe_MODEL", "3"),
        ("P,kbar", fmt_number(float(s["P_kbar"]))),
    ]
    return "".join(f"{k}\t{v}\n" for k, v in keys)


def water_cells(s: dict) -> list[tuple[str, str]]:
    """Composition-table columns of the water: the starting H2O of a hydrous
    series, and H2O_SATURATED 1 for one held at saturation (the program then sets
    the melt's H2O at its solubility at P and the hydrous liquidus)."""
    h2o = start_h2o(s)
    cells = [] if h2o is None else [("H2O", fmt_number(h2o, 4))]
    if water_saturated(s):
        cells.append(("H2O_SATURATED", "1"))
    return cells


def compos_text(sample: str, s: dict) -> str:
    oxides = start_oxides(s["start_composition"])
    water = water_cells(s)
    titles = ["SAMPLE", *oxides, *(t for t, _ in water), "P,kbar"]
    cells = [sample, *(fmt_number(v, 4) for v in oxides.values()), *(c for _, c in water),
             fmt_number(float(s["P_kbar"]))]
    return "\t".join(titles) + "\n" + "\t".join(cells) + "\n"


def prepare_dir(work: Path, sample: str, s: dict, fi_step: float, fi_max: float, therm_dir: Path) -> None:
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    (work / "__INPUT").write_text(input_text(s, fi_step, fi_max), encoding="ascii")
    (work / "__COMPOS").write_text(compos_text(sample, s), encoding="ascii")
    therm = sorted(therm_dir.glob("_THERM_*"))
    if not therm:
        raise FileNotFoundError(f"no _THERM_* files in {therm_dir}")
    for f in therm:
        shutil.copy2(f, work / f.name)


# ---- one run --------------------------------------------------------------------------

@dataclass
class RunResult:
    exit_status: int | None = None  # exit code; minus the signal number when killed
    timed_out: bool = False
    cpu_s: float = 0.0              # user + sys of the child
    wall_s: float = 0.0


_active_lock = threading.Lock()
_active_pgids: set[int] = set()


def run_program(binary: Path, work: Path, timeout_s: float) -> RunResult:
    """Runs the program in `work` (stdin /dev/null, console to console.txt, error
    stream to stderr.txt) in a process group of its own, killed whole after
    `timeout_s`; the CPU time is the child's rusage from wait4.  The environment
    is passed through unchanged."""
    res = RunResult()
    with open(work / CONSOLE_FILE, "wb") as console, open(work / STDERR_FILE, "wb") as errors:
        t0 = time.monotonic()
        proc = subprocess.Popen([str(binary)], cwd=work, stdin=subprocess.DEVNULL, stdout=console,
                                stderr=errors, start_new_session=True)
        with _active_lock:
            _active_pgids.add(proc.pid)
        try:
            pause = 0.002
            while True:
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid == proc.pid:
                    break
                if time.monotonic() - t0 > timeout_s:
                    # The unreaped leader keeps the group id ours until wait4 below.
                    res.timed_out = True
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    pid, status, usage = os.wait4(proc.pid, 0)
                    break
                time.sleep(pause)
                pause = min(pause * 1.5, 0.05)
        finally:
            with _active_lock:
                _active_pgids.discard(proc.pid)
        res.wall_s = time.monotonic() - t0
    res.exit_status = os.waitstatus_to_exitcode(status)
    proc.returncode = res.exit_status  # reaped here; keeps Popen from waiting again
    res.cpu_s = usage.ru_utime + usage.ru_stime
    return res


def kill_active_runs() -> None:
    with _active_lock:
        pgids = list(_active_pgids)
    for pgid in pgids:
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# ---- reading a run's results ----------------------------------------------------------

@dataclass
class ResultRows:
    rows: int = 0
    last_cryst: float | None = None  # crystallized fraction of the last row, mol%
    last_t: float | None = None      # temperature of the last row, degC
    cryst_column: str | None = None
    falls: int = 0                   # rows whose fraction is below the row before (resorption)


def find_column(titles: Sequence[str], *must: str) -> int | None:
    for i, t in enumerate(titles):
        low = t.strip().lower()
        if all(m in low for m in must):
            return i
    return None


def to_float(text: str) -> float | None:
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def read_result_rows(path: Path) -> ResultRows:
    """Rows of the result table; the crystallized fraction in mol% is the one Fi_MAX bounds."""
    out = ResultRows()
    if not path.is_file():
        return out
    with open(path, encoding="latin-1", newline="") as f:
        lines = [ln.rstrip("\r\n") for ln in f]
    lines = [ln for ln in lines if ln.strip()]
    if not lines:
        return out
    titles = lines[0].split("\t")
    i_cryst = find_column(titles, "cryst", "mol")
    if i_cryst is None:
        i_cryst = find_column(titles, "cryst")
    i_t = next((i for i, t in enumerate(titles) if t.strip() == "T(C)"), None)
    out.cryst_column = titles[i_cryst].strip() if i_cryst is not None else None
    rows = [ln.split("\t") for ln in lines[1:]]
    out.rows = len(rows)
    if i_cryst is not None:
        fractions = [to_float(r[i_cryst]) if i_cryst < len(r) else None for r in rows]
        out.falls = sum(1 for a, b in zip(fractions, fractions[1:]) if a is not None and b is not None and b < a)
    if rows:
        last = rows[-1]
        if i_cryst is not None and i_cryst < len(last):
            out.last_cryst = to_float(last[i_cryst])
        if i_t is not None and i_t < len(last):
            out.last_t = to_float(last[i_t])
    return out


def read_console(path: Path, limit: int = 1 << 20) -> list[str]:
    """Lines of a console file; of a very long one (a trace left switched on) its
    beginning and its end."""
    if not path.is_file():
        return []
    size = path.stat().st_size
    with open(path, "rb") as f:
        if size <= 2 * limit:
            data = f.read()
        else:
            head = f.read(limit)
            f.seek(size - limit)
            data = head + b"\n" + f.read()
    return data.decode("latin-1").splitlines()


def first_error_line(console: Iterable[str]) -> str | None:
    return next((ln.strip() for ln in console if ERROR_LINE.search(ln)), None)


def reported_cpu(console: Iterable[str]) -> float | None:
    for ln in console:
        m = CPU_LINE.search(ln)
        if m:
            return to_float(m.group(1))
    return None


def last_lines(console: Sequence[str], n: int = 3) -> list[str]:
    """The last console lines of substance (the CPU-time line left out)."""
    body = [ln.strip() for ln in console if ln.strip() and not CPU_LINE.search(ln)]
    return body[-n:]


def is_error_report(line: str) -> bool:
    return line.lstrip().startswith("[ERROR]")


def ending_lines(console: Sequence[str], ending: str) -> list[int]:
    """Indices of the console lines that report the sample ending `ending`."""
    text = dict(CONSOLE_ENDINGS)[ending]
    return [i for i, ln in enumerate(console) if text in ln]


def classify(console: Sequence[str], exit_status: int | None, timed_out: bool,
             last_cryst: float | None, fi_max: float, stops_configured: bool = False) -> str:
    """How a path ended.  A kill on timeout comes first.  A nonzero exit is
    fatal unless the console tells how the sample ended: the program ends with
    status 1 after a step that could not be computed ("Can't extract phases",
    ...), which is such an ending; a signal is fatal whatever came before.  An "[ERROR]" line ends the run only when
    nothing after it tells how the sample ended: the program reports some
    failures of a phase's equilibrium that way and goes on.  A path that
    reached Fi_MAX ended regularly."""
    if timed_out:
        return "timeout"
    found = sorted((e for e, _ in CONSOLE_ENDINGS if ending_lines(console, e)),
                   key=lambda e: ending_lines(console, e)[0])
    if exit_status != 0 and (exit_status != 1 or not found):
        return "fatal"
    reached = last_cryst is not None and last_cryst >= 100.0 * fi_max - FI_MAX_TOL_PERCENT
    reports = [i for i, ln in enumerate(console) if is_error_report(ln)]
    if reports and not reached and not any(ending_lines(console, e)[-1] > reports[-1] for e in found):
        return "fatal"
    if reached:
        return "fi_max"
    if found:
        return found[0]
    # A stop limit ends the sample without a console line.
    if stops_configured and first_error_line(console) is None:
        return "stop"
    return "other"


def deciding_line(console: Sequence[str], ending: str) -> str | None:
    """The console line behind an early ending: the sample-ending message, or the last "[ERROR]" line."""
    if ending in dict(CONSOLE_ENDINGS):
        return console[ending_lines(console, ending)[0]].strip()
    if ending == "fatal":
        return next((ln.strip() for ln in reversed(console) if is_error_report(ln)), None)
    return None


# ---- the whole set --------------------------------------------------------------------

@dataclass
class SeriesOutcome:
    number: int
    citation: str
    series: str
    sample: str
    P_kbar: float
    dQFM: float
    ending: str = ""
    rows: int = 0
    last_cryst_mol: float | None = None
    last_T_C: float | None = None
    cpu_s: float = 0.0
    cpu_reported_s: float | None = None
    wall_s: float = 0.0
    exit_status: int | None = None
    first_error: str | None = None
    ending_line: str | None = None   # the console line that ended the sample
    error_reports: int = 0           # "[ERROR]" lines of the console
    too_low_after: bool = False      # "Temperature too low" added after another ending
    cryst_falls: int = 0             # rows whose crystallized fraction is below the row before
    last_console: list[str] = field(default_factory=list)
    work_dir: str = ""


def run_series(number: int, s: dict, out_dir: Path, binary: Path, therm_dir: Path,
               fi_step: float, fi_max: float, timeout_s: float) -> SeriesOutcome:
    sample = safe_name(number, s["citation"], s["series"])
    work = out_dir / sample
    prepare_dir(work, sample, s, fi_step, fi_max, therm_dir)
    run = run_program(binary, work, timeout_s)
    console = read_console(work / CONSOLE_FILE)
    stderr = read_console(work / STDERR_FILE, limit=1 << 16)
    rows = read_result_rows(work / RESULT_FILE)
    ending = classify(console, run.exit_status, run.timed_out, rows.last_cryst, fi_max)
    first = first_error_line(console)
    if first is None and ending == "fatal":
        first = first_error_line(stderr) or next((ln.strip() for ln in stderr if ln.strip()), None)
    if first is None and run.exit_status is not None and run.exit_status < 0 and not run.timed_out:
        try:
            first = f"killed by {signal.Signals(-run.exit_status).name}"
        except ValueError:
            first = f"killed by signal {-run.exit_status}"
    return SeriesOutcome(
        number=number, citation=s["citation"], series=s["series"], sample=sample,
        P_kbar=float(s["P_kbar"]), dQFM=float(s["dQFM"]), ending=ending, rows=rows.rows,
        last_cryst_mol=rows.last_cryst, last_T_C=rows.last_t, cpu_s=round(run.cpu_s, 3),
        cpu_reported_s=reported_cpu(console), wall_s=round(run.wall_s, 3),
        exit_status=run.exit_status, first_error=first, ending_line=deciding_line(console, ending),
        error_reports=sum(1 for ln in console if is_error_report(ln)), cryst_falls=rows.falls,
        too_low_after=ending in ("error1", "error2", "equil") and bool(ending_lines(console, "too_low")),
        last_console=last_lines(console) if ending in ("other", "timeout", "fatal") else [],
        work_dir=str(work))


def snapshot_binary(binary: Path, out_dir: Path) -> Path:
    """A copy of the program in `out_dir/_program/`, so that every series runs
    with the same program even when the build directory is rebuilt meanwhile."""
    run_as = out_dir / "_program" / binary.name
    run_as.parent.mkdir(exist_ok=True)
    shutil.copy2(binary, run_as)
    return run_as


def series_thermometers(series: dict, therm_dir: Path, by_citation: Path | None) -> Path:
    """The thermometer set a series runs with: the set fitted without the
    series' publication where `by_citation` holds one (a directory per
    citation), else `therm_dir`."""
    if by_citation is not None:
        own = by_citation / series["citation"]
        if own.is_dir():
            return own
    return therm_dir


def run_set(chosen: Sequence[int], all_series: Sequence[dict], out_dir: Path, binary: Path, therm_dir: Path,
            fi_step: float, fi_max: float, timeout_s: float, jobs: int,
            by_citation: Path | None = None) -> list[SeriesOutcome]:
    """Runs the chosen series (1-based numbers), `jobs` at a time, with a
    progress line per finished series on stderr; the outcomes come back in
    series order.  An interruption kills the running programs.  With
    `by_citation`, each series runs with its publication's held-out set."""
    outcomes: list[SeriesOutcome] = []
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs))
    try:
        futures = [pool.submit(run_series, k, all_series[k - 1], out_dir, binary,
                               series_thermometers(all_series[k - 1], therm_dir, by_citation),
                               fi_step, fi_max, timeout_s) for k in chosen]
        for fut in concurrent.futures.as_completed(futures):
            o = fut.result()
            outcomes.append(o)
            print(f"[{len(outcomes)}/{len(chosen)}] #{o.number} {o.sample}: {o.ending}, {o.rows} rows, "
                  f"CPU {o.cpu_s:.2f} s", file=sys.stderr, flush=True)
    except BaseException:
        # Interrupted (or a run could not be set up): no new runs, the running ones killed.
        pool.shutdown(wait=False, cancel_futures=True)
        kill_active_runs()
        raise
    pool.shutdown()
    outcomes.sort(key=lambda o: o.number)
    return outcomes


def binary_identity(binary: Path) -> dict:
    st = binary.stat()
    h = hashlib.sha256()
    with open(binary, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return {"path": str(binary), "size": st.st_size,
            "mtime": datetime.datetime.fromtimestamp(st.st_mtime).isoformat(timespec="seconds"),
            "sha256": h.hexdigest()}


# ---- report ---------------------------------------------------------------------------

def cell(v, fmt: str = "{}") -> str:
    return "–" if v is None else fmt.format(v)


def md_escape(text: str) -> str:
    return text.replace("|", "\\|")


def markdown_report(outcomes: Sequence[SeriesOutcome]) -> str:
    lines = ["| # | citation | series | P kbar | dQFM | ending | rows | last %cryst | last T °C | CPU s |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for o in outcomes:
        lines.append(f"| {o.number} | {o.citation} | {md_escape(o.series)} | {fmt_number(o.P_kbar)} | "
                     f"{o.dQFM:+.2f} | {o.ending} | {o.rows} | {cell(o.last_cryst_mol, '{:.2f}')} | "
                     f"{cell(o.last_T_C, '{:.1f}')} | {o.cpu_s:.2f} |")
    counts = Counter(o.ending for o in outcomes)
    cpu = Counter()
    for o in outcomes:
        cpu[o.ending] += o.cpu_s
    lines += ["", "| ending | series | CPU s |", "|---|---|---|"]
    for e in ENDINGS:
        if counts[e]:
            lines.append(f"| {e} | {counts[e]} | {cpu[e]:.1f} |")
    total = sum(o.cpu_s for o in outcomes)
    lines += [f"| total | {len(outcomes)} | {total:.1f} |", ""]
    early = [o for o in outcomes if o.ending != "fi_max"]
    if early:
        lines += ["Paths that ended before Fi_MAX (first error line of the console):", ""]
        for o in early:
            text = o.first_error or ("last lines: " + " / ".join(o.last_console) if o.last_console else "–")
            note = f"- #{o.number} {o.sample} ({o.ending}, exit {o.exit_status}"
            if o.cryst_falls:
                note += f", fraction fell in {o.cryst_falls} row{'s' if o.cryst_falls > 1 else ''}"
            note += f"): `{text}`"
            if o.ending == "error2" and o.ending_line and o.ending_line.endswith("current sample."):
                note += " (the step limit: the path stopped advancing)"
            if o.ending_line and o.ending_line != o.first_error:
                extra = f"{o.error_reports} [ERROR] lines; " if o.error_reports > 1 else ""
                note += f" ({extra}ended by `{o.ending_line}`)"
            if o.too_low_after:
                note += " (then \"Temperature too low\")"
            lines.append(note)
        lines.append("")
    return "\n".join(lines)


CSV_FIELDS = ("number", "citation", "series", "sample", "P_kbar", "dQFM", "ending", "rows", "last_cryst_mol",
              "last_T_C", "cpu_s", "cpu_reported_s", "wall_s", "exit_status", "first_error", "ending_line",
              "error_reports", "too_low_after", "cryst_falls", "last_console", "work_dir")


def write_summary(out_dir: Path, outcomes: Sequence[SeriesOutcome], meta: dict) -> None:
    counts = Counter(o.ending for o in outcomes)
    summary = {**meta,
               "counts": {e: counts[e] for e in ENDINGS if counts[e]},
               "cpu_total_s": round(sum(o.cpu_s for o in outcomes), 3),
               "series": [asdict(o) for o in outcomes]}
    (out_dir / "summary.json").write_text(json.dumps(summary, indent=1, ensure_ascii=False) + "\n",
                                          encoding="utf-8")
    with open(out_dir / "summary.csv", "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(CSV_FIELDS)
        for o in outcomes:
            d = asdict(o)
            d["last_console"] = " / ".join(o.last_console)
            w.writerow(["" if d[k] is None else d[k] for k in CSV_FIELDS])


# ---- comparing two sets of runs ---------------------------------------------------------

def load_summary(d: Path) -> dict:
    with open(Path(d) / "summary.json", encoding="utf-8") as f:
        return json.load(f)


def compare_report(a: dict, b: dict, name_a: str = "A", name_b: str = "B") -> str:
    sa = {s["number"]: s for s in a["series"]}
    sb = {s["number"]: s for s in b["series"]}
    lines = [f"A = {name_a}", f"B = {name_b}", "",
             "| # | citation | series | ending A | ending B | rows A | rows B | last %cryst A | last %cryst B "
             "| CPU A s | CPU B s | B/A |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    changed = 0
    for k in sorted(set(sa) | set(sb)):
        x, y = sa.get(k, {}), sb.get(k, {})
        ref = x or y
        ca, cb = x.get("cpu_s"), y.get("cpu_s")
        ratio = f"{cb / ca:.2f}" if ca and cb is not None else "–"
        if x.get("ending") != y.get("ending"):
            changed += 1
        lines.append(f"| {k} | {ref['citation']} | {md_escape(ref['series'])} | {x.get('ending', '–')} | "
                     f"{y.get('ending', '–')} | {x.get('rows', '–')} | {y.get('rows', '–')} | "
                     f"{cell(x.get('last_cryst_mol'), '{:.2f}')} | {cell(y.get('last_cryst_mol'), '{:.2f}')} | "
                     f"{cell(ca, '{:.2f}')} | {cell(cb, '{:.2f}')} | {ratio} |")
    common = sorted(set(sa) & set(sb))
    ta = sum(sa[k]["cpu_s"] for k in common)
    tb = sum(sb[k]["cpu_s"] for k in common)
    lines += ["", f"series in both: {len(common)}; ending changed: {changed}; "
              f"CPU over the series in both: A {ta:.1f} s, B {tb:.1f} s"
              + (f" (B/A {tb / ta:.2f})" if ta else ""), ""]
    ea, eb = Counter(sa[k]["ending"] for k in common), Counter(sb[k]["ending"] for k in common)
    lines += ["| ending | A | B |", "|---|---|---|"]
    for e in ENDINGS:
        if ea[e] or eb[e]:
            lines.append(f"| {e} | {ea[e]} | {eb[e]} |")
    return "\n".join(lines) + "\n"


# ---- command line -----------------------------------------------------------------------

def shown(path: Path) -> str:
    """A repository file as a help text names it."""
    try:
        return str(path.relative_to(REPO))
    except ValueError:
        return str(path)


def main(argv: Sequence[str] | None = None) -> int:
    p = argparse.ArgumentParser(description="Run the experimental lines of descent as equilibrium "
                                "crystallization paths and report how each ended.")
    p.add_argument("--series-file", type=Path, help=f"default {shown(DEFAULT_SERIES_FILE)}, "
                   f"with --hydrous {shown(HYDROUS_SERIES_FILE)}")
    p.add_argument("--hydrous", action="store_true", help="the hydrous lines of descent")
    p.add_argument("--series", help="1-based series numbers, e.g. 1,5,17 or 1-10 (default: all)")
    p.add_argument("--out", type=Path, help="output directory (default: a fresh temporary directory)")
    p.add_argument("--binary", type=Path, default=DEFAULT_BINARY)
    p.add_argument("--thermometers", type=Path, default=DEFAULT_THERMOMETERS,
                   help="directory of the _THERM_* files copied into every working directory")
    p.add_argument("--fi-step", type=float, default=DEFAULT_FI_STEP)
    p.add_argument("--fi-max", type=float, default=DEFAULT_FI_MAX)
    p.add_argument("--timeout", type=float, default=300.0, help="wall-time limit per series, s")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--in-place", action="store_true",
                   help="run the binary where it is instead of a copy taken at the start")
    p.add_argument("--compare", nargs=2, type=Path, metavar=("DIR_A", "DIR_B"),
                   help="compare the summary.json of two earlier runs and exit")
    args = p.parse_args(argv)
    args.series_file = args.series_file or (HYDROUS_SERIES_FILE if args.hydrous else DEFAULT_SERIES_FILE)

    if args.compare:
        a, b = (load_summary(d) for d in args.compare)
        sys.stdout.write(compare_report(a, b, str(args.compare[0]), str(args.compare[1])))
        return 0

    binary = args.binary.resolve()
    if not (binary.is_file() and os.access(binary, os.X_OK)):
        p.error(f"{binary}: no executable program there")
    if not 1e-5 <= args.fi_step <= 0.02:
        print(f"note: the program clamps Fi_STEP {args.fi_step} to [1e-05, 0.02]", file=sys.stderr)
    all_series = load_series(args.series_file)
    try:
        chosen = parse_selection(args.series, len(all_series))
    except ValueError as e:
        p.error(str(e))
    if args.out:
        out_dir = args.out.resolve()
        out_dir.mkdir(parents=True, exist_ok=True)
    else:
        out_dir = Path(tempfile.mkdtemp(prefix="lld_paths_"))
    print(f"output directory: {out_dir}", file=sys.stderr)

    run_as = binary if args.in_place else snapshot_binary(binary, out_dir)
    identity = {**binary_identity(run_as), "path": str(binary), "run_as": str(run_as)}
    binary = run_as
    meta = {"started": datetime.datetime.now().isoformat(timespec="seconds"),
            "binary": identity, "series_file": str(args.series_file),
            "thermometers": str(args.thermometers), "fi_step": args.fi_step, "fi_max": args.fi_max,
            "timeout_s": args.timeout, "jobs": args.jobs,
            "environment": {k: v for k, v in os.environ.items() if k.startswith(("TORVELIX", "TVX"))}}
    outcomes = run_set(chosen, all_series, out_dir, binary, args.thermometers, args.fi_step, args.fi_max,
                       args.timeout, args.jobs)
    meta["finished"] = datetime.datetime.now().isoformat(timespec="seconds")
    write_summary(out_dir, outcomes, meta)
    sys.stdout.write(markdown_report(outcomes))
    print(f"summary: {out_dir / 'summary.json'}, {out_dir / 'summary.csv'}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
