// One balancing move of the proportions of co-crystallizing minerals: material
// goes from the coolest present mineral to the hottest by a secant step until
// their saturation temperatures agree; a balanced step records its increments.
#include "core/TORVELIX_PhaseProportions.h"

#include <cmath>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Equil.h"
#include "modules/_lib_chemistry.h"

namespace {

/// Hottest and coolest temperatures count as equal within this (K).
constexpr double kBalanceTolK = 0.01;
/// The probing transfer is this share of the step (single-cation moles).
constexpr double kProbeShare = 0.00002;
/// Amount crystallized at once of a mineral that crystallizes alone (2 eps).
constexpr double kSeedAmount = 4.440892098500626e-16;

struct HOT_COOL_T {
  int i_hot = 1;
  int i_cool = 1;
  double T_hot = -kHuge;
  double T_cool = -kHuge;
};

/// The hottest phase of the table (present or not) and the coolest present
/// active mineral below it; the coolest is the hottest when there is none.
HOT_COOL_T FIND_HOT_COOL() {
  HOT_COOL_T h;
  for (int i = 1; i <= CHEM.nphases(); ++i) {
    if (CHEM.phases(i).t > h.T_hot) {
      h.T_hot = CHEM.phases(i).t;
      h.i_hot = i;
    }
  }
  h.i_cool = h.i_hot;
  h.T_cool = h.T_hot;
  double t_min = kHuge;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    if (ph.amount > 0.0 && ph.t < h.T_hot && ph.active && ph.t < t_min) {
      t_min = ph.t;
      h.i_cool = i;
      h.T_cool = ph.t;
    }
  }
  return h;
}

/// Sets the transfer `d_cool` from the coolest phase and the opposite one to
/// the hottest; the coolest cannot give more than it holds.
void SET_TRANSFER(PHASE_T& cool, PHASE_T& hot, double d_cool) {
  cool.dx = d_cool;
  hot.dx = -d_cool;
  if (cool.dx + cool.amount < 0.0) {
    cool.dx = -cool.amount;
    hot.dx = cool.amount;
  }
}

/// Probe, slopes and secant correction between the hottest and the coolest.
void SECANT_MOVE(const HOT_COOL_T& h, double d0, int& status) {
  PHASE_T& melt = CHEM.melt();
  PHASE_T& cool = CHEM.phases(h.i_cool);
  PHASE_T& hot = CHEM.phases(h.i_hot);
  const double d = std::fabs(kProbeShare * d0);
  SET_TRANSFER(cool, hot, -d);
  CHEM_PHASEEXTRACT(melt, cool, cool.dx, &status);
  TORVELIX_PHASEEQUIL(cool, status);
  if (status == -1) return;
  CHEM_PHASEEXTRACT(melt, hot, hot.dx, &status);
  TORVELIX_PHASEEQUIL(hot, status);
  if (status == -1) return;
  TORVELIX_EQUIL(status);  // not examined here: a failure is passed on to the run loop
  const double s_hot = std::fabs(h.T_hot - hot.t) / d;
  const double s_cool = std::fabs(h.T_cool - cool.t) / d;
  const double slope = s_hot + s_cool;
  // A probe that moved neither temperature leaves the secant undefined: the
  // proportions of this step cannot be found.
  if (slope == 0.0 || !std::isfinite(slope)) {
    status = -1;
    return;
  }
  const double c = d - (h.T_hot - h.T_cool) / slope;
  if (!std::isfinite(c)) {
    status = -1;
    return;
  }
  SET_TRANSFER(cool, hot, c);
  CHEM_PHASEEXTRACT(melt, cool, cool.dx, &status);
  CHEM_PHASEEXTRACT(melt, hot, hot.dx, &status);
}

/// Balanced: the step's increments become the proportions of the next step.
void RECORD_INCREMENTS() {
  for (PHASE_T& ph : CHEM.phases) ph.dx = ph.amount - ph.amount_prev;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    ph.t_last = ph.t;
    if (ph.dx + ph.amount < 0.0) {
      ph.amount_prev = ph.amount;
      ph.dx = -ph.amount;
    }
  }
}

}  // namespace

void TORVELIX_PHASEPROPORTIONS(int& status, bool& converged) {
  status = 0;
  converged = false;
  const double d0 = CONFIG.fi_step;
  PHASE_T& melt = CHEM.melt();
  melt.t = 0.0;
  const HOT_COOL_T h = FIND_HOT_COOL();
  CHEM.system.t = h.T_cool;
  melt.t = h.T_cool;
  if (h.T_hot - h.T_cool > kBalanceTolK) {
    SECANT_MOVE(h, d0, status);
    return;
  }
  converged = true;
  RECORD_INCREMENTS();
  if (h.i_hot == h.i_cool) {
    // No mineral is above the melt's temperature: nothing crystallizes, and the
    // run loop's temperature check ends the sample.
    if (h.i_hot == 1) return;
    PHASE_T& hot = CHEM.phases(h.i_hot);
    double seed = kSeedAmount;
    CHEM_PHASEEXTRACT(melt, hot, seed, &status);
    hot.dx = d0 - kSeedAmount;
  }
}
