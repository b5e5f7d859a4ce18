// Mineral-melt thermometry: for end-member j, x(j) = a(j) K(j) with
//   ln K(j) = ln_kd(j) + coef_inv_t(j)/T + coef_p_t(j) (1000 P - 1)/T + coef_logfo2(j) log fO2,
// a(j) the activity of its component in the melt; the saturation temperature
// is the T at which the end-member fractions add up to one. A pyroxene's Wo
// fraction is held within its stoichiometric bound (modules/_lib_pyroxene.h)
// before the fractions are added up.
#include "modules/_lib_thermometry.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modules/_lib_pyroxene.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_text.h"

MLIB_THERMO_STATE THERMO;

namespace {

/// Bracket ends above this are out of the thermometer's range, K.
constexpr double kBracketTMax = 5000.15;
/// Largest exponent whose exponential is finite: ln of the largest double.
constexpr double kExpLimit = 709.782712893384;
/// Keeps the denominators of the bracket estimates off zero.
constexpr double kEpsBracket = kEps;
/// Brent tolerances (absolute and relative, K) and evaluation limit.
constexpr double kBrentTolBracket = 100.0 * kEps;
constexpr double kBrentTolFixed = 10.0 * kEps;
constexpr int kBrentMaxEvaluations = 50;
/// Half-width of the first bracket about the previous saturation temperature, K.
constexpr double kWarmHalfWidth_K = 0.5;
/// Factor by which the searched interval grows while F keeps its sign there.
constexpr double kWarmGrowth = 8.0;
/// Fixed interval tried when the end-members' 1/T coefficients differ in sign, K.
constexpr double kFixedTLow = 1000.0;
constexpr double kFixedTHigh = 1800.0;
/// Mueller settings for two real roots from (1000 K, 1000 K).
constexpr double kMuellerTol = 10.0 * kEps;
static_assert(kBrentTolBracket == 2.220446049250313e-14 && kMuellerTol == 2.220446049250313e-15);
constexpr double kMuellerEps = 1e-8;
constexpr double kMuellerEta = 0.01;
constexpr int kMuellerRoots = 2;
constexpr int kMuellerMaxIterations = 100;
constexpr double kMuellerGuess = 1000.0;
/// Magnetite: T rises by exp(log fO2 / 3 + 5) up to this ceiling, K (1300 degC).
constexpr double kMagnetiteTMax = 1300.0 + kZeroCelsius_K;
constexpr double kMagnetiteFo2Scale = 3.0;
constexpr double kMagnetiteFo2Offset = 5.0;
/// Site shares of the magnetite thermometer's spinel, trivalent and divalent,
/// as five-digit decimals: the default set was calibrated with 0.66667 and
/// 0.33333, not with 2/3 and 1/3 (kTwoThirds), and magnetite temperatures move
/// with the difference.
constexpr double kSpinelTrivalentShare5 = 0.66667;
constexpr double kSpinelDivalentShare5 = 0.33333;
/// Mg of an ilmenite above its Ti is set this far below Ti.
constexpr double kIlmeniteMgMargin = 0.01;

double& MX(PHASE_T& p, int k) { return p.minals(k).x; }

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
  // Never below none: in a melt whose Ti is nearly used up (an ilmenite
  // fractionated away) Ti falls below the margin, and a negative Mg share
  // would give the ilmenite negative MgO.
  if (MX(p, ix.il_Mg) > MX(p, ix.il_Ti)) MX(p, ix.il_Mg) = std::max(0.0, MX(p, ix.il_Ti) - kIlmeniteMgMargin);
  MX(p, ix.il_Fe2) = MX(p, ix.il_Ti) - MX(p, ix.il_Mg);
}

/// Magnetite: trivalent site shared by Fe3+, Al and Ti (Ti counts twice), the
/// divalent site by Fe2+ and Mg in their ratio.
void MAGNETITE_BALANCE(PHASE_T& p) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  const double u = MX(p, ix.mt_Al) + MX(p, ix.mt_Fe3) + 2.0 * MX(p, ix.mt_Ti);
  MX(p, ix.mt_Fe3) = kSpinelTrivalentShare5 * MX(p, ix.mt_Fe3) / u;
  MX(p, ix.mt_Al) = kSpinelTrivalentShare5 * MX(p, ix.mt_Al) / u;
  MX(p, ix.mt_Ti) = kSpinelTrivalentShare5 * MX(p, ix.mt_Ti) / u;
  const double fe2 = MX(p, ix.mt_Fe2);
  const double mg = MX(p, ix.mt_Mg);
  const double divalent = MX(p, ix.mt_Ti) + kSpinelDivalentShare5;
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

/// The Wo bound of a pyroxene: XWo at most `ratio` (XEn + XFs), ratio =
/// w / (1 - w) for the phase's highest Wo share w; `wo` is 0 for any other phase.
struct WO_BOUND_T {
  int en = 0, fs = 0, wo = 0;
  double ratio = 0.0;
};

WO_BOUND_T WO_BOUND_OF(const PHASE_T& p) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  WO_BOUND_T b;
  if (p.index == ix.Ag) b = {ix.ag_En, ix.ag_Fs, ix.ag_Wo};
  if (p.index == ix.Pg) b = {ix.pg_En, ix.pg_Fs, ix.pg_Wo};
  if (p.index == ix.Op) b = {ix.op_En, ix.op_Fs, ix.op_Wo};
  if (b.wo <= 0 || b.en <= 0 || b.fs <= 0) return WO_BOUND_T{};
  for (const PYROXENE_WO_MAX_T& limit : kPyroxeneWoMax)
    if (TEXT_TRIM(p.code) == limit.code) b.ratio = limit.wo_max / (1.0 - limit.wo_max);
  return b.ratio > 0.0 ? b : WO_BOUND_T{};
}

/// Caps the pyroxene's XWo at its bound and returns what was taken off: the
/// Ca beyond what the M2 site holds stabilizes no more pyroxene.
double CAP_WO(PHASE_T& p, const WO_BOUND_T& b) {
  if (b.wo == 0) return 0.0;
  const double cap = b.ratio * (MX(p, b.en) + MX(p, b.fs));
  const double excess = MX(p, b.wo) - cap;
  if (!(excess > 0.0)) return 0.0;
  MX(p, b.wo) = cap;
  return excess;
}

/// What stays fixed while one saturation temperature is sought: each
/// evaluation of F(T) then does only the work that depends on T.
struct EQUATIONS_T {
  PHASE_T* phase = nullptr;
  double p_bar_above_1 = 0.0;  // 1000 P - 1, bar
  double log_fo2 = 0.0;        // log fO2 of the equations
  int al_minal = 0;            // pyroxene Al end-member taken as a partition coefficient, or 0
  double al_x = 0.0;           // its fraction: the coefficient times the melt's Al2O3
  bool ilmenite = false;
  bool magnetite = false;
  WO_BOUND_T wo_bound;         // pyroxenes: the Wo share the structure allows
};

/// The per-call constants of F for `p` with the current melt and system, taken
/// in the order F always took them (the pressure before log fO2, whose buffer
/// may write a default pressure into the system).
EQUATIONS_T EQUATIONS_OF(PHASE_T& p) {
  SYSTEM_T& s = CHEM.system;
  const CHEM_INDEX_T& ix = CHEM.ix;
  EQUATIONS_T eq;
  eq.phase = &p;
  eq.p_bar_above_1 = PRESSURE_BAR_ABOVE_1BAR(s.p);
  eq.log_fo2 = CHEM_SAMPLE_LOGFO2(s);
  const int al = PYROXENE_AL_MINAL(p);
  if (al > 0 && p.minals(al).activity_model == 1) {
    eq.al_minal = al;
    eq.al_x = p.minals(al).ln_kd * CHEM.melt().x(ix.Al2O3);
  }
  eq.ilmenite = p.index == ix.Il;
  eq.magnetite = p.index == ix.Mt;
  eq.wo_bound = WO_BOUND_OF(p);
  return eq;
}

/// F(T) = 1 - sum of the end-member fractions at T; sets the end-members' x.
double DEFICIT(const EQUATIONS_T& eq, double T) {
  ++THERMO.evaluations;
  PHASE_T& p = *eq.phase;
  const double Tc = T > kThermoTMax ? kThermoTMax : std::max(kThermoTMin, T);
  const double inv_t = 1.0 / Tc;
  const double p_t = eq.p_bar_above_1 / Tc;
  double sum = 0.0;  // taken in end-member order in the same pass, except for ilmenite
  for (MINAL_T& m : p.minals) {
    if (m.term_coef.empty() || m.melt_activity == 0.0) {  // end-members without equation first
      m.x = 0.0;
    } else {
      double z = m.ln_kd + m.coef_inv_t * inv_t + m.coef_p_t * p_t + m.coef_logfo2 * eq.log_fo2;
      z = z > kExpLimit ? kExpLimit : (z < -kExpLimit ? -kExpLimit : z);
      m.x = m.melt_activity * std::exp(z);
    }
    sum += m.x;
  }
  if (eq.ilmenite) {
    ILMENITE_COUPLE_MG(p);
    sum = 0.0;
    for (const MINAL_T& m : p.minals) sum += m.x;
  }
  // Within F, so that the saturation temperature is the bounded pyroxene's
  // (F stays continuous in T).
  sum -= CAP_WO(p, eq.wo_bound);
  if (eq.al_minal > 0) MX(p, eq.al_minal) = eq.al_x;
  if (eq.magnetite) MAGNETITE_BALANCE(p);
  if (eq.ilmenite) ILMENITE_BALANCE(p);
  return 1.0 - sum;
}

/// F of one call as a function object for the solver kit.
struct DEFICIT_FN {
  const EQUATIONS_T* eq;
  double operator()(double T) const { return DEFICIT(*eq, T); }
};

bool MELT_HAS_NEGATIVE(const PHASE_T& melt) {
  for (double e : melt.ml)
    if (e < 0.0) return true;
  return false;
}

/// ln_kd and melt activity of every end-member from the melt terms of the
/// current melt (shared with the other minerals and calls on the same melt);
/// true when any end-member has terms.
bool PREPARE_MINALS(PHASE_T& phase) {
  PHASE_T& melt = CHEM.melt();
  SYSTEM_T& s = CHEM.system;
  MELT_TERMS_T& terms = THERMO.melt_terms;
  CHEM_MELTTERMS_UPDATE(terms, melt.x, s);  // the melt is not changed within one call
  bool any_terms = false;
  for (MINAL_T& m : phase.minals) {
    if (m.term_row.size() != m.term_name.size()) CHEM_PHASEMINALRESOLVETERMS(m);  // a record not read from a file
    m.ln_kd = CHEM_MELTTERMS_LNKD(terms, m, s);
    m.melt_activity = CHEM_PHASEMINALGETACTIVITY(m, melt.x, terms.cations);
    any_terms = any_terms || !m.term_coef.empty();
  }
  return any_terms;
}

void REPORT_SOLVER_FAILURE(const PHASE_T& phase, int& status) {
  ERROR("Error during calculation equilbrium temperature for " + std::string(TEXT_TRIM(phase.name)));
  status = -1;
}

/// Ends of a bracket as the search takes them (a may lie above b), K.
struct BRACKET_T {
  double a = 0.0;
  double b = 0.0;
};

/// The cold bracket, from the end-members' own estimates: the lowest
/// temperature at which one end-member alone overshoots, and the highest at
/// which one has K = 1. F is not evaluated.
BRACKET_T COLD_BRACKET(const PHASE_T& phase, const EQUATIONS_T& eq) {
  const double m = phase.minals.size();
  const double n_p = eq.p_bar_above_1;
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
  BRACKET_T cold;
  cold.a = std::max(kThermoTMin, lo);
  if (cold.a > kBracketTMax) cold.a = kThermoTMin;
  cold.b = (hi < kThermoTMin || hi > kBracketTMax) ? kThermoTMax : hi;
  return cold;
}

/// The searched interval of the warm start with F at its ends.
struct WARM_SEARCH_T {
  double lo, f_lo, hi, f_hi;
  int evaluations;
};

/// Grows the searched interval by kWarmGrowth on the side where |F| is
/// smaller (towards the zero of a monotonic F), or on the only side still open
/// within [lo_end, hi_end]; false when both sides have reached the ends.
bool WIDEN(const DEFICIT_FN& F, double lo_end, double hi_end, WARM_SEARCH_T& w) {
  const bool up_open = w.hi < hi_end, down_open = w.lo > lo_end;
  if (!up_open && !down_open) return false;
  const double growth = (kWarmGrowth - 1.0) * (w.hi - w.lo);
  if (up_open && (!down_open || std::fabs(w.f_hi) <= std::fabs(w.f_lo))) {
    w.hi = std::min(hi_end, w.hi + growth);
    w.f_hi = F(w.hi);
  } else {
    w.lo = std::max(lo_end, w.lo - growth);
    w.f_lo = F(w.lo);
  }
  ++w.evaluations;
  return true;
}

/// A narrow bracket about the previous saturation temperature `guess`, grown
/// until F changes sign, never beyond the cold bracket. False when `guess` is
/// not strictly inside the cold bracket or F keeps its sign over all of it.
bool WARM_BRACKET(const DEFICIT_FN& F, const BRACKET_T& cold, double guess, WARM_SEARCH_T& w) {
  const double lo_end = std::min(cold.a, cold.b), hi_end = std::max(cold.a, cold.b);
  if (!(guess > lo_end && guess < hi_end)) return false;
  w.lo = std::max(lo_end, guess - kWarmHalfWidth_K);
  w.hi = std::min(hi_end, guess + kWarmHalfWidth_K);
  w.f_lo = F(w.lo);
  w.f_hi = F(w.hi);
  w.evaluations = 2;
  for (;;) {
    if (!std::isfinite(w.f_lo) || !std::isfinite(w.f_hi)) return false;
    if (!zbren_detail::SAME_SIGN(w.f_lo, w.f_hi)) return true;  // a zero at an end included
    if (!WIDEN(F, lo_end, hi_end, w)) return false;
  }
}

/// Brent on the warm bracket, its ends' values reused; the bracket search
/// counts against the same evaluation limit as a cold solve.
ZBREN_RESULT SOLVE_WARM(const DEFICIT_FN& F, const WARM_SEARCH_T& w) {
  const int spent_before_ends = w.evaluations - 2;
  ZBREN_RESULT r = CALC_ZBREN_FROM_ENDS(F, w.lo, w.f_lo, w.hi, w.f_hi, kBrentTolBracket, kBrentTolBracket,
                                        kBrentMaxEvaluations - spent_before_ends);
  r.evaluations += spent_before_ends;
  return r;
}

/// The cold-bracket solve as calibrated: GSL's Brent step through CALC_ZBREN.
ZBREN_RESULT SOLVE_CALIBRATED(const DEFICIT_FN& F, const BRACKET_T& cold) {
  return CALC_ZBREN(SOLVER_FN1(F), cold.a, cold.b, kBrentTolBracket, kBrentTolBracket, kBrentMaxEvaluations);
}

/// Saturation temperature in the cold bracket. With warm_start the search
/// starts about `guess`, the previous saturation temperature: a warm bracket is
/// accepted only inside the cold bracket, so the zero is the cold bracket's as
/// long as F has a single zero there (which holds when every end-member's K
/// falls, or every one rises, with T; with several zeros the warm start keeps
/// to the one the phase is following). Any failure of the warm start falls back
/// to the cold bracket, and a failure there is decided by the calibrated
/// solver, so the warm start adds no failure of its own.
ZBREN_RESULT SOLVE_BRACKETED(const PHASE_T& phase, const EQUATIONS_T& eq, double guess) {
  const DEFICIT_FN F{&eq};
  const BRACKET_T cold = COLD_BRACKET(phase, eq);
  if (!THERMO.warm_start) return SOLVE_CALIBRATED(F, cold);
  WARM_SEARCH_T w{};
  if (WARM_BRACKET(F, cold, guess, w)) {
    const ZBREN_RESULT r = SOLVE_WARM(F, w);
    if (r.status == kSolverOk) return r;
  }
  const ZBREN_RESULT r = CALC_ZBREN_INLINE(F, cold.a, cold.b, kBrentTolBracket, kBrentTolBracket, kBrentMaxEvaluations);
  return r.status == kSolverOk ? r : SOLVE_CALIBRATED(F, cold);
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
bool SOLVE_SATURATION_T(PHASE_T& phase, const EQUATIONS_T& eq, double guess, double& T_sol, int& status) {
  if (COEF_INV_T_ONE_SIGN(phase) || phase.index == CHEM.ix.Pl) {
    const ZBREN_RESULT r = SOLVE_BRACKETED(phase, eq, guess);
    if (r.status != kSolverOk) {
      REPORT_SOLVER_FAILURE(phase, status);
      return false;
    }
    T_sol = r.b;
    return true;
  }
  const SOLVER_FN1 F = DEFICIT_FN{&eq};
  const bool low_negative = F(kFixedTLow) < 0.0;
  const bool high_negative = F(kFixedTHigh) < 0.0;
  if (low_negative != high_negative) {
    const ZBREN_RESULT r = CALC_ZBREN(F, kFixedTLow, kFixedTHigh, kBrentTolFixed, kBrentTolFixed, kBrentMaxEvaluations);
    if (r.status != kSolverOk) {
      REPORT_SOLVER_FAILURE(phase, status);
      return false;
    }
    T_sol = r.b;
    return true;
  }
  THERMO.guess = {kMuellerGuess, kMuellerGuess};
  const ZREAL_RESULT r = CALC_ZREAL(F, kMuellerTol, kMuellerTol, kMuellerEps, kMuellerEta, kMuellerRoots,
                                    kMuellerMaxIterations, THERMO.guess);
  if (r.status == kSolverOk && r.nfound == kMuellerRoots) {
    THERMO.roots = r.x;
  } else {
    // No two roots: the lowest temperature of the range, said once per sample.
    THERMO.roots = {kThermoTMin, kThermoTMin};
    ERROR("Mueller's search found no two saturation temperatures for " + std::string(TEXT_TRIM(phase.name)) +
          ": it is read as " + FMT_FREE(kThermoTMin) + " K, below every path");
  }
  T_sol = std::min(THERMO.roots[0], THERMO.roots[1]);
  return true;
}

/// Magnetite's saturation temperature lies this far above the root of F
/// (before the ceiling kMagnetiteTMax), K.
double MAGNETITE_T_RISE() { return std::exp(LOGFO2_OR_ZERO(CHEM.system) / kMagnetiteFo2Scale + kMagnetiteFo2Offset); }

/// The root of F behind a phase temperature `t` that THERMO_PHASEGET wrote:
/// without the phase's shift and magnetite's rise.
double ROOT_BEHIND(const PHASE_T& phase, double t) {
  const double T = t - phase.shift;
  return phase.index == CHEM.ix.Mt ? T - MAGNETITE_T_RISE() : T;
}

/// End-member fractions to a sum of one; all zero when they sum to exactly 0.
void NORMALISE_MINALS(PHASE_T& phase) {
  double s = 0.0;
  for (const MINAL_T& m : phase.minals) s += m.x;
  for (MINAL_T& m : phase.minals) m.x = s == 0.0 ? 0.0 : m.x / s;
}

}  // namespace

double THERMO_PHASEGETCOMPOS(double T) {
  const int i = THERMO.phase_index;
  if (i < 1 || i > CHEM.nphases()) {  // nothing registered: no end-member present
    ++THERMO.evaluations;
    return 1.0;
  }
  return DEFICIT(EQUATIONS_OF(CHEM.phases(i)), T);
}

void THERMO_PHASEGET(PHASE_T& phase, double temperature, int& status) {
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
    // Only a phase of the table is registered: its index cannot dangle.
    const bool in_table = phase.index >= 1 && phase.index <= CHEM.nphases() && &CHEM.phases(phase.index) == &phase;
    THERMO.phase_index = in_table ? phase.index : 0;
    const EQUATIONS_T eq = EQUATIONS_OF(phase);
    if (!SOLVE_SATURATION_T(phase, eq, ROOT_BEHIND(phase, temperature), T_sol, status)) return;
    DEFICIT(eq, T_sol);
    if (phase.index == CHEM.ix.Mt) T_sol = std::min(kMagnetiteTMax, T_sol + MAGNETITE_T_RISE());
    NORMALISE_MINALS(phase);
  }
  phase.t = T_sol + phase.shift;
}

long long THERMO_EVALUATIONS() { return THERMO.evaluations; }
