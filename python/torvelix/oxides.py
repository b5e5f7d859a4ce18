"""Oxide components of melts and minerals, and the total-iron conversions."""

#: The program's major-element components, in its order (wt%).
OXIDES = (
    "SiO2", "TiO2", "Al2O3", "Fe2O3", "FeO", "MnO", "MgO", "CaO",
    "Na2O", "K2O", "P2O5", "Cr2O3", "NiO", "S", "H2O",
)

#: Total iron given as FeO, and as Fe2O3.
TOTAL_FEO = "FeOt"
TOTAL_FE2O3 = "Fe2O3t"

MOLAR_MASS_FEO_G_MOL = 71.8444
MOLAR_MASS_FE2O3_G_MOL = 159.6882
#: wt% FeO that carries the iron of 1 wt% Fe2O3 (about 0.8998).
FEO_PER_FE2O3 = 2.0 * MOLAR_MASS_FEO_G_MOL / MOLAR_MASS_FE2O3_G_MOL


def total_feo_wt(feo_wt, fe2o3_wt):
    """Total iron as FeO (wt%) from FeO and Fe2O3 (wt%)."""
    return feo_wt + FEO_PER_FE2O3 * fe2o3_wt
