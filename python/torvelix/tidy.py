"""From the program's result table (text cells) to a tidy DataFrame: the
package's column names, numeric dtypes, and NaN where a cell stands for
something that is not there."""

import numpy as np
import pandas as pd

from . import columns as C
from .oxides import total_feo_wt
from .phases import MELT_CODE, MINERALS, OLIVINE, SULFIDE

#: Saturation temperatures the program writes for a mineral it has no
#: thermometer for (500 K: always the sulfide liquid, whose saturation is its
#: SCSS) and for a mineral left out of the run (0 degC), printed to 0.01 degC.
PLACEHOLDER_SATURATION_T_C = (500.0 - 273.15, 0.0)
PRINTED_T_TOLERANCE_C = 0.006
PERCENT = 100.0

CRYST = "cryst"
THERM = "therm"
PEC = "pec"
PRIMARY = "primary"


def tidy(raw):
    """The tidy frame of a raw result table (all cells text, titles as written)."""
    described = [(title, C.describe(title)) for title in raw.columns]
    kept = [(title, col) for title, col in described if col.kind != C.DROP]
    frame = pd.DataFrame({col.name: _converted(raw[title], col) for title, col in kept}, index=raw.index)
    kinds = {col.name: col for _, col in kept}
    route = _route(frame)
    _blank_placeholder_temperatures(frame, kinds)
    blank = _blank_absent_compositions(frame, kinds, route)
    _blank_sulfide_ratios(frame, kinds, blank)
    _add_derived(frame, kinds, route)
    frame.attrs["route"] = route
    return frame.reset_index(drop=True)


def _route(frame):
    """The route a table comes from, by the columns only it has."""
    if "cryst_mol_pct" in frame.columns:
        return CRYST
    if "Ol_added_wt_pct" in frame.columns:
        return PEC if "Fo_host" in frame.columns else PRIMARY
    return THERM


def _converted(cells, col):
    text = cells.astype(str).str.strip()
    if col.name == "sample":
        return text
    numbers = pd.to_numeric(text, errors="coerce")  # asterisks: a value the field could not hold
    if col.kind == C.PRESENCE:
        return numbers.fillna(0) != 0
    if col.kind in (C.ID, C.ASSEMBLAGE):
        return numbers.astype("Int64") if numbers.isna().any() else numbers.astype("int64")
    if col.kind == C.MELT_MG_FRACTION:
        return numbers * PERCENT
    return numbers.astype(float) + 0.0  # -0.00 cells read as 0


def _columns_of(kinds, phase, *wanted):
    return [name for name, col in kinds.items() if col.phase == phase and col.kind in wanted]


def _blank_placeholder_temperatures(frame, kinds):
    for name, col in kinds.items():
        if col.kind != C.SATURATION_T:
            continue
        placeholder = np.zeros(len(frame), dtype=bool)
        for t_c in PLACEHOLDER_SATURATION_T_C:
            placeholder |= np.isclose(frame[name], t_c, atol=PRINTED_T_TOLERANCE_C, rtol=0.0)
        frame.loc[placeholder, _columns_of(kinds, col.phase, C.SATURATION_T, C.SATURATION_DT)] = np.nan


def _blank_absent_compositions(frame, kinds, route):
    """NaN in the composition columns of a mineral that is not in the row:
    absent, or reported with all oxides zero (the first row of a start at
    sulfide saturation shows the sulfide alone). Returns the blanked rows per
    mineral."""
    blanked = {}
    for code in MINERALS:
        composition = _columns_of(kinds, code, *C.COMPOSITION_KINDS)
        if not composition:
            continue
        oxides = _columns_of(kinds, code, C.OXIDE)
        blank = frame[oxides].sum(axis=1) == 0 if oxides else pd.Series(False, index=frame.index)
        if f"{code}_present" in frame.columns:
            blank |= ~frame[f"{code}_present"]
        frame.loc[blank, composition] = np.nan
        _blank_unset_mg_number(frame, kinds, code)
        if route == THERM:  # the temperature-only route computes no trace elements in minerals
            frame[_columns_of(kinds, code, C.TRACE)] = np.nan
        blanked[code] = blank
    return blanked


def _blank_unset_mg_number(frame, kinds, code):
    """A mineral Mg# of 0 beside MgO in that mineral was not computed."""
    magnesium = f"{code}_MgO_wt"
    for name in _columns_of(kinds, code, C.MG_NUMBER):
        if magnesium in frame.columns:
            frame.loc[(frame[name] == 0) & (frame[magnesium] > 0), name] = np.nan


def _blank_sulfide_ratios(frame, kinds, blanked):
    no_sulfide = blanked.get(SULFIDE, pd.Series(False, index=frame.index))
    no_olivine = blanked.get(OLIVINE, pd.Series(False, index=frame.index))
    for name, col in kinds.items():
        if col.kind == C.SULFIDE_RATIO:
            frame.loc[no_sulfide, name] = np.nan
        elif col.kind == C.OLIVINE_SULFIDE_KD:
            frame.loc[no_sulfide | no_olivine, name] = np.nan


def _add_derived(frame, kinds, route):
    feo, fe2o3 = C.melt_oxide("FeO"), C.melt_oxide("Fe2O3")
    total_iron = C.melt_oxide("FeOt")
    if total_iron in frame.columns and feo in frame.columns and fe2o3 in frame.columns:
        # The program's FeO*(wt%) adds FeO and Fe2O3 as they are; total iron as FeO is recomputed.
        frame[total_iron] = total_feo_wt(frame[feo], frame[fe2o3])
    if route == CRYST:
        amounts = [n for n, col in kinds.items() if col.kind == C.AMOUNT and col.phase != MELT_CODE]
        if amounts:
            _insert_after(frame, amounts[-1], "crystals_wt_pct", frame[amounts].sum(axis=1))
    elif route == THERM:
        _add_liquidus(frame, kinds)
    elif "Ol_NiO_wt" in frame.columns and C.melt_oxide("NiO") in frame.columns:
        # the olivine routes: an olivine's NiO only where the melt gives NiO
        frame.loc[frame[C.melt_oxide("NiO")] == 0, "Ol_NiO_wt"] = np.nan


def _add_liquidus(frame, kinds):
    saturation = {n: col.phase for n, col in kinds.items() if col.kind == C.SATURATION_T and col.phase in MINERALS}
    if not saturation or "T_C" not in frame.columns:
        return
    temperatures = frame[list(saturation)]
    hottest = temperatures.dropna(how="all").idxmax(axis=1).map(saturation)
    _insert_after(frame, "T_C", "liquidus_phase", hottest.reindex(frame.index))
    _insert_after(frame, "T_C", "liquidus_C", temperatures.max(axis=1))


def _insert_after(frame, after, name, values):
    frame.insert(frame.columns.get_loc(after) + 1, name, values)
