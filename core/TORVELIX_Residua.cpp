// Whether the melt has reached the residua system.
#include "core/TORVELIX_Residua.h"

#include "modules/_lib_chemistry.h"
#include "modules/_lib_norm.h"

RESIDUA_T MELT_RESIDUA() {
  const RVec wt = CHEM_ML1_TO_WT(CHEM.melt().ml);
  RESIDUA_T r;
  if (wt.size() < CHEM.noxides()) return r;
  r.norm_wt = CIPW_RESIDUA(CIPW_NORM(wt));
  r.sio2_wt = wt(CHEM.ix.SiO2);
  r.reached = r.norm_wt >= kResiduaNormMin_wt;
  return r;
}
