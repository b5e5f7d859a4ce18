// The H2O fluid of a hydrous melt: exsolution and dissolution along the path.
#include "core/TORVELIX_Fluid.h"

#include <algorithm>
#include <cmath>

#include "models/_m_h2o_moore1998.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_chemistry.h"

namespace {

/// A melt holding less H2O than this (single-cation moles) is dry: no
/// solubility is computed for it and nothing exsolves.
constexpr double kDryH2O_ml = 1e-14;

const OXIDE_T& H2O_OXIDE() { return CHEM.oxides(CHEM.ix.H2O); }
/// g per single-cation mole of H2O (HO0.5).
double H2O_MASS_PER_ML() { return H2O_OXIDE().mass / H2O_OXIDE().cations; }
double H2O_VOLUME_PER_ML() { return H2O_OXIDE().volume / H2O_OXIDE().cations; }

/// The melt's anhydrous oxides as the solubility model reads them.
MH2O_MELT_WT ANHYDROUS_MELT() {
  const RVec wt = CHEM_ML1_TO_WT(CHEM.melt().ml);
  const CHEM_INDEX_T& ix = CHEM.ix;
  MH2O_MELT_WT m;
  m.SiO2 = wt(ix.SiO2);
  m.TiO2 = wt(ix.TiO2);
  m.Al2O3 = wt(ix.Al2O3);
  m.Fe2O3 = wt(ix.Fe2O3);
  m.FeO = wt(ix.FeO);
  m.MnO = wt(ix.MnO);
  m.MgO = wt(ix.MgO);
  m.CaO = wt(ix.CaO);
  m.Na2O = wt(ix.Na2O);
  m.K2O = wt(ix.K2O);
  return m;
}

/// Single-cation moles of H2O at which the melt holds `h2o_wt` wt% H2O, its
/// other oxides unchanged.
double H2O_ML_AT(double h2o_wt) {
  const RVec& ml = CHEM.melt().ml;
  const double w = H2O_MASS_PER_ML();
  const double anhydrous_g = CHEM_ML_MASS(ml) - w * ml(CHEM.ix.H2O);
  const double share = h2o_wt / 100.0;
  return share / (1.0 - share) * anhydrous_g / w;
}

void SET_MELT_H2O(double h2o_ml) {
  PHASE_T& melt = CHEM.melt();
  melt.ml(CHEM.ix.H2O) = h2o_ml;
  melt.x = ARR_TO_1(melt.ml);
  melt.wt = CHEM_ML1_TO_WT(melt.ml);
}

}  // namespace

std::optional<double> FLUID_SOLUBILITY_WT() {
  const SYSTEM_T& s = CHEM.system;
  if (!(s.t > 0.0)) return std::nullopt;
  const double p_bar = kBarPerKbar * (s.p > 0.0 ? s.p : kOneBar_kbar);
  const MH2O_SATURATION sat = MH2O_SOLUBILITY(ANHYDROUS_MELT(), s.t, p_bar);
  if (sat.status != kH2oOk) return std::nullopt;
  return sat.h2o_wt;
}

double FLUID_EQUILIBRATE(double leaving) {
  FLUID_T& fluid = CHEM.system.fluid;
  const double h2o = CHEM.melt().ml(CHEM.ix.H2O);
  if (h2o <= kDryH2O_ml && fluid.ml <= 0.0) return 0.0;
  fluid.h2o_sat_wt = FLUID_SOLUBILITY_WT();
  if (!fluid.h2o_sat_wt) return 0.0;
  const double excess = h2o - H2O_ML_AT(*fluid.h2o_sat_wt);
  if (excess > 0.0) {
    const double leaves = leaving * excess;
    fluid.ml_removed += leaves;
    fluid.ml += excess - leaves;
    SET_MELT_H2O(h2o - excess);
    return excess;
  }
  const double back = std::min(fluid.ml, -excess);
  if (!(back > 0.0)) return 0.0;
  fluid.ml -= back;
  SET_MELT_H2O(h2o + back);
  return -back;
}

bool FLUID_SATURATE_MELT() {
  FLUID_T& fluid = CHEM.system.fluid;
  fluid.h2o_sat_wt = FLUID_SOLUBILITY_WT();
  if (!fluid.h2o_sat_wt) return false;
  SET_MELT_H2O(H2O_ML_AT(*fluid.h2o_sat_wt));
  return true;
}

double FLUID_EXSOLVED_ML() { return CHEM.system.fluid.ml + CHEM.system.fluid.ml_removed; }
double FLUID_EXSOLVED_MASS() { return H2O_MASS_PER_ML() * FLUID_EXSOLVED_ML(); }
double FLUID_EXSOLVED_VOLUME() { return H2O_VOLUME_PER_ML() * FLUID_EXSOLVED_ML(); }

double CRYSTALLIZED_FRACTION() {
  const double start = CHEM.system.ml_start;
  return start > 0.0 ? 1.0 - (ARR_SUM(CHEM.melt().ml) + FLUID_EXSOLVED_ML()) / start : 0.0;
}
