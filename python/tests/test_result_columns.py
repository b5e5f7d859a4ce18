"""The sulfide and buffer-distance columns of read_results on a real run: each
value recomputed from other columns of its own row with its formula, so a
column read under another column's name cannot pass."""

import numpy as np
import pytest

import torvelix

#: Standard atomic weights, g/mol: IUPAC 2007 (Wieser and Berglund 2009,
#: Pure Appl. Chem. 81, 2131-2156).
ATOMIC_FE, ATOMIC_NI, ATOMIC_S = 55.845, 58.6934, 32.065

#: log10 fO2 = A/T + B + C (P - 1)/T, T in K, P in bar. NNO: Huebner (1971), in
#: Ulmer (ed.) Research Techniques for High Pressure and High Temperature,
#: 123-177; IW: Myers and Eugster (1983), Contrib. Mineral. Petrol. 82, 75-90;
#: the pressure terms as tabulated by Frost (1991), Rev. Mineral. 25, table 1.
BUFFERS = {"dNNO": (-24930.0, 9.36, 0.046), "dIW": (-26834.7, 6.471, 0.055)}

#: log fO2 and the distances are printed with two decimals, T with two.
DISTANCE_TOLERANCE = 0.0105
#: The sulfide's element wt% are printed with four decimals.
SULFIDE_WT_TOLERANCE = 1e-4


def buffer_log_fo2(name, T_C, P_kbar):
    A, B, C = BUFFERS[name]
    T_K = T_C + 273.15
    return A / T_K + B + C * (1000.0 * P_kbar - 1.0) / T_K


@pytest.fixture(scope="module")
def sulfide_path(program, tmp_path_factory):
    """A nickel-bearing basalt saturated in sulfide from its liquidus, on NNO - 1, at 2.5 kbar, its
    crystals and sulfide kept with the melt; read back from its working directory."""
    melt = {"SiO2": 47.96, "TiO2": 0.96, "Al2O3": 15.50, "FeOt": 10.17, "MnO": 0.175, "MgO": 9.70,
            "CaO": 13.30, "Na2O": 1.82, "K2O": 0.03, "P2O5": 0.021, "S": 0.25, "NiO": 0.05}
    workdir = tmp_path_factory.mktemp("sulfide")
    torvelix.run({"S-rich": melt}, pressure_kbar=2.5, buffer="NNO", buffer_shift=-1, step=0.02, max_fraction=0.1,
                 fractional=False, workdir=workdir, program=program, check=True)
    return torvelix.read_results(workdir)


@pytest.mark.parametrize("column", sorted(BUFFERS))
def test_buffer_distances_are_log_fo2_less_the_buffer(sulfide_path, column):
    rows = sulfide_path
    expected = rows["log_fO2"] - buffer_log_fo2(column, rows["T_C"], rows["P_kbar"])
    assert np.allclose(rows[column], expected, atol=DISTANCE_TOLERANCE, rtol=0)
    # on NNO - 1 at magmatic temperatures the melt lies below NNO and above IW
    assert np.allclose(rows["dNNO"], -1.0, atol=DISTANCE_TOLERANCE, rtol=0)


def test_sulfide_element_columns_are_those_of_its_ni_fe_ratio(sulfide_path):
    sat = sulfide_path[sulfide_path["Sf_present"]]
    assert len(sat) == len(sulfide_path) >= 5
    ni = sat["Sf_Ni_NiFe_molar"]
    assert (ni > 0.01).all() and (ni < 0.5).all()
    # (Fe,Ni)S: one S per metal atom
    total = (1 - ni) * ATOMIC_FE + ni * ATOMIC_NI + ATOMIC_S
    for column, mass in (("Sf_Fe_wt", (1 - ni) * ATOMIC_FE), ("Sf_Ni_wt", ni * ATOMIC_NI), ("Sf_S_wt", ATOMIC_S)):
        assert np.allclose(sat[column], 100 * mass / total, atol=SULFIDE_WT_TOLERANCE, rtol=0), column
    assert np.allclose(sat["Sf_Ni_NiFe_mass"], ni * ATOMIC_NI / (ni * ATOMIC_NI + (1 - ni) * ATOMIC_FE),
                       atol=1e-8, rtol=0)
    # mol% of the end-members
    assert np.allclose(sat["Sf_FeS"], 100 * (1 - ni), atol=0.0051, rtol=0)
    assert np.allclose(sat["Sf_NiS"], 100 * ni, atol=0.0051, rtol=0)
