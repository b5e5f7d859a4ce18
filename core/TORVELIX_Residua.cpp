// Whether the melt has reached the residua system.
#include "core/TORVELIX_Residua.h"

#include "modules/_lib_chemistry.h"
#include "modules/_lib_norm.h"

#include <algorithm>

namespace {
/// SiO2 of oxide wt% `wt`, on an anhydrous basis, wt%.
double ANHYDROUS_SIO2_WT(const RVec& wt) {
  // Takes the oxides to sum to 100 with H2O included: 48 wt% SiO2 beside 4 wt% H2O gives 100 * 48
  // / 96 = 50.
  const double dry_wt = 100.0 - wt(CHEM.ix.H2O);
  return dry_wt > 0.0 ? 100.0 * wt(CHEM.ix.SiO2) / dry_wt : 0.0;
}
}  // namespace

RESIDUA_T MELT_RESIDUA(double start_sio2_wt) {
  const RVec wt = CHEM_ML1_TO_WT(CHEM.melt().ml);
  RESIDUA_T r;
  // An incomplete conversion leaves both flags false, so it ends no path.
  if (wt.size() < CHEM.noxides()) return r;
  const CIPW_NORM_T norm = CIPW_NORM(wt);
  r.norm_wt = CIPW_RESIDUA(norm);
  r.quartz_wt = norm.Q;
  r.nepheline_wt = norm.Ne;
  r.sio2_wt = ANHYDROUS_SIO2_WT(wt);
  r.reached = r.norm_wt >= kResiduaNormMin_wt || r.quartz_wt >= kQuartzNormMin_wt;
  // A start at 45 wt% keeps the limit at 38; one at 36 lowers it to 35, so it is not silica-poor
  // from the outset.
  const double sio2_min_wt = std::min(kMeltSiO2Min_wt, start_sio2_wt - kSilicaFallMax_wt);
  r.silica_poor = !r.reached && r.sio2_wt < sio2_min_wt;
  return r;
}

double MELT_H2O_WT() { return CHEM_ML1_TO_WT(CHEM.melt().ml)(CHEM.ix.H2O); }

double MELT_SIO2_WT() {
  const RVec wt = CHEM_ML1_TO_WT(CHEM.melt().ml);
  return wt.size() < CHEM.noxides() ? 0.0 : ANHYDROUS_SIO2_WT(wt);
}
