"""The olivine routes through the package: melt inclusions corrected to their
host (pec) and primary melts (primary), run by the real program. A basalt
crystallizes olivine fractionally with run(), and its derivative melt goes
back to it; the tables read back name their columns as the package does."""

import warnings

import numpy as np
import pytest

import torvelix
from torvelix.oxides import OXIDES
from torvelix.plotting.pec import equilibrium_feot

#: Olivine alone, so that the path is the one the olivine routes retrace.
OLIVINE_ONLY = {code: False for code in ("PL", "AG", "PG", "OP", "IL", "MT")}
#: The round trip's bounds: the parent within 0.05 wt% per oxide, the olivine within 0.2 wt%.
OXIDE_TOL_WT = 0.05
OLIVINE_TOL_WT = 0.2
#: Single-cation moles of FeO exchanged for MgO per 100 g of the derivative (Fe loss).
FE_LOSS_MOL = 0.02
MOLAR_FEO, MOLAR_MGO = 71.8444, 40.3044


@pytest.fixture(scope="module")
def olivine_path(morb, program):
    """About 10 % olivine crystallized from the mean MORB, in small steps."""
    return torvelix.run(morb, pressure_kbar=1, step=0.002, max_fraction=0.1, settings=OLIVINE_ONLY, program=program)


def melt(row):
    return {oxide: row[f"melt_{oxide}_wt"] for oxide in OXIDES}


def host_fo(row):
    mg, fe = row["Ol_MgO_wt"] / MOLAR_MGO, row["Ol_FeO_wt"] / MOLAR_FEO
    return 100 * mg / (mg + fe)


@pytest.mark.parametrize("fe_loss", [False, True])
def test_pec_gives_the_parent_back(olivine_path, program, fe_loss):
    parent, derivative = olivine_path.iloc[0], olivine_path.iloc[-1]
    inclusion = melt(derivative)
    exchange_g = 0.0
    if fe_loss:
        inclusion["FeO"] -= FE_LOSS_MOL * MOLAR_FEO
        inclusion["MgO"] += FE_LOSS_MOL * MOLAR_MGO
        exchange_g = FE_LOSS_MOL * (MOLAR_FEO - MOLAR_MGO)
    inclusion["Fo_host"] = host_fo(parent)
    feot = parent["melt_FeOt_wt"] if fe_loss else None
    back = torvelix.pec({"MI-1": inclusion}, pressure_kbar=1, feot_initial=feot, settings=OLIVINE_ONLY,
                        program=program)
    assert back.attrs["route"] == "pec" and back.attrs["status"] == 0
    row = back.iloc[0]
    for oxide in OXIDES:
        assert row[f"melt_{oxide}_wt"] == pytest.approx(parent[f"melt_{oxide}_wt"], abs=OXIDE_TOL_WT), oxide
    crystallized = derivative["cryst_wt_pct"]
    expected = 100 * crystallized * 100 / ((100 - crystallized) * (100 - exchange_g))
    assert row["Ol_added_wt_pct"] == pytest.approx(expected, abs=OLIVINE_TOL_WT)
    assert row["Ol_Mg_number"] == pytest.approx(row["Fo_host"], abs=0.01)
    assert row["T_C"] == pytest.approx(parent["T_C"], abs=1.0), "the entrapment temperature is the parent's liquidus"
    assert row["melt_FeOt_wt"] - row["melt_FeOt_analysed_wt"] == pytest.approx(row["melt_FeOt_correction_wt"], abs=2e-4)
    if fe_loss:
        assert row["melt_FeOt_wt"] == pytest.approx(feot, abs=0.005), "the trapped melt's FeOt restored"


def test_primary_reaches_its_target_per_sample_and_by_default(morb, program):
    samples = {"default": dict(morb), "own": {**morb, "Fo_target": 88.0}}
    rows = torvelix.primary(samples, target_fo=90, pressure_kbar=1, settings=OLIVINE_ONLY, program=program)
    assert rows.attrs["route"] == "primary"
    assert list(rows["sample"]) == ["default", "own"]
    assert np.allclose(rows["Ol_Mg_number"], [90.0, 88.0], atol=0.01)
    assert np.allclose(rows["Fo_target"], [90.0, 88.0])
    assert (rows["Ol_added_wt_pct"] > 0).all() and rows["Ol_added_wt_pct"].iloc[0] > rows["Ol_added_wt_pct"].iloc[1]
    assert rows["Ol_NiO_wt"].isna().all(), "no NiO in the melt, none in its olivine"
    assert np.allclose(rows[[f"melt_{o}_wt" for o in OXIDES]].sum(axis=1), 100.0, atol=0.01)


def test_rows_that_cannot_be_corrected_warn_and_the_others_are_kept(morb, program):
    samples = {"good": {**morb, "Fo_host": 87.0}, "no-host": dict(morb), "host-99": {**morb, "Fo_host": 99.0}}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rows = torvelix.pec(samples, pressure_kbar=1, program=program)
    assert list(rows["sample"]) == ["good"] and rows.attrs["status"] == 1
    messages = " ".join(str(w.message) for w in caught if issubclass(w.category, torvelix.RunWarning))
    assert "'no-host'" in messages and "no Fo(host)" in messages
    assert "'host-99'" in messages and "Fo(host) 99 is outside 60 to 95" in messages
    with pytest.raises(TypeError, match="no step"):
        torvelix.pec(samples, step=0.01, program=program)


def test_read_results_knows_the_olivine_routes(morb, program, tmp_path):
    torvelix.primary(morb, pressure_kbar=1, workdir=tmp_path, program=program)
    rows = torvelix.read_results(tmp_path)
    assert rows.attrs["route"] == "primary"
    assert {"Ol_added_wt_pct", "melt_MgO_wt", "melt_FeOt_wt", "KD_FeMg_Ol_melt", "steps"} <= set(rows.columns)
    assert rows["steps"].dtype == np.int64


def test_the_correction_plot(olivine_path, program, tmp_path):
    parent, derivative = olivine_path.iloc[0], olivine_path.iloc[-1]
    samples = {"MI-1": {**melt(derivative), "Fo_host": host_fo(parent)},
               "MI-2": {**melt(olivine_path.iloc[len(olivine_path) // 2]), "Fo_host": host_fo(parent) - 1.0}}
    rows = torvelix.pec(samples, pressure_kbar=1, settings=OLIVINE_ONLY, program=program)
    # the line of the host's equilibrium melts passes through each corrected melt
    on_line = equilibrium_feot(rows["melt_MgO_wt"], rows["Fo_host"], rows["KD_FeMg_Ol_melt"], rows["melt_Fe2_Fe_total"])
    assert np.allclose(on_line, rows["melt_FeOt_wt"], atol=0.01)
    figure = torvelix.plot_pec(rows)
    axes = [ax for ax in figure.axes if ax.get_visible()]
    assert len(axes) == 1 and (axes[0].get_xlabel(), axes[0].get_ylabel()) == ("MgO (wt%)", "FeOt (wt%)")
    texts = {t.get_text() for legend in figure.legends for t in legend.get_texts()}
    assert {"MI-1", "MI-2", "as analysed", "corrected", "olivine control", "in equilibrium with the host"} <= texts
    figure.savefig(tmp_path / "pec.png")
    assert (tmp_path / "pec.png").stat().st_size > 0
    with pytest.raises(ValueError, match="olivine routes"):
        torvelix.plot_pec(olivine_path)
