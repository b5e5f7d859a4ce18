// Fractional crystallization: after each step the fractionated share of every
// mineral's crystals leaves the system for good; the melt is not touched.
#include "core/TORVELIX_Fract.h"

#include "modules/_lib_chemistry.h"

namespace {

/// Mass (g) and volume (cm3) of `amount` single-cation moles of composition x.
void MASS_VOLUME(const RVec& x, double amount, double& mass, double& volume) {
  mass = 0.0;
  volume = 0.0;
  for (int i = 1; i <= CHEM.noxides(); ++i) {
    const OXIDE_T& ox = CHEM.oxides(i);
    mass += ox.mass / ox.cations * amount * x(i);
    volume += ox.volume / ox.cations * amount * x(i);
  }
}

void FRACTIONATE(PHASE_T& ph) {
  ph.x = ARR_TO_1(ph.ml);
  const double f = ph.fract;
  const double n = ph.amount;
  ph.fractionated = f * n;
  ph.amount = (1.0 - f) * n;
  for (int i = 1; i <= ph.ml.size(); ++i) ph.ml(i) = ph.x(i) * ph.amount;
  if (f > 0.0) {
    MASS_VOLUME(ph.x, ph.amount, ph.mass, ph.volume);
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
