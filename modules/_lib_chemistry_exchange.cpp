// Material exchange between the melt and a mineral, in single-cation moles:
// setting a mineral's end-member composition at constant amount, and
// crystallizing (or dissolving) an amount of its current composition.
#include <array>
#include <cmath>
#include <vector>

#include "modules/_lib_chemistry.h"

namespace {

/// Transfers smaller than this are no transfer; amounts below it are no mineral.
constexpr double kVanishingMoles = kEps;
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

/// A mineral cannot take from the melt a component the melt has none of: a
/// composition that keeps a trace of one (the last composition a search could
/// reach before the melt ran out of it, as nickel does in olivine) crystallizes
/// without it. Without this no amount of the mineral could crystallize at all.
void DROP_WHAT_THE_MELT_LACKS(const RVec& target_ml, RVec& x) {
  bool dropped = false;
  for (int j = 1; j <= target_ml.size() && j <= x.size(); ++j) {
    if (target_ml(j) > 0.0 || !(x(j) > 0.0)) continue;
    x(j) = 0.0;
    dropped = true;
  }
  if (dropped) ARR_TO_1_INPLACE(x);
}

void UPDATE_FROM_ML(PHASE_T& p) {
  ARR_TO_1_INTO(p.ml, p.x);
  CHEM_ML1_TO_WT_INTO(p.ml, p.wt);
}

/// One value per oxide without a heap allocation for oxide tables up to
/// kFixedOxides long (the program's table has 15).
constexpr int kFixedOxides = 32;
struct OXIDE_SCRATCH {
  std::array<double, kFixedOxides> fixed;
  std::vector<double> more;
  /// n zeros, indexed from 0.
  double* ZEROS(int n) {
    if (n <= kFixedOxides) {
      fixed.fill(0.0);
      return fixed.data();
    }
    more.assign(static_cast<std::size_t>(n), 0.0);
    return more.data();
  }
};

/// The whole mineral dissolves: everything it holds goes back to the melt as
/// it is, so that no rounding leaves it a trace of an oxide, negative or not.
void DISSOLVE_WHOLE(PHASE_T& target, PHASE_T& phase) {
  for (int j = 1; j <= phase.ml.size() && j <= target.ml.size(); ++j) {
    target.ml(j) += phase.ml(j);
    phase.ml(j) = 0.0;
  }
  phase.amount = 0.0;
  UPDATE_FROM_ML(target);
  UPDATE_FROM_ML(phase);
}

}  // namespace

bool CHEM_PHASESETCOMPOS(PHASE_T& phase, const RVec& x_new) {
  PHASE_T& melt = CHEM.melt();
  if (x_new.size() != phase.minals.size()) return false;  // not a composition of this mineral
  const int nox = melt.ml.size();
  OXIDE_SCRATCH scratch;
  double* next_ml = scratch.ZEROS(nox);  // next_ml[j - 1]: the mineral's moles of oxide j at x_new
  for (int k = 1; k <= phase.minals.size(); ++k) {
    const RVec& st = phase.minals(k).stoich_norm;
    for (int j = 1; j <= nox; ++j) next_ml[j - 1] += phase.amount * x_new(k) * st(j);
  }
  for (int j = 1; j <= nox; ++j)
    if (phase.ml(j) + melt.ml(j) - next_ml[j - 1] < 0.0) return false;
  for (int k = 1; k <= phase.minals.size(); ++k) phase.minals(k).x = x_new(k);
  for (int j = 1; j <= nox; ++j) {
    melt.ml(j) = phase.ml(j) + melt.ml(j) - next_ml[j - 1];
    phase.ml(j) = next_ml[j - 1];
  }
  ARR_TO_1_INTO(phase.ml, phase.x);
  ARR_TO_1_INTO(melt.ml, melt.x);
  return true;  // wt% of the trial compositions are not needed: the result rows convert theirs
}

void CHEM_PHASEEXTRACT(PHASE_T& target, PHASE_T& phase, double& dx, int* status) {
  if (std::abs(dx) <= kVanishingMoles) return;
  CHEM_PHASEFROMMINALS(phase);
  if (phase.amount + dx <= 0.0 && ARR_MIN(target.ml) >= 0.0) {
    dx = -phase.amount;
    DISSOLVE_WHOLE(target, phase);
    return;
  }
  if (phase.amount + dx < 0.0) dx = -phase.amount;
  if (dx > 0.0) DROP_WHAT_THE_MELT_LACKS(target.ml, phase.x);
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
  if (phase.amount < kVanishingMoles) {
    // What is left is rounding: the mineral is gone, and so is its
    // composition (fractions of such a residue would be noise of any sign,
    // and the next crystallization starts from them).
    phase.amount = 0.0;
    for (double& e : phase.ml) e = 0.0;
  }
  UPDATE_FROM_ML(target);
  UPDATE_FROM_ML(phase);
}

double CHEM_PHASETRANSFER(PHASE_T& melt, PHASE_T& to, PHASE_T& from, double moles, int& status) {
  to.dx = moles;
  from.dx = -moles;
  PHASE_T& giver = moles >= 0.0 ? from : to;
  PHASE_T& taker = moles >= 0.0 ? to : from;
  CHEM_PHASEEXTRACT(melt, giver, giver.dx, &status);
  CHEM_PHASEEXTRACT(melt, taker, taker.dx, &status);
  return to.dx;
}
