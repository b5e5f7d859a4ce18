// Mineral-melt thermometry: for end-member j, x(j) = a(j) K(j) with
//   ln K(j) = ln_kd(j) + coef_inv_t(j)/T + coef_p_t(j) (1000 P - 1)/T + coef_logfo2(j) log fO2,
// a(j) the activity of its component in the melt; the saturation temperature
// is the T at which the end-member fractions add up to one.
#include "modules/_lib_thermometry.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modules/_lib_solver.h"
#include "modules/_lib_text.h"

MLIB_THERMO_STATE THERMO;

namespace {

/// Bracket ends above this are out of the thermometer's range, K.
constexpr double kBracketTMax = 5000.15;
/// Temperature for the buffer before the system has one, K.
constexpr double kDefaultBufferT_K = 1473.15;
/// Largest exponent whose exponential is finite: ln of the largest double.
constexpr double kExpLimit = 709.782712893384;
/// Keeps the denominators of the bracket estimates off zero.
constexpr double kEpsBracket = 2.220446049250313e-16;
/// Brent tolerances (absolute and relative, K) and evaluation limit.
constexpr double kBrentTolBracket = 2.220446049250313e-14;
constexpr double kBrentTolFixed = 2.220446049250313e-15;
constexpr int kBrentMaxEvaluations = 50;
/// Fixed interval tried when the end-members' 1/T coefficients differ in sign, K.
constexpr double kFixedTLow = 1000.0;
constexpr double kFixedTHigh = 1800.0;
/// Mueller settings for two real roots from (1000 K, 1000 K).
constexpr double kMuellerTol = 2.220446049250313e-15;
constexpr double kMuellerEps = 1e-8;
constexpr double kMuellerEta = 0.01;
constexpr int kMuellerRoots = 2;
constexpr int kMuellerMaxIterations = 100;
constexpr double kMuellerGuess = 1000.0;
/// Magnetite: T rises by exp(log fO2 / 3 + 5) up to this ceiling, K.
constexpr double kMagnetiteTMax = 1573.15;
constexpr double kMagnetiteFo2Scale = 3.0;
constexpr double kMagnetiteFo2Offset = 5.0;
/// Cation shares of a spinel: trivalent and divalent sites (as calibrated, not 2/3 and 1/3).
constexpr double kSpinelTrivalent = 0.66667;
constexpr double kSpinelDivalent = 0.33333;
/// Mg of an ilmenite above its Ti is set this far below Ti.
constexpr double kIlmeniteMgMargin = 0.01;
/// Cache slots filled for one call.
constexpr int kCachedSlots[] = {kSlotLnSiO, kSlotLnSiSiAl, kSlotLnAlkSiAl, kSlotLogfO2};

double PRESSURE_BAR_ABOVE_1(double p_kbar) { return 1000.0 * p_kbar - 1.0; }

double& MX(PHASE_T& p, int k) { return p.minals(k).x; }

/// log fO2 for the equations: the sample's, or the buffer's when none is set.
double EQUATION_LOGFO2(SYSTEM_T& s) {
  if (s.log_fo2 != 0.0) return s.log_fo2;
  double T = s.t == 0.0 ? kDefaultBufferT_K : s.t;
  if (s.buffer_index < 1 || s.buffer_index > CHEM.buffers.size()) return CHEM_LOGFO2(T, s.p, -1);
  return CHEM_LOGFO2(T, s.p, s.buffer_index);
}

/// Ilmenite: Mg and Fe2+ share what Ti leaves (geikielite + ilmenite = Ti).
void ILMENITE_COUPLE_MG(PHASE_T& p) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  MX(p, ix.il_Mg) = std::min(MX(p, ix.il_Ti), MX(p, ix.il_Mg));
  MX(p, ix.il_Fe2) = MX(p, ix.il_Ti) - MX(p, ix.il_Mg);
}

/// Ilmenite site balance after the sum is taken.
void ILMENITE_BALANCE(PHASE_T& p) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  const double u = MX(p, ix.il_Al) + MX(p, ix.il_Fe3) + 2.0 * MX(p, ix.il_Ti);
  MX(p, ix.il_Fe3) /= u;
  MX(p, ix.il_Al) /= u;
  MX(p, ix.il_Ti) /= u;
  if (MX(p, ix.il_Mg) > MX(p, ix.il_Ti)) MX(p, ix.il_Mg) = MX(p, ix.il_Ti) - kIlmeniteMgMargin;
  MX(p, ix.il_Fe2) = MX(p, ix.il_Ti) - MX(p, ix.il_Mg);
}

/// Magnetite: trivalent site shared by Fe3+, Al and Ti (Ti counts twice), the
/// divalent site by Fe2+ and Mg in their ratio.
void MAGNETITE_BALANCE(PHASE_T& p) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  const double u = MX(p, ix.mt_Al) + MX(p, ix.mt_Fe3) + 2.0 * MX(p, ix.mt_Ti);
  MX(p, ix.mt_Fe3) = kSpinelTrivalent * MX(p, ix.mt_Fe3) / u;
  MX(p, ix.mt_Al) = kSpinelTrivalent * MX(p, ix.mt_Al) / u;
  MX(p, ix.mt_Ti) = kSpinelTrivalent * MX(p, ix.mt_Ti) / u;
  const double fe2 = MX(p, ix.mt_Fe2);
  const double mg = MX(p, ix.mt_Mg);
  const double divalent = MX(p, ix.mt_Ti) + kSpinelDivalent;
  MX(p, ix.mt_Fe2) = divalent * fe2 / (fe2 + mg);
  MX(p, ix.mt_Mg) = divalent * mg / (fe2 + mg);
}

/// The pyroxene whose "Al" end-member is the registered phase's, or 0.
int PYROXENE_AL_MINAL(const PHASE_T& p) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  if (p.index == ix.Ag) return ix.ag_Al;
  if (p.index == ix.Pg) return ix.pg_Al;
  if (p.index == ix.Op) return ix.op_Al;
  return 0;
}

bool MELT_HAS_NEGATIVE(const PHASE_T& melt) {
  for (double e : melt.ml)
    if (e < 0.0) return true;
  return false;
}

/// ln_kd and melt activity of every end-member with the four common melt
/// parameters cached for the call; true when any end-member has terms.
bool PREPARE_MINALS(PHASE_T& phase) {
  PHASE_T& melt = CHEM.melt();
  SYSTEM_T& s = CHEM.system;
  if (s.cache.size() < kCacheSlots) ARR_ALLOCATE_F_1(s.cache, kCacheSlots);  // tables built without a system record
  const MELT_CATIONS_T cations = CHEM_MELTCATIONS(melt.x);  // the melt is not changed within one call
  for (int slot : kCachedSlots) s.cache(slot) = CHEM_PARAMSGET(melt.x, cations, s, "", slot);
  bool any_terms = false;
  for (MINAL_T& m : phase.minals) {
    CHEM_PHASEMINALRESOLVETERMS(m);
    m.ln_kd = CHEM_PHASEMINALGETLNKD(m, melt, cations, s);
    m.melt_activity = CHEM_PHASEMINALGETACTIVITY(m, melt.x, cations);
    any_terms = any_terms || !m.term_coef.empty();
  }
  for (double& c : s.cache) c = 0.0;
  return any_terms;
}

void REPORT_SOLVER_FAILURE(const PHASE_T& phase, int& status) {
  ERROR("Error during calculation equilbrium temperature for " + std::string(TEXT_TRIM(phase.name)));
  status = -1;
}

/// Brackets the root from the end-members' own estimates: the lowest
/// temperature at which one end-member alone overshoots, and the highest at
/// which one has K = 1.
ZBREN_RESULT SOLVE_BRACKETED(const PHASE_T& phase) {
  const double m = phase.minals.size();
  const double n_p = PRESSURE_BAR_ABOVE_1(CHEM.system.p);
  double lo = kHuge;
  double hi = -kHuge;
  for (const MINAL_T& e : phase.minals) {
    if (!(e.melt_activity > 0.0)) continue;
    const double N = e.coef_inv_t + e.coef_p_t * n_p;
    const double t_low = N / (std::log((m + 1.0) / (m * (e.melt_activity + kEpsBracket))) + kEpsBracket - e.ln_kd);
    const double t_high = N / (kEpsBracket - e.ln_kd);
    if (t_low < lo) lo = t_low;
    if (t_high > hi) hi = t_high;
  }
  double a = std::max(kThermoTMin, lo);
  if (a > kBracketTMax) a = kThermoTMin;
  const double b = (hi < kThermoTMin || hi > kBracketTMax) ? kThermoTMax : hi;
  return CALC_ZBREN(THERMO_PHASEGETCOMPOS, a, b, kBrentTolBracket, kBrentTolBracket, kBrentMaxEvaluations);
}

bool COEF_INV_T_ONE_SIGN(const PHASE_T& phase) {
  bool all_nonneg = true;
  bool all_nonpos = true;
  for (const MINAL_T& e : phase.minals) {
    all_nonneg = all_nonneg && e.coef_inv_t >= 0.0;
    all_nonpos = all_nonpos && e.coef_inv_t <= 0.0;
  }
  return all_nonneg || all_nonpos;
}

/// The saturation temperature from the solver kit; false after a reported failure.
bool SOLVE_SATURATION_T(PHASE_T& phase, double& T_sol, int& status) {
  if (COEF_INV_T_ONE_SIGN(phase) || phase.index == CHEM.ix.Pl) {
    const ZBREN_RESULT r = SOLVE_BRACKETED(phase);
    if (r.status != kSolverOk) {
      REPORT_SOLVER_FAILURE(phase, status);
      return false;
    }
    T_sol = r.b;
    return true;
  }
  const bool low_negative = THERMO_PHASEGETCOMPOS(kFixedTLow) < 0.0;
  const bool high_negative = THERMO_PHASEGETCOMPOS(kFixedTHigh) < 0.0;
  if (low_negative != high_negative) {
    const ZBREN_RESULT r = CALC_ZBREN(THERMO_PHASEGETCOMPOS, kFixedTLow, kFixedTHigh, kBrentTolFixed, kBrentTolFixed,
                                      kBrentMaxEvaluations);
    if (r.status != kSolverOk) {
      REPORT_SOLVER_FAILURE(phase, status);
      return false;
    }
    T_sol = r.b;
    return true;
  }
  THERMO.guess = {kMuellerGuess, kMuellerGuess};
  const ZREAL_RESULT r = CALC_ZREAL(THERMO_PHASEGETCOMPOS, kMuellerTol, kMuellerTol, kMuellerEps, kMuellerEta,
                                    kMuellerRoots, kMuellerMaxIterations, THERMO.guess);
  if (r.status == kSolverOk && r.nfound == kMuellerRoots)
    THERMO.roots = r.x;
  else
    THERMO.roots = {kThermoTMin, kThermoTMin};  // no two roots: the lowest temperature of the range
  T_sol = std::min(THERMO.roots[0], THERMO.roots[1]);
  return true;
}

/// End-member fractions to a sum of one; all zero when they sum to exactly 0.
void NORMALISE_MINALS(PHASE_T& phase) {
  double s = 0.0;
  for (const MINAL_T& m : phase.minals) s += m.x;
  for (MINAL_T& m : phase.minals) m.x = s == 0.0 ? 0.0 : m.x / s;
}

}  // namespace

double THERMO_PHASEGETCOMPOS(double T) {
  ++THERMO.evaluations;
  if (THERMO.phase == nullptr) return 1.0;  // nothing registered: no end-member present
  PHASE_T& p = *THERMO.phase;
  SYSTEM_T& s = CHEM.system;
  const CHEM_INDEX_T& ix = CHEM.ix;
  const double Tc = T > kThermoTMax ? kThermoTMax : std::max(kThermoTMin, T);
  const double inv_t = 1.0 / Tc;
  const double p_t = PRESSURE_BAR_ABOVE_1(s.p) / Tc;
  const double lf = EQUATION_LOGFO2(s);
  double sum = 0.0;  // taken in end-member order in the same pass, except for ilmenite
  for (MINAL_T& m : p.minals) {
    if (m.term_coef.empty() || m.melt_activity == 0.0) {  // end-members without equation first
      m.x = 0.0;
    } else {
      double z = m.ln_kd + m.coef_inv_t * inv_t + m.coef_p_t * p_t + m.coef_logfo2 * lf;
      z = z > kExpLimit ? kExpLimit : (z < -kExpLimit ? -kExpLimit : z);
      m.x = m.melt_activity * std::exp(z);
    }
    sum += m.x;
  }
  if (p.index == ix.Il) {
    ILMENITE_COUPLE_MG(p);
    sum = 0.0;
    for (const MINAL_T& m : p.minals) sum += m.x;
  }
  const int al = PYROXENE_AL_MINAL(p);
  if (al > 0 && p.minals(al).activity_model == 1) MX(p, al) = p.minals(al).ln_kd * CHEM.melt().x(ix.Al2O3);
  if (p.index == ix.Mt) MAGNETITE_BALANCE(p);
  if (p.index == ix.Il) ILMENITE_BALANCE(p);
  return 1.0 - sum;
}

void THERMO_PHASEGET(PHASE_T& phase, double /*temperature*/, int& status) {
  if (MELT_HAS_NEGATIVE(CHEM.melt())) {
    ERROR("[THERMO_PhaseGet]");
    status = -1;
    return;
  }
  if (phase.minals.empty()) return;
  if (!phase.enabled) {
    phase.t = kThermoTMin;
    for (MINAL_T& m : phase.minals) m.x = 0.0;
    return;
  }
  double T_sol = kThermoTNoModel;
  if (PREPARE_MINALS(phase)) {
    double activity_sum = 0.0;
    for (const MINAL_T& m : phase.minals) activity_sum += m.melt_activity;
    if (activity_sum == 0.0) {
      ERROR("[THERMO_PhaseGet]");
      status = -1;
      return;
    }
    for (MINAL_T& m : phase.minals) m.x_prev = m.x;
    THERMO.phase = &phase;
    if (!SOLVE_SATURATION_T(phase, T_sol, status)) return;
    THERMO_PHASEGETCOMPOS(T_sol);
    if (phase.index == CHEM.ix.Mt)
      T_sol = std::min(kMagnetiteTMax,
                       T_sol + std::exp(CHEM.system.log_fo2 / kMagnetiteFo2Scale + kMagnetiteFo2Offset));
    NORMALISE_MINALS(phase);
  }
  phase.t = T_sol + phase.shift;
}

long long THERMO_EVALUATIONS() { return THERMO.evaluations; }
