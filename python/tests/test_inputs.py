"""Compositions and run options as users write them, checked before the program runs."""

import math
import re

import numpy as np
import pandas as pd
import pytest

import torvelix
from torvelix.compositions import column_key, composition_table, normalize_compositions
from torvelix.oxides import FEO_PER_FE2O3
from torvelix.settings import config_text

BASALT = {"SiO2": 50.0, "TiO2": 1.5, "Al2O3": 15.0, "FeOt": 10.0, "MgO": 8.0, "CaO": 11.0, "Na2O": 2.5}


def table_rows(text):
    titles, *rows = [line.split("\t") for line in text.splitlines()]
    return [dict(zip(titles, row)) for row in rows]


def config_lines(**options):
    defaults = dict(route="cryst", n_samples=1, buffer="QFM", buffer_shift=0, step=0.01, max_fraction=0.5,
                    fractional=True, fe_model=None, pressure_kbar=1)
    text = config_text(**{**defaults, **options})
    return dict(line.split("\t", 1) for line in text.splitlines())


@pytest.mark.parametrize("title, key", [
    ("SiO2", "SiO2"), ("sio2", "SiO2"), ("SIO2", "SiO2"), ("SiO2 (wt%)", "SiO2"), ("MgO_wt", "MgO"),
    ("FeOt", "FeOt"), ("FeO*", "FeOt"), ("FeOT", "FeOt"), ("feo_tot", "FeOt"), ("Fe2O3t", "Fe2O3t"),
    ("T(C)", "T_C"), ("T_C", "T_C"), ("P(kb)", "P_kbar"), ("P,kbar", "P_kbar"), ("P(b)", "P_bar"),
    ("logfO2", "logfO2"), ("log_fO2", "logfO2"),
    ("Mg#", None), ("LOI", None), ("Total", None), ("Fe", None),
])
def test_column_spellings(title, key):
    assert column_key(title) == key


def test_unknown_columns_are_refused_by_name():
    frame = pd.DataFrame([{**BASALT, "LOI": 0.3, "Mg#": 60}])
    with pytest.raises(ValueError) as excinfo:
        normalize_compositions(frame)
    assert "LOI" in str(excinfo.value) and "Mg#" in str(excinfo.value)


@pytest.mark.parametrize("composition, fault", [
    ({**BASALT, "FeO": 8.0}, "total iron"),
    ({**BASALT, "Fe2O3t": 11.0}, "twice"),
    ({**BASALT, "SiO2": "fifty"}, "not a number"),
    ({**BASALT, "sio2": 50.0}, "twice"),
    ({**BASALT, "P_kbar": 1, "P_bar": 1000}, "twice"),
    ({"T_C": 1200.0}, "no oxide"),
])
def test_contradictions_are_refused(composition, fault):
    with pytest.raises(ValueError, match=fault):
        normalize_compositions(composition)


@pytest.mark.parametrize("names, fault", [
    (["a", "a"], "more than once"),
    (["a", "x" * 65], "longer than 64"),
    (["a", "ä" * 33], "longer than 64"),
    (["a", "b\tc"], "TAB"),
    (["a", " "], "no name"),
])
def test_unusable_sample_names_are_refused(names, fault):
    frame = pd.DataFrame([BASALT, BASALT], index=names)
    with pytest.raises(ValueError, match=fault):
        normalize_compositions(frame)


def test_sample_names_from_column_index_or_mapping():
    from_column = normalize_compositions(pd.DataFrame([{**BASALT, "Sample": "A"}, {**BASALT, "Sample": "B"}]))
    from_index = normalize_compositions(pd.DataFrame([BASALT, BASALT], index=["A", "B"]))
    from_mapping = normalize_compositions({"A": BASALT, "B": BASALT})
    for frame in (from_column, from_index, from_mapping):
        assert list(frame.index) == ["A", "B"]
        assert list(frame.columns) == list(BASALT)
    assert list(normalize_compositions(BASALT).index) == ["sample"]
    with pytest.raises(ValueError):
        normalize_compositions({"A": BASALT, "SiO2": 50.0})


def test_empty_columns_are_ignored_so_total_iron_may_stand_beside_them():
    """As in data/lld: FeOt given, FeO and Fe2O3 left null."""
    samples = normalize_compositions({"A": {**BASALT, "FeO": None, "Fe2O3": None}})
    assert "FeO" not in samples.columns and samples.loc["A", "FeOt"] == 10.0


def test_total_iron_as_fe2o3_is_written_as_feo():
    ferric = {k: v for k, v in BASALT.items() if k != "FeOt"}
    rows = table_rows(composition_table(normalize_compositions({**ferric, "Fe2O3t": 10.0})))
    assert math.isclose(float(rows[0]["FeOt"]), 10.0 * FEO_PER_FE2O3, abs_tol=1e-6)
    assert "Fe2O3" not in rows[0]


def test_missing_conditions_take_the_run_settings():
    samples = normalize_compositions({
        "A": {**BASALT, "P_kbar": 3.0, "logfO2": "NNO-1"},
        "B": {**BASALT, "P_kbar": None, "logfO2": None},
    })
    a, b = table_rows(composition_table(samples, buffer="QFM", buffer_shift=0.5, pressure_kbar=1.0))
    assert (float(a["P(kb)"]), a["logfO2"]) == (3.0, "NNO-1")
    assert (float(b["P(kb)"]), b["logfO2"]) == (1.0, "QFM+0.5")
    with pytest.raises(ValueError, match="pressure_kbar"):
        composition_table(samples, buffer="QFM")


def test_pressure_in_bar_is_written_in_kbar():
    rows = table_rows(composition_table(normalize_compositions({**BASALT, "P_bar": 2500})))
    assert float(rows[0]["P(kb)"]) == 2.5


def test_temperature_for_some_samples_only_is_refused():
    """The program reads an empty T(C) cell as an error and 0 as 0 degC: no way to say 'none'."""
    samples = normalize_compositions({"A": {**BASALT, "T_C": 1200}, "B": {**BASALT, "T_C": None}})
    with pytest.raises(ValueError, match="T_C"):
        composition_table(samples)


@pytest.mark.parametrize("fractional, share", [(True, "1"), (False, "0"), (0.25, "0.25")])
def test_fractionation_share_of_every_phase(fractional, share):
    lines = config_lines(fractional=fractional)
    for code in ("OL", "PL", "AG", "PG", "OP", "IL", "MT", "SF"):
        assert lines[f"{code}_FRACT"] == share


def test_none_leaves_keys_to_the_program():
    lines = config_lines(fractional=None, fe_model=None, pressure_kbar=None, buffer=None, buffer_shift=None)
    assert not any(key.endswith("_FRACT") for key in lines)
    assert not {"Fe_MODEL", "P,kbar", "BUF_TITLE", "BUF_SHIFT"} & set(lines)
    assert lines["ROUTE"] == "CRYST" and lines["Fi_STEP"] == "0.01"


def test_small_steps_are_written_without_exponent():
    assert config_lines(step=1e-5)["Fi_STEP"] == "0.00001"


@pytest.mark.parametrize("options", [
    {"route": "melts"}, {"fractional": 1.5}, {"step": 0.05}, {"step": 0.0}, {"max_fraction": 0.0},
    {"max_fraction": 1.2}, {"settings": {"Fi_STEP": 0.01}}, {"settings": {"OL": "T\tF"}},
])
def test_bad_options_are_refused(options):
    with pytest.raises(ValueError):
        config_lines(**options)


def test_further_settings():
    lines = config_lines(settings={"OL": False, "PL_SHIFT": -5, "SF_SATURATED": True, "T,C": 1200})
    assert (lines["OL"], lines["PL_SHIFT"], lines["SF_SATURATED"], lines["T,C"]) == ("F", "-5", "", "1200")
    assert "SF_SATURATED" not in config_lines(settings={"SF_SATURATED": False})


#: Cells no column of numbers may hold; the log fO2 column reads any other text as a buffer's name.
NOT_FINITE = [("inf", "not"), ("-Infinity", "not"), ("nan", "not"), ("1e999", "not a finite number"),
              (float("inf"), "not a finite number"), (float("-inf"), "not a finite number"), (True, "not a number")]
NOT_A_NUMBER = [("7-8", "not a number"),          # a range
                ("2024-03-01", "not a number"),   # a date
                ("8 wt%", "not a number"),        # a unit ending
                ("8,5", "not a number"),          # a decimal comma
                ("1_000", "not a number"),        # Python reads it, no petrologist writes it
                ("0x10", "not a number")]


@pytest.mark.parametrize("title, cell, fault", [
    *[(title, cell, fault) for title in ("K2O (wt%)", "T(C)", "P_kbar", "P_bar", "Fe2O3t")
      for cell, fault in NOT_FINITE + NOT_A_NUMBER],
    *[("logfO2", cell, fault) for cell, fault in NOT_FINITE],
])
def test_a_cell_that_is_no_finite_number_is_refused_naming_row_and_column(title, cell, fault):
    melt = {k: v for k, v in BASALT.items() if not (title == "Fe2O3t" and k == "FeOt")}
    frame = pd.DataFrame([{**melt, title: 1.0}, {**melt, title: 1.0}, {**melt, title: cell}], index=["A", "B", "C"])
    with pytest.raises(ValueError, match=rf"^row 3 \(sample 'C'\), column '{re.escape(title)}': .*{fault}"):
        normalize_compositions(frame)


@pytest.mark.parametrize("cell, read", [
    (" 7.5 ", 7.5), ("+7.5", 7.5), (".5", 0.5), ("7.", 7.0), ("75e-1", 7.5), (7, 7.0), (np.float32(7.5), 7.5),
])
def test_numbers_as_users_write_them_are_read(cell, read):
    assert normalize_compositions({**BASALT, "MgO": cell}).loc["sample", "MgO"] == read


@pytest.mark.parametrize("cell", [None, float("nan"), "", "  "])
def test_an_empty_oxide_cell_is_no_oxide(cell):
    samples = normalize_compositions(pd.DataFrame([BASALT, {**BASALT, "MgO": cell}], index=["A", "B"]))
    rows = table_rows(composition_table(samples))
    assert float(rows[1]["MgO"]) == 0.0 and float(rows[0]["MgO"]) == 8.0


@pytest.mark.parametrize("cell, written", [("QFM+1", "QFM+1"), (" NNO-0.5 ", "NNO-0.5"), ("-8.5", "-8.500000"),
                                           (-8.5, "-8.500000")])
def test_a_log_fo2_cell_is_a_number_or_a_buffer(cell, written):
    rows = table_rows(composition_table(normalize_compositions({**BASALT, "logfO2": cell})))
    assert rows[0]["logfO2"] == written


@pytest.mark.parametrize("name", ["a\x1b[31mred", "a\x00b", "a\x7fb", "a\rb"])
def test_a_sample_name_with_a_control_character_is_refused(name):
    with pytest.raises(ValueError, match="control character"):
        normalize_compositions({name: BASALT})


def test_a_bad_cell_is_refused_before_anything_runs(tmp_path):
    workdir = tmp_path / "run"
    with pytest.raises(ValueError, match="row 1 .*column 'SiO2'"):
        torvelix.run({"A": {**BASALT, "SiO2": "inf"}}, workdir=workdir, program=tmp_path / "no-such-program")
    assert not workdir.exists()
