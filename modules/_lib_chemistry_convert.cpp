// Composition conversions between oxide wt%, single-cation moles and fractions,
// and mineral end-member fractions.
#include "modules/_lib_chemistry.h"

namespace {

/// Molar mass per cation of oxide i (g per single-cation mole).
double MASS_PER_CATION(int i) { return CHEM.oxides(i).mass / CHEM.oxides(i).cations; }

/// Recalculates a magnetite's iron to stoichiometry: Fe3+ fills the trivalent
/// sites (2/3 of the single cations of a magnetite–ulvöspinel–spinel–chromite
/// solid solution) that Ti (two per site pair), Al and Cr leave.
void MAGNETITE_STOICHIOMETRIC_IRON(RVec& X) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  X(ix.FeO) += X(ix.Fe2O3);
  X(ix.Fe2O3) = kTwoThirds - 2.0 * X(ix.TiO2) - X(ix.Al2O3) - X(ix.Cr2O3);
  X(ix.FeO) -= X(ix.Fe2O3);
}

/// End-member fractions from the characteristic oxide of each end-member.
void MINALS_FROM_OWN_OXIDES(PHASE_T& p) {
  double total = 0.0;
  for (MINAL_T& m : p.minals) {
    m.x = 0.0;
    m.x_prev = 0.0;
    if (m.own_oxide >= 1) total += p.x(m.own_oxide);
  }
  for (MINAL_T& m : p.minals)
    m.x = (m.own_oxide >= 1 && total != 0.0) ? p.x(m.own_oxide) / total : 0.0;
}

/// End-member fractions to a sum of one, as ARR_TO_1 of them (all zero for a zero sum).
void NORMALISE_MINAL_FRACTIONS(PHASE_T& p) {
  double s = 0.0;
  for (const MINAL_T& m : p.minals) s += m.x;
  for (MINAL_T& m : p.minals) m.x = s == 0.0 ? 0.0 : m.x / s;
}

}  // namespace

double CHEM_ML_MASS(const RVec& ml) {
  double s = 0.0;
  for (int i = 1; i <= ml.size(); ++i) s += MASS_PER_CATION(i) * ml(i);
  return s;
}

double CHEM_ML_VOLUME(const RVec& ml) {
  double s = 0.0;
  for (int i = 1; i <= ml.size(); ++i) s += CHEM.oxides(i).volume / CHEM.oxides(i).cations * ml(i);
  return s;
}

void CHEM_AMOUNT_MASS_VOLUME(const RVec& x, double amount, double& mass, double& volume) {
  mass = 0.0;
  volume = 0.0;
  for (int i = 1; i <= x.size(); ++i) {
    const OXIDE_T& ox = CHEM.oxides(i);
    mass += ox.mass / ox.cations * amount * x(i);
    volume += ox.volume / ox.cations * amount * x(i);
  }
}

RVec CHEM_ML1_TO_WT(const RVec& ml) {
  RVec w;
  CHEM_ML1_TO_WT_INTO(ml, w);
  return w;
}

void CHEM_ML1_TO_WT_INTO(const RVec& ml, RVec& wt) {
  wt.v.resize(ml.v.size());
  for (int i = 1; i <= wt.size(); ++i) wt(i) = MASS_PER_CATION(i) * ml(i);
  ARR_TO_1_INPLACE(wt);
  for (double& e : wt) e *= 100.0;
}

void CHEM_PHASEFROMWT(PHASE_T& p) {
  for (double& e : p.wt) e = e < 0.0 ? 0.0 : e;
  const double s = ARR_SUM(p.wt);
  RVec m = p.wt;
  // An all-zero analysis has no composition: it stays all zero.
  for (int i = 1; i <= m.size(); ++i) m(i) = s > 0.0 ? p.wt(i) / (s / 100.0) / MASS_PER_CATION(i) : 0.0;
  p.ml = ARR_TO_1(m);
  if (p.index == CHEM.ix.Mt) MAGNETITE_STOICHIOMETRIC_IRON(p.ml);
  p.x = p.ml;
  if (!p.minals.empty()) MINALS_FROM_OWN_OXIDES(p);
}

void CHEM_PHASEFROMMINALS(PHASE_T& p) {
  const int nox = p.x.size();
  if (p.amount == 0.0) {
    for (const MINAL_T& m : p.minals)
      for (int j = 1; j <= nox; ++j) p.x(j) += m.x * m.stoich_norm(j);
    ARR_TO_1_INPLACE(p.x);
    return;
  }
  for (RVec* v : {&p.wt, &p.ml, &p.x})
    for (double& e : *v) e = 0.0;
  NORMALISE_MINAL_FRACTIONS(p);
  for (const MINAL_T& m : p.minals)
    for (int j = 1; j <= nox; ++j) p.ml(j) += p.amount * m.x * m.stoich_norm(j);
  ARR_TO_1_INTO(p.ml, p.x);
  CHEM_ML1_TO_WT_INTO(p.ml, p.wt);
}
