// Fractional crystallization: after each step the fractionated share of every
// mineral's crystals leaves the system for good; the melt is not touched.
#include "core/TORVELIX_Fract.h"

#include "modules/_lib_chemistry.h"

namespace {

void FRACTIONATE(PHASE_T& ph) {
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
