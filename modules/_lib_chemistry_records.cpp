// Resetting phase and end-member records, per sample and at creation.
#include "modules/_lib_chemistry.h"

namespace {

/// Creates `a` with n zeros when it does not exist yet; otherwise leaves it.
void CREATE_IF_MISSING(RVec& a, int n) {
  if (a.empty()) ARR_ALLOCATE_F_1(a, n);
}

/// Creates `a` with n elements if needed, then sets every element to 0.
void CREATE_AND_ZERO(RVec& a, int n) {
  if (a.empty()) ARR_ALLOCATE_F_1(a, n);
  for (double& e : a) e = 0.0;
}

/// CHEM_RECORDS_GENERATION: not part of a run's state, and never reset.
long long records_generation = 0;

}  // namespace

long long CHEM_RECORDS_GENERATION() { return records_generation; }

void CHEM_PHASEENDMEMEBERZERO(MINAL_T& m) {
  m.stop = 0.0;
  m.x = 0.0;
  m.x_prev = 0.0;
  m.x_before = 0.0;
  m.x_after = 0.0;
  m.ln_kd = 0.0;
  m.melt_activity = 0.0;
  CREATE_IF_MISSING(m.stoich_norm, CHEM.noxides());
  CREATE_IF_MISSING(m.stoich, CHEM.noxides());
  // term arrays exist (empty) from creation on; the thermometer files fill them
}

void CHEM_PHASEZERO(PHASE_T& p) {
  ++records_generation;
  p.active = true;
  p.t = 0.0;
  p.dx = 0.0;
  p.amount = 0.0;
  p.amount_prev = 0.0;
  p.mass = 0.0;
  p.mass_prev = 0.0;
  p.volume = 0.0;
  p.volume_prev = 0.0;
  p.scss_s2 = 0.0;
  p.scss_x = 0.0;
  p.scss_ml = 0.0;
  p.scss = 0.0;
  const int nox = CHEM.noxides();
  CREATE_IF_MISSING(p.oxide_shift, nox);
  for (RVec* v : {&p.wt, &p.x, &p.ml, &p.wt_given, &p.x_given, &p.ml_given}) CREATE_AND_ZERO(*v, nox);
  CREATE_AND_ZERO(p.trace, CHEM.ntraces());
  if (p.trace_d.empty()) {
    p.trace_d.rows = CHEM.ntraces();
    p.trace_d.cols = kTraceCols;
    p.trace_d.v.assign(static_cast<std::size_t>(p.trace_d.rows * p.trace_d.cols), 0.0);
  }
  for (MINAL_T& m : p.minals) CHEM_PHASEENDMEMEBERZERO(m);
  for (MINAL_T& m : p.minals_given) CHEM_PHASEENDMEMEBERZERO(m);
}

void CHEM_PHASESZERO() {
  for (PHASE_T& p : CHEM.phases) CHEM_PHASEZERO(p);
}
