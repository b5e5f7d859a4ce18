"""Crystallization paths of two basalts run by the real program: what must hold
physically, and how absent phases and real zeros come out."""

import numpy as np
import pandas as pd
import pytest

import torvelix
from helpers import MAX_FRACTION, MINERAL_CODES, PRINTED_2_DECIMALS, STEP, by_sample, oxide_columns

#: Oxide sums of 15 cells printed with four decimals.
SUM_TOLERANCE_WT = 0.01
#: End-members are printed with two decimals.
END_MEMBER_SUM_TOLERANCE = 0.1


@pytest.fixture(scope="module", params=["fractional", "equilibrium"])
def path(request, fractional_path, equilibrium_path):
    return {"fractional": fractional_path, "equilibrium": equilibrium_path}[request.param]


def test_one_path_per_sample_with_numeric_columns(path, basalts):
    assert list(by_sample(path)) == list(basalts["SAMPLE"])
    assert path.attrs["status"] == 0 and path.attrs["route"] == "cryst"
    text_columns = [c for c in path.columns if not pd.api.types.is_numeric_dtype(path[c])]
    assert text_columns == ["sample"]
    assert path["Ol_present"].dtype == bool


def test_melt_and_mineral_compositions_sum_to_100(path):
    melt = path[oxide_columns(path, "melt")].sum(axis=1)
    assert np.allclose(melt, 100.0, atol=SUM_TOLERANCE_WT)
    for code in MINERAL_CODES:
        shown = path[oxide_columns(path, code)].dropna()
        assert np.allclose(shown.sum(axis=1), 100.0, atol=SUM_TOLERANCE_WT), code
    olivine = path.loc[path["Ol_present"], ["Ol_Fo", "Ol_Fa", "Ol_Mn", "Ol_Ca", "Ol_Ni"]].sum(axis=1)
    assert len(olivine) and np.allclose(olivine, 100.0, atol=END_MEMBER_SUM_TOLERANCE)


def test_temperature_falls_as_crystals_grow_to_the_end_fraction(path):
    for name, rows in by_sample(path).items():
        assert rows["cryst_mol_pct"].iloc[0] == 0.0
        assert (rows["cryst_mol_pct"].diff().dropna() > 0).all(), name
        assert (rows["T_C"].diff().dropna() <= PRINTED_2_DECIMALS).all(), name
        end = rows["cryst_mol_pct"].iloc[-1]
        # The last step may go one step past the end fraction.
        assert 100 * MAX_FRACTION - PRINTED_2_DECIMALS <= end <= 100 * (MAX_FRACTION + STEP) + PRINTED_2_DECIMALS
        assert np.allclose(rows["melt_wt_pct"] + rows["cryst_wt_pct"], 100.0, atol=2 * PRINTED_2_DECIMALS)


def test_minerals_get_poorer_in_high_temperature_end_members(path):
    for name, rows in by_sample(path).items():
        for code, column in (("Ol", "Ol_Mg_number"), ("Pl", "Pl_An")):
            along = rows.loc[rows[f"{code}_present"], column]
            assert len(along) > 3 and (along.diff().dropna() <= PRINTED_2_DECIMALS).all(), (name, column)


def test_olivine_melt_iron_magnesium_exchange(path):
    """KD = (Fe/Mg)olivine / (Fe/Mg)melt is about 0.30 in basalts (Roeder & Emslie 1970)."""
    olivine = path[path["Ol_present"]]
    fe_mg_olivine = (100 - olivine["Ol_Mg_number"]) / olivine["Ol_Mg_number"]
    fe_mg_melt = (100 - olivine["melt_Mg_number"]) / olivine["melt_Mg_number"]
    assert (fe_mg_olivine / fe_mg_melt).between(0.25, 0.38).all()


def test_the_first_row_keeps_the_given_iron(path, basalts):
    """Splitting iron between FeO and Fe2O3 and normalizing keep total iron per MgO."""
    first = path.groupby("sample", sort=False).first()
    for _, given in basalts.iterrows():
        total_iron = given["FeO"] + torvelix.oxides.FEO_PER_FE2O3 * given["Fe2O3"]
        row = first.loc[given["SAMPLE"]]
        assert row["melt_FeOt_wt"] / row["melt_MgO_wt"] == pytest.approx(total_iron / given["MgO"], rel=2e-4)


def test_path_starts_at_the_liquidus_of_the_temperature_route(path, saturation):
    first = path.groupby("sample", sort=False).first()
    liquidus = saturation.set_index("sample")
    assert np.allclose(first["T_C"], liquidus.loc[first.index, "liquidus_C"], atol=PRINTED_2_DECIMALS)
    for name, row in first.iterrows():
        assert row[f"{liquidus.at[name, 'liquidus_phase']}_present"], name


def test_fractional_crystals_leave_the_system_equilibrium_crystals_stay(fractional_path, equilibrium_path):
    kept = equilibrium_path["crystals_wt_pct"]
    assert np.allclose(kept, equilibrium_path["cryst_wt_pct"], atol=0.05)
    # Fractional: only the crystals of the last step are in the system.
    assert fractional_path["crystals_wt_pct"].max() < 1.5 * 100 * STEP
    assert fractional_path["cryst_wt_pct"].max() > 100 * MAX_FRACTION - 2


def test_fractional_liquid_evolves_further_than_equilibrium(fractional_path, equilibrium_path):
    columns = ["sample", "cryst_mol_pct", "T_C", "melt_Mg_number"]
    both = fractional_path[columns].merge(equilibrium_path[columns], on=["sample", "cryst_mol_pct"],
                                          suffixes=("_fr", "_eq"))
    last = both.groupby("sample").last()
    assert len(last) == 2 and (last["cryst_mol_pct"] >= 100 * MAX_FRACTION).all()
    assert (last["melt_Mg_number_fr"] < last["melt_Mg_number_eq"]).all()
    assert (last["T_C_fr"] < last["T_C_eq"]).all()


def test_absent_minerals_are_nan_and_real_zeros_stay(path):
    for code in MINERAL_CODES:
        absent = ~path[f"{code}_present"]
        composition = oxide_columns(path, code) + [c for c in path.columns if c.startswith(f"{code}_") and
                                                   c.endswith("_rel")]
        assert path.loc[absent, composition].isna().all().all(), code
        assert (path.loc[absent, [f"{code}_wt_pct", f"{code}_prop_pct"]] == 0).all().all(), code
    olivine = path[path["Ol_present"]]
    assert len(olivine) and (olivine[["Ol_TiO2_wt", "Ol_Na2O_wt"]] == 0).all().all()
    assert (path["melt_S_wt"] == 0).all() and (path["melt_SCSS_wt"] > 0).all()
    # No sulfide: its temperature placeholder, its composition and the ratios are NaN.
    sulfide = ["Sf_T_C", "Sf_dT_K", "Sf_Fe_wt", "Sf_FeS", "Sf_Ni_NiFe_molar", "KD_FeNi_Ol_Sf",
               "silicate_sulfide_ratio"]
    assert path[sulfide].isna().all().all()
    assert path[[f"{c}_T_C" for c in MINERAL_CODES]].notna().all().all()


def test_sulfide_saturated_start(program):
    melt = {"SiO2": 47.96, "TiO2": 0.96, "Al2O3": 15.50, "FeOt": 10.17, "MnO": 0.175, "MgO": 9.70,
            "CaO": 13.30, "Na2O": 1.82, "K2O": 0.03, "P2O5": 0.021, "S": 0.2, "NiO": 0.03}
    rows = torvelix.run({"S-rich": melt}, pressure_kbar=1, step=STEP, max_fraction=0.1,
                        settings={"SF_SATURATED": True}, program=program)
    # The start is saturated. Later the sulfide may dissolve: olivine + plagioclase raise the melt's FeO
    # and with it the SCSS, and a just-saturated start holds a few ppm of sulfide. Where it is present,
    # the sulfide and the melt obey the rules of saturation.
    assert rows["Sf_present"].iloc[0]
    sat = rows[rows["Sf_present"]]
    assert np.allclose(sat[["Sf_Fe_wt", "Sf_Ni_wt", "Sf_S_wt"]].sum(axis=1), 100.0, atol=SUM_TOLERANCE_WT)
    assert np.allclose(sat[["Sf_FeS", "Sf_NiS"]].sum(axis=1), 100.0, atol=END_MEMBER_SUM_TOLERANCE)
    # A melt saturated in sulfide holds the sulfur of its SCSS.
    assert np.allclose(sat["melt_S_wt"], sat["melt_SCSS_wt"], atol=0.001)
    assert sat["Sf_Ni_NiFe_molar"].between(0, 1).all()
    later = sat.iloc[1:]
    assert (later["silicate_sulfide_ratio"] > 0).all() and (later["KD_FeNi_Ol_Sf"] > 0).all()
    # The first row shows the sulfide alone: the liquidus mineral has no composition there.
    for code in MINERAL_CODES:
        shown = rows[oxide_columns(rows, code)].dropna()
        assert np.allclose(shown.sum(axis=1), 100.0, atol=SUM_TOLERANCE_WT), code


def test_total_iron_spellings_give_the_same_path(morb, program):
    feo = morb["FeO"]
    others = {k: v for k, v in morb.items() if k != "FeO"}
    spellings = [{**morb}, {**others, "FeOt": feo}, {**others, "FeO*": feo}, {**others, "feot": feo},
                 {**others, "Fe2O3t": feo / torvelix.oxides.FEO_PER_FE2O3}]
    runs = [torvelix.run({"MORB": c}, pressure_kbar=1, step=STEP, max_fraction=0.1, program=program)
            for c in spellings]
    numeric = runs[0].select_dtypes("number").columns
    for other in runs[1:]:
        assert np.allclose(runs[0][numeric], other[numeric], atol=2e-4, equal_nan=True)


def test_a_left_out_mineral_never_crystallizes(basalts, program):
    rows = torvelix.run(basalts, pressure_kbar=1, step=STEP, max_fraction=0.1, settings={"OL": False},
                        program=program)
    assert not rows["Ol_present"].any() and rows["Ol_T_C"].isna().all()
    assert rows["Pl_present"].any()


def test_a_pressure_column_overrides_the_run_pressure(morb, program):
    samples = pd.DataFrame([{**morb, "P_kbar": 4.0}, {**morb, "P_kbar": None}], index=["deep", "run P"])
    rows = torvelix.saturation_temperatures(samples, pressure_kbar=2.0, program=program)
    assert dict(zip(rows["sample"], rows["P_kbar"])) == {"deep": 4.0, "run P": 2.0}
