"""Melt compositions as petrologists write them, checked and turned into the
program's composition table (``__COMPOS``)."""

from collections.abc import Mapping

import pandas as pd

from .cells import CellError, flag, number, number_or_text
from .oxides import FEO_PER_FE2O3, OXIDES, TOTAL_FE2O3, TOTAL_FEO

SAMPLE = "sample"
T_C = "T_C"
P_KBAR = "P_kbar"
P_BAR = "P_bar"
LOG_FO2 = "logfO2"
#: 1 (True): the melt is set at water saturation at its pressure and liquidus.
H2O_SATURATED = "H2O_saturated"
#: Melt inclusions: the host olivine's Fo (mol%) and the trapped melt's FeOt (wt%);
#: primary melts: the Fo (mol%) the olivine added is to reach.
FO_HOST = "Fo_host"
FEOT_INITIAL = "FeOt_initial"
FO_TARGET = "Fo_target"
#: Name of the one sample of a composition given as a plain {oxide: wt%} mapping.
SINGLE_SAMPLE_NAME = "sample"
#: The program keeps this many bytes (UTF-8) of a sample name.
SAMPLE_NAME_MAX_BYTES = 64
BAR_PER_KBAR = 1000.0

#: Titles of the composition table for the columns that are not oxides.
TABLE_TITLES = {SAMPLE: "Sample", T_C: "T(C)", P_KBAR: "P(kb)", LOG_FO2: "logfO2", H2O_SATURATED: "H2O_SATURATED",
                FO_HOST: "Fo(host)", FEOT_INITIAL: "FeOt(initial)", FO_TARGET: "Fo(target)"}

_TOTAL_FEO_SPELLINGS = ("feot", "feo*", "feotot", "feototal", "feo(t)", "feo_t", "feo_tot")
_TOTAL_FE2O3_SPELLINGS = ("fe2o3t", "fe2o3*", "fe2o3tot", "fe2o3total", "fe2o3(t)", "fe2o3_t", "fe2o3_tot")
_CONDITION_SPELLINGS = {
    T_C: ("t_c", "t(c)", "t,c", "tc", "temp_c", "t(°c)", "t_degc"),
    P_KBAR: ("p_kbar", "p(kb)", "p(kbar)", "p,kbar", "p,kb", "p_kb", "pkbar"),
    P_BAR: ("p_bar", "p(b)", "p(bar)", "p,bar"),
    LOG_FO2: ("logfo2", "log_fo2", "log(fo2)", "lgfo2", "log10fo2"),
    H2O_SATURATED: ("h2o_saturated", "h2o_sat", "h2osat"),
    FO_HOST: ("fo_host", "fo(host)", "fohost", "host_fo"),
    FEOT_INITIAL: ("feot_initial", "feot(initial)", "feot_i", "feoti"),
    FO_TARGET: ("fo_target", "fo(target)", "target_fo"),
}
#: Unit endings a column title may carry after an oxide name.
_UNIT_SUFFIXES = ("(wt%)", "(wt.%)", "wt%", "wt.%", "_wt%", "_wt", "_wt_pct")


def _spelling_table():
    table = {oxide.lower(): oxide for oxide in OXIDES}
    table.update({s: TOTAL_FEO for s in _TOTAL_FEO_SPELLINGS})
    table.update({s: TOTAL_FE2O3 for s in _TOTAL_FE2O3_SPELLINGS})
    for key, spellings in _CONDITION_SPELLINGS.items():
        table.update({s: key for s in spellings})
    return table


_SPELLINGS = _spelling_table()
#: Per-sample numbers of the olivine routes: an empty cell is written empty.
OLIVINE_KEYS = (FO_HOST, FEOT_INITIAL, FO_TARGET)
NUMERIC_KEYS = (*OXIDES, TOTAL_FEO, TOTAL_FE2O3, T_C, P_KBAR, P_BAR, *OLIVINE_KEYS)


def column_key(title):
    """The package's key of a composition column title, or None when unknown.

    Letter case, blanks and a unit ending such as ``(wt%)`` do not matter.
    """
    text = "".join(str(title).split()).lower()
    if text in _SPELLINGS:
        return _SPELLINGS[text]
    for suffix in _UNIT_SUFFIXES:
        if text.endswith(suffix) and text[: -len(suffix)] in _SPELLINGS:
            return _SPELLINGS[text[: -len(suffix)]]
    return None


def normalize_compositions(compositions):
    """A DataFrame indexed by sample name with the package's column keys.

    ``compositions`` is a DataFrame (one sample per row; names from a
    ``Sample``/``sample`` column, else the index), a Series (one sample), a
    mapping {oxide: wt%} (one sample) or a mapping {name: {oxide: wt%}}.
    Raises ValueError for unknown or doubled columns, total iron given twice,
    cells of the oxide, T, P and numeric log fO2 columns that are no finite
    number (naming the row and the column), and unusable sample names.
    """
    frame = _as_frame(compositions)
    names, frame = _split_names(frame)
    titles = {column_key(c): str(c) for c in frame.columns}
    frame = _rename_columns(frame)
    frame = _numeric_cells(frame, names, titles)
    frame = frame.dropna(axis="columns", how="all")
    frame = _one_total_iron(frame)
    frame = _pressure_in_kbar(frame)
    if not any(key in frame.columns for key in (*OXIDES, TOTAL_FEO)):
        raise ValueError("the compositions give no oxide (SiO2, TiO2, Al2O3, FeOt, MgO, ...)")
    frame.index = pd.Index(_checked_names(names), name=SAMPLE)
    return frame


def composition_table(samples, *, buffer=None, buffer_shift=0.0, pressure_kbar=None):
    """The text of the composition table for normalized ``samples``.

    A sample without pressure gets ``pressure_kbar``; one without log fO2
    (when others have one) gets the run's buffer as text, e.g. ``QFM+0``.
    """
    columns = [key for key in (*OXIDES[:4], TOTAL_FEO, *OXIDES[4:]) if key in samples.columns]
    table = samples[columns].fillna(0.0)
    conditions = _condition_columns(samples, buffer, buffer_shift, pressure_kbar)
    table = pd.concat([table, conditions], axis="columns")
    titles = [TABLE_TITLES[SAMPLE]] + [TABLE_TITLES.get(c, c) for c in table.columns]
    lines = ["\t".join(titles)]
    for name, row in table.iterrows():
        lines.append("\t".join([name] + [_cell(v) for v in row]))
    return "\n".join(lines) + "\n"


def _as_frame(compositions):
    if isinstance(compositions, pd.DataFrame):
        return compositions.copy()
    if isinstance(compositions, pd.Series):
        name = compositions.name if compositions.name is not None else SINGLE_SAMPLE_NAME
        return compositions.to_frame(name=name).T
    if isinstance(compositions, Mapping):
        nested = [isinstance(v, Mapping) for v in compositions.values()]
        if nested and all(nested):
            return pd.DataFrame.from_dict(dict(compositions), orient="index")
        if any(nested):
            raise ValueError("a compositions mapping holds either {oxide: wt%} or {sample: {oxide: wt%}}, not both")
        frame = pd.DataFrame([dict(compositions)])
        if not any(str(c).strip().lower() == SAMPLE for c in frame.columns):
            frame.index = [SINGLE_SAMPLE_NAME]
        return frame
    raise TypeError(f"compositions must be a DataFrame, a Series or a mapping, not {type(compositions).__name__}")


def _split_names(frame):
    name_columns = [c for c in frame.columns if str(c).strip().lower() == SAMPLE]
    if len(name_columns) > 1:
        raise ValueError(f"more than one sample-name column: {name_columns}")
    if name_columns:
        return list(frame[name_columns[0]]), frame.drop(columns=name_columns)
    return list(frame.index), frame


def _rename_columns(frame):
    keys = {c: column_key(c) for c in frame.columns}
    unknown = [str(c) for c, key in keys.items() if key is None]
    if unknown:
        raise ValueError(
            f"unknown composition columns: {', '.join(unknown)}. Columns read: Sample, "
            f"{', '.join(OXIDES)}, total iron as FeOt (FeO*, FeOT) or Fe2O3t, "
            f"{T_C} (T(C)), {P_KBAR} (P(kb)) or {P_BAR}, {LOG_FO2} (a number or a buffer such as QFM+1), "
            f"{H2O_SATURATED} (1 or 0)"
        )
    seen = {}
    for column, key in keys.items():
        seen.setdefault(key, []).append(str(column))
    doubled = {key: cols for key, cols in seen.items() if len(cols) > 1}
    if doubled:
        raise ValueError(f"columns given twice: {doubled}")
    return frame.rename(columns=keys)


def _numeric_cells(frame, names, titles):
    """Every cell of the oxide, T and P columns as a float (NaN when empty); log fO2 a float or a text."""
    frame = frame.copy()
    for key in frame.columns:
        read = flag if key == H2O_SATURATED else number if key in NUMERIC_KEYS else number_or_text
        values = [_read_cell(read, value, row, name, titles[key])
                  for row, (name, value) in enumerate(zip(names, frame[key]), start=1)]
        values = [float("nan") if v is None else v for v in values]
        frame[key] = pd.Series(values, index=frame.index, dtype=float if key in NUMERIC_KEYS else object)
    return frame


def _read_cell(read, value, row, name, title):
    try:
        return read(value)
    except CellError as exc:
        raise ValueError(f"row {row} (sample {name!r}), column {title!r}: {exc}") from None


def _one_total_iron(frame):
    if TOTAL_FE2O3 in frame.columns:
        if TOTAL_FEO in frame.columns:
            raise ValueError("total iron is given twice, as FeOt and as Fe2O3t; give one of them")
        frame = frame.rename(columns={TOTAL_FE2O3: TOTAL_FEO})
        frame[TOTAL_FEO] = frame[TOTAL_FEO] * FEO_PER_FE2O3
    parts = [k for k in ("FeO", "Fe2O3") if k in frame.columns]
    if TOTAL_FEO in frame.columns and parts:
        raise ValueError(
            f"total iron (FeOt) is given beside {' and '.join(parts)}; give either the total iron "
            "or FeO and Fe2O3 (columns left empty are ignored)"
        )
    return frame


def _pressure_in_kbar(frame):
    if P_BAR not in frame.columns:
        return frame
    if P_KBAR in frame.columns:
        raise ValueError(f"pressure is given twice, as {P_KBAR} and as {P_BAR}")
    frame = frame.rename(columns={P_BAR: P_KBAR})
    frame[P_KBAR] = frame[P_KBAR] / BAR_PER_KBAR
    return frame


def _checked_names(names):
    checked = []
    for name in names:
        text = "" if name is None or (isinstance(name, float) and pd.isna(name)) else str(name).strip()
        if not text:
            raise ValueError("a sample has no name")
        if any(_is_control(ch) for ch in text):
            raise ValueError(f"sample name {text!r} holds a control character (a TAB, a line break, ESC, NUL, ...)")
        if len(text.encode("utf-8")) > SAMPLE_NAME_MAX_BYTES:
            raise ValueError(f"sample name {text!r} is longer than {SAMPLE_NAME_MAX_BYTES} bytes (UTF-8)")
        checked.append(text)
    doubled = sorted({n for n in checked if checked.count(n) > 1})
    if doubled:
        raise ValueError(f"sample names given more than once: {doubled}")
    return checked


def _is_control(character):
    """C0 control characters and DEL: the program writes them as _ in its tables."""
    return ord(character) < 0x20 or ord(character) == 0x7F


def _condition_columns(samples, buffer, buffer_shift, pressure_kbar):
    conditions = pd.DataFrame(index=samples.index)
    if T_C in samples.columns:
        if samples[T_C].isna().any():
            missing = list(samples.index[samples[T_C].isna()])
            raise ValueError(f"{T_C} is given for some samples but not for {missing}: give it for all or none")
        conditions[T_C] = samples[T_C]
    if P_KBAR in samples.columns:
        conditions[P_KBAR] = _filled(samples[P_KBAR], pressure_kbar, P_KBAR, "pressure_kbar")
    if LOG_FO2 in samples.columns:
        text = None if buffer is None else f"{buffer}{float(buffer_shift or 0.0):+g}"
        conditions[LOG_FO2] = _filled(samples[LOG_FO2], text, LOG_FO2, "buffer")
    if H2O_SATURATED in samples.columns:  # an empty cell leaves the run's H2O_SATURATED setting
        conditions[H2O_SATURATED] = [("" if pd.isna(v) else "1" if v else "0") for v in samples[H2O_SATURATED]]
    for key in OLIVINE_KEYS:  # an empty cell: the run's setting, or a row the program skips
        if key in samples.columns:
            conditions[key] = ["" if pd.isna(v) else f"{float(v):.6f}" for v in samples[key]]
    return conditions


def _filled(column, default, key, argument):
    missing = column.isna()
    if missing.any() and default is None:
        raise ValueError(f"{key} is missing for {list(column.index[missing])} and no {argument} is given")
    return column.where(~missing, default)


def _cell(value):
    if isinstance(value, str):
        if any(ch in value for ch in "\t\r\n"):
            raise ValueError(f"cell {value!r} holds a TAB or a line break")
        return value
    return f"{float(value):.6f}"
