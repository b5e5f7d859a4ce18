// Whether the melt has reached the residua system.
#include "core/TORVELIX_Residua.h"

#include "modules/_lib_chemistry.h"
#include "modules/_lib_norm.h"

RESIDUA_T MELT_RESIDUA() {
  const RVec wt = CHEM_ML1_TO_WT(CHEM.melt().ml);
  RESIDUA_T r;
  if (wt.size() < CHEM.noxides()) return r;
  const CIPW_NORM_T norm = CIPW_NORM(wt);
  r.norm_wt = CIPW_RESIDUA(norm);
  r.quartz_wt = norm.Q;
  r.sio2_wt = wt(CHEM.ix.SiO2);
  r.reached = r.norm_wt >= kResiduaNormMin_wt || r.quartz_wt >= kQuartzNormMin_wt;
  return r;
}
