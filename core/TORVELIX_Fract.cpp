// Fractional crystallization: after each step the fractionated share of every
// mineral's crystals leaves the system for good, and with it the trace
// elements those crystals hold; the melt is not touched.
#include "core/TORVELIX_Fract.h"

#include "modules/_lib_chemistry.h"

namespace {

/// The trace elements of the removed crystals leave the sample's trace budget
/// (the starting melt's mass times its relative concentration, 1): the melt's
/// concentrations then follow mass balance with the crystals still present,
/// which for perfect fractionation is Rayleigh's law. Uses the row just
/// written: the phase's mass and its concentrations relative to the start.
void REMOVE_TRACES(const PHASE_T& ph) {
  if (!(ph.fract > 0.0)) return;
  RVec& budget = CHEM.system.trace_start;
  for (int k = 1; k <= budget.size() && k <= ph.trace.size(); ++k) budget(k) -= ph.fract * ph.mass * ph.trace(k);
}

void FRACTIONATE(PHASE_T& ph) {
  REMOVE_TRACES(ph);
  ph.x = ARR_TO_1(ph.ml);
  const double f = ph.fract;
  const double n = ph.amount;
  ph.fractionated = f * n;
  ph.amount = (1.0 - f) * n;
  for (int i = 1; i <= ph.ml.size(); ++i) ph.ml(i) = ph.x(i) * ph.amount;
  if (f > 0.0) {
    CHEM_AMOUNT_MASS_VOLUME(ph.x, ph.amount, ph.mass, ph.volume);
    // The next step's increments count only what crystallizes after the removal.
    ph.amount_prev = ph.amount;
    ph.mass_prev = ph.mass;
    ph.volume_prev = ph.volume;
  }
}

}  // namespace

void TORVELIX_FRACT() {
  for (int i = 2; i <= CHEM.nphases(); ++i) FRACTIONATE(CHEM.phases(i));
}
