// Material exchange between the melt and a mineral, in single-cation moles:
// setting a mineral's end-member composition at constant amount, and
// crystallizing (or dissolving) an amount of its current composition.
#include <cmath>

#include "modules/_lib_chemistry.h"

namespace {

/// Transfers smaller than this are no transfer; amounts below it are no mineral.
constexpr double kVanishingMoles = 2.220446049250313e-16;
/// Factor by which a transfer the melt cannot supply is reduced, per try.
constexpr double kExtractReduction = 0.95;

/// Smallest target.ml(j) - dx * x(j): what the melt would keep of its scarcest oxide.
double LEAST_REMAINING(const RVec& target_ml, const RVec& x, double dx) {
  double m = kHuge;
  for (int j = 1; j <= target_ml.size(); ++j) {
    const double rest = target_ml(j) - dx * (j <= x.size() ? x(j) : 0.0);
    m = rest < m ? rest : m;
  }
  return m;
}

void UPDATE_FROM_ML(PHASE_T& p) {
  p.x = ARR_TO_1(p.ml);
  p.wt = CHEM_ML1_TO_WT(p.ml);
}

}  // namespace

bool CHEM_PHASESETCOMPOS(PHASE_T& phase, const RVec& x_new) {
  PHASE_T& melt = CHEM.melt();
  if (x_new.size() != phase.minals.size()) return false;  // not a composition of this mineral
  const int nox = melt.ml.size();
  RVec next_ml;
  RVec rest;
  ARR_ALLOCATE_F_1(next_ml, nox);
  ARR_ALLOCATE_F_1(rest, nox);
  for (int k = 1; k <= phase.minals.size(); ++k)
    for (int j = 1; j <= nox; ++j) next_ml(j) += phase.amount * x_new(k) * phase.minals(k).stoich_norm(j);
  for (int j = 1; j <= nox; ++j) rest(j) = phase.ml(j) + melt.ml(j) - next_ml(j);
  if (ARR_MIN(rest) < 0.0) return false;
  for (int k = 1; k <= phase.minals.size(); ++k) phase.minals(k).x = x_new(k);
  melt.ml = rest;
  phase.ml = next_ml;
  phase.x = ARR_TO_1(phase.ml);
  melt.x = ARR_TO_1(melt.ml);
  phase.wt = CHEM_ML1_TO_WT(phase.ml);
  melt.wt = CHEM_ML1_TO_WT(melt.ml);
  return true;
}

void CHEM_PHASEEXTRACT(PHASE_T& target, PHASE_T& phase, double& dx, int* status) {
  if (std::abs(dx) <= kVanishingMoles) return;
  CHEM_PHASEFROMMINALS(phase);
  if (phase.amount + dx < 0.0) dx = -phase.amount;
  while (LEAST_REMAINING(target.ml, phase.x, dx) < 0.0) {
    dx *= kExtractReduction;
    if (dx < kVanishingMoles) {
      ERROR("[CHEM_PhaseExtract] melt composition error");
      if (status != nullptr) *status = -1;
      return;
    }
  }
  phase.amount += dx;
  for (int j = 1; j <= phase.ml.size() && j <= phase.x.size(); ++j) phase.ml(j) += dx * phase.x(j);
  for (int j = 1; j <= target.ml.size() && j <= phase.x.size(); ++j) target.ml(j) -= dx * phase.x(j);
  UPDATE_FROM_ML(target);
  UPDATE_FROM_ML(phase);
  if (phase.amount < kVanishingMoles) {
    phase.amount = 0.0;
    for (double& e : phase.ml) e = 0.0;
  }
}
