// MTORVELIX_EQUIL: equilibrium of one mineral with the melt (a damped
// fixed-point iteration on the mineral's end-member fractions) and the
// multiphase equilibrium that fixes the system temperature (liquidus), the
// buffer log fO2 and the ferric/ferrous split of the melt.
#include "core/TORVELIX_Equil.h"

#include <cmath>
#include <vector>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_SampleRecord.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_fixedpoint.h"
#include "modules/_lib_thermometry.h"

namespace {

// ---- phase equilibrium: constants of the damped iteration -------------------

/// Share of the first equilibrium composition in the start point.
constexpr double kStartShare = 0.0001;
/// Relaxation weight of a new evaluation at the start.
constexpr double kRelaxStart = 0.99;
/// Temperature changes (K) below this count as converged / as repeated.
constexpr double kDeltaTTiny = 1e-16;
/// Extra damping when the temperature change repeats itself or grows.
constexpr double kOscillationDamp = 0.95;
/// The relaxation weight shrinks by (1 - k / kRelaxDecaySteps) at inner step k.
constexpr double kRelaxDecaySteps = 100000.0;
/// The iteration ends once the relaxation weight has fallen below this.
constexpr double kRelaxMin = 1e-16;
/// Most inner steps of one outer pass (50001 evaluations).
constexpr int kInnerStepsMax = 50000;
/// The fast engine's damped search, which takes over only where the
/// accelerated one did not converge, stops its pass sooner: in a melt nearly
/// used up it otherwise spends thousands of evaluations per call on the last
/// digits of a composition that barely moves the temperature.
constexpr int kInnerStepsMaxFast = 500;
/// Restarts of the fast engine's damped search before its last pass.
constexpr int kRestartsMaxFast = 8;
/// Shrinking of the relaxation weight on a restart.
constexpr double kRestartDamp = 0.75;

// ---- multiphase equilibrium ----------------------------------------------------

/// The temperature loop of one phase stops when the system T moves by no more (K).
constexpr double kPhaseLoopTolK = 0.09;
/// Most passes of the temperature loop of one phase.
constexpr int kPhaseLoopPassesMax = 49;

/// An absent mineral this far below the system temperature (K) is not
/// evaluated again within the move by the fast engine.
constexpr double kAbsentMarginK = 2.0;

/// Work vectors of one phase-equilibrium iteration, one element per end-member.
struct PHASEEQUIL_WORK {
  RVec x_start;     // end-member fractions on entry
  RVec x_eq_start;  // fractions of the first evaluation
  RVec x_cur;       // current iterate
  RVec x_new;       // trial composition, then the evaluation's result
  double dT_prev = 1.0;
  double dT = 1.0;
  double relax = kRelaxStart;
};

/// r := the phase's end-member fractions (r keeps its storage).
void MINAL_FRACTIONS(const PHASE_T& phase, RVec& r) {
  r.v.resize(static_cast<std::size_t>(phase.minals.size()));
  for (int k = 1; k <= phase.minals.size(); ++k) r(k) = phase.minals(k).x;
}

/// r := ARR_TO_1(wa * a + wb * b); r may be a itself.
void BLEND(double wa, const RVec& a, double wb, const RVec& b, RVec& r) {
  r.v.resize(a.v.size());
  for (int k = 1; k <= a.size(); ++k) r(k) = wa * a(k) + wb * b(k);
  ARR_TO_1_INPLACE(r);
}

/// One thermometer evaluation: writes the phase's t and end-member fractions
/// and returns the fractions in `x`.
void CALCULATECOMPOSITION(PHASE_T& phase, int& status, RVec& x) {
  THERMO_PHASEGET(phase, phase.t, status);
  if (status == -1) ERROR("[calculateComposition]");
  MINAL_FRACTIONS(phase, x);
}

/// A phase not yet crystallized: one evaluation, with the fractions before and
/// after it kept in the end-member records.
void EQUIL_ABSENT(PHASE_T& phase, int& status) {
  for (MINAL_T& m : phase.minals) m.x_before = m.x;
  THERMO_PHASEGET(phase, phase.t, status);
  for (MINAL_T& m : phase.minals) {
    m.x_after = m.x;
    m.x_prev = m.x;
  }
}

enum class PASS_END { kFinished, kRanOut, kRestart, kFailed };

/// One outer pass of the damped iteration, from w.x_cur. Ends converged (or by
/// the relaxation weight), at its step limit, on a composition the melt cannot
/// supply (restart), or on a failed evaluation.
PASS_END EQUIL_PASS(PHASE_T& phase, PHASEEQUIL_WORK& w, double T0, int& status) {
  w.x_new = w.x_cur;
  double T_prev = T0;
  double a = w.relax;
  const int steps_max = ENGINE_LITERAL() ? kInnerStepsMax : kInnerStepsMaxFast;
  for (int k = 0; k <= steps_max; ++k) {
    w.relax = a * (1.0 - k / kRelaxDecaySteps);
    if (!CHEM_PHASESETCOMPOS(phase, w.x_new)) return PASS_END::kRestart;
    CALCULATECOMPOSITION(phase, status, w.x_new);
    if (status == -1) return PASS_END::kFailed;
    const double T = phase.t;
    w.dT = std::fabs(T - T_prev);
    if (w.dT < kDeltaTTiny) return PASS_END::kFinished;  // x_cur was just applied
    if (std::fabs(w.dT_prev - w.dT) < kDeltaTTiny) {
      BLEND(kOscillationDamp, w.x_new, 1.0 - kOscillationDamp, w.x_cur, w.x_new);
      w.relax *= kOscillationDamp;
    }
    if (w.dT > w.dT_prev) {
      BLEND(kOscillationDamp, w.x_new, 1.0 - kOscillationDamp, w.x_cur, w.x_new);
      w.relax *= kOscillationDamp;
    }
    BLEND(w.relax, w.x_new, 1.0 - w.relax, w.x_cur, w.x_new);
    w.dT_prev = w.dT;
    T_prev = T;
    w.x_cur = w.x_new;
    a = w.relax;
    if (w.relax < kRelaxMin) return PASS_END::kFinished;
  }
  return PASS_END::kRanOut;
}

/// A present phase: the damped fixed-point iteration with restarts.
EQUIL_END EQUIL_PRESENT(PHASE_T& phase, int& status) {
  PHASEEQUIL_WORK w;
  MINAL_FRACTIONS(phase, w.x_cur);
  CALCULATECOMPOSITION(phase, status, w.x_new);
  if (status == -1) {
    ERROR("[TORVELIX_PhaseEquil]");
    return EQUIL_END::kConverged;
  }
  const double T0 = phase.t;
  w.x_start = w.x_cur;
  w.x_eq_start = w.x_new;
  BLEND(kStartShare, w.x_eq_start, 1.0 - kStartShare, w.x_start, w.x_cur);
  bool last_pass = false;
  const int restarts_max = ENGINE_LITERAL() ? -1 : kRestartsMaxFast;
  PASS_END end = PASS_END::kFinished;
  for (int restarts = 1;; ++restarts) {
    end = EQUIL_PASS(phase, w, T0, status);
    if (end == PASS_END::kFailed) {
      ERROR("[TORVELIX_PhaseEquil]");
      status = -1;
      return EQUIL_END::kConverged;
    }
    if (end == PASS_END::kFinished || end == PASS_END::kRanOut || last_pass) break;
    // Restart closer to the entry composition with a smaller weight. Each
    // restart shrinks the weight by 0.75; once it is below the weight limit of
    // the inner iteration, one more pass applies and evaluates the restart
    // point and the search ends there.
    const double share = w.relax * kStartShare;
    BLEND(share, w.x_eq_start, 1.0 - share, w.x_start, w.x_cur);
    w.relax *= kRestartDamp;
    last_pass = !(w.relax >= kRelaxMin) || restarts == restarts_max;
  }
  for (int k = 1; k <= phase.minals.size(); ++k) phase.minals(k).x = w.x_cur(k);
  if (status != -1) status = 0;
  // A search that ended on its restarts (last_pass) settled on the restart point.
  return end == PASS_END::kRanOut ? EQUIL_END::kRanOut : EQUIL_END::kConverged;
}

// ---- phase equilibrium, accelerated -------------------------------------------

/// Converged when the temperature moves by no more than this share of itself
/// (well above the saturation search's own resolution, 4.4e-14 T) while the
/// composition reproduces itself to kAccelResidualLoose; or at once when it
/// reproduces itself to kAccelResidualTight (end-member fractions).
constexpr double kAccelTolRelT = 1e-12;
constexpr double kAccelResidualLoose = 1e-8;
constexpr double kAccelResidualTight = 1e-12;
/// Evaluations before the accelerated search gives way to the damped one.
constexpr int kAccelEvaluationsMax = 60;
/// Halvings of a step towards the last composition the melt could supply.
constexpr int kAccelHalvingsMax = 8;

/// kBlocked: the melt could not supply the next composition the search asked
/// for; the mineral keeps the last one it could (the damped search, which
/// would only restart towards it again and again, is not tried).
enum class ACCEL_END { kConverged, kFailed, kGaveUp, kBlocked };

/// v := v with negative entries cut to zero, to a sum of one; false if nothing is left.
bool TO_FRACTIONS(ANDERSON_T::VEC& v, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    v[i] = v[i] > 0.0 ? v[i] : 0.0;
    s += v[i];
  }
  if (!(s > 0.0) || !std::isfinite(s)) return false;
  for (int i = 0; i < n; ++i) v[i] /= s;
  return true;
}

/// Applies w.x to the phase; a composition the melt cannot supply is moved
/// halfway back towards the last one it could, a few times. False if none fits.
bool APPLY_TRIAL(PHASE_T& phase, ACCEL_WORK_T& w, int n, bool have_ok) {
  for (int h = 0;; ++h) {
    for (int i = 0; i < n; ++i) w.trial(i + 1) = w.x[i];
    if (CHEM_PHASESETCOMPOS(phase, w.trial)) return true;
    if (!have_ok || h == kAccelHalvingsMax) return false;
    for (int i = 0; i < n; ++i) w.x[i] = 0.5 * (w.x[i] + w.last_ok[i]);
    ANDERSON_FORGET(w.anderson);
  }
}

/// A present phase by the accelerated fixed point x = G(x), G the
/// thermometer's end-member fractions with x applied to the phase.
ACCEL_END EQUIL_PRESENT_ACCELERATED(ACCEL_WORK_T& w, PHASE_T& phase, int& status) {
  const int n = phase.minals.size();
  if (n < 1 || n > kFixedPointDimMax) return ACCEL_END::kGaveUp;
  w.trial.v.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) w.x[i] = phase.minals(i + 1).x;
  if (!TO_FRACTIONS(w.x, n)) return ACCEL_END::kGaveUp;
  ANDERSON_START(w.anderson, n, n - 1 < kFixedPointDepthMax ? n - 1 : kFixedPointDepthMax);
  double T_prev = 0.0;
  int k = 0;
  bool blocked = false;
  for (; k < kAccelEvaluationsMax; ++k) {
    if (!APPLY_TRIAL(phase, w, n, k > 0)) {
      blocked = k > 0;
      break;
    }
    CALCULATECOMPOSITION(phase, status, w.image);
    if (status == -1) {
      ERROR("[TORVELIX_PhaseEquil]");
      return ACCEL_END::kFailed;
    }
    double residual = 0.0;
    for (int i = 0; i < n; ++i) {
      w.g[i] = w.image(i + 1);
      residual = std::fmax(residual, std::fabs(w.g[i] - w.x[i]));
    }
    const double T = phase.t;
    const bool t_settled = k > 0 && std::fabs(T - T_prev) <= kAccelTolRelT * std::fabs(T);
    if (residual <= kAccelResidualTight || (t_settled && residual <= kAccelResidualLoose)) {
      for (int i = 0; i < n; ++i) phase.minals(i + 1).x = w.x[i];  // the composition applied
      return ACCEL_END::kConverged;
    }
    T_prev = T;
    w.last_ok = w.x;
    ANDERSON_NEXT(w.anderson, w.x.data(), w.g.data(), w.next.data());
    w.x = w.next;
    if (!TO_FRACTIONS(w.x, n)) {
      w.x = w.g;
      ANDERSON_FORGET(w.anderson);
    }
  }
  // The damped search takes over from the last composition the melt supplied
  // (the entry composition, untouched, when not even that could be applied).
  if (k > 0)
    for (int i = 0; i < n; ++i) phase.minals(i + 1).x = w.last_ok[i];
  return blocked ? ACCEL_END::kBlocked : ACCEL_END::kGaveUp;
}

// ---- multiphase equilibrium helpers --------------------------------------------

/// Buffer log fO2 at the system temperature, the melt's iron ratio from the iron
/// model and the melt's FeO/Fe2O3 split. `normalise_ml` takes the normalised
/// moles as the model composition, otherwise the melt's x.
void UPDATE_REDOX(bool normalise_ml) {
  SYSTEM_T& s = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  if (s.buffer_index != 0) s.log_fo2 = CHEM_LOGFO2(s.t, s.p, s.buffer_index) + s.buffer_shift;
  const RVec normalised = normalise_ml ? ARR_TO_1(melt.ml) : RVec{};
  s.fe_ratio = FERAT_GETRATIO(FERAT.FE_MODEL, normalise_ml ? normalised : melt.x, s.t, LOGFO2_OR_ZERO(s), s.p);
  FERAT_CALC(melt.ml, s.fe_ratio);
  ARR_TO_1_INTO(melt.ml, melt.x);
}

/// System temperature := the highest phase temperature (the liquidus), and the
/// melt takes it.
void TAKE_LIQUIDUS() {
  PHASE_T& melt = CHEM.melt();
  if (melt.t > 0.0) melt.t = 0.0;
  double t_max = -kHuge;
  for (const PHASE_T& ph : CHEM.phases) t_max = ph.t > t_max ? ph.t : t_max;
  CHEM.system.t = t_max;
  melt.t = t_max;
}

/// One phase settled against the melt: its equilibrium repeated until the system
/// temperature, which feeds back through the melt's redox state, stays put;
/// kRanOut when it did not within kPhaseLoopPassesMax passes.
EQUIL_END SETTLE_PHASE(SAMPLE_RECORD_T& rec, PHASE_T& ph, int& status) {
  SYSTEM_T& s = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  s.t_prev = 2.0 * s.t;
  if (!(std::fabs(s.t_prev - s.t) > kPhaseLoopTolK)) return EQUIL_END::kConverged;
  for (int pass = 1; pass <= kPhaseLoopPassesMax; ++pass) {
    s.t_prev = s.t;
    UPDATE_REDOX(false);
    const EQUIL_END inner = TORVELIX_PHASEEQUIL(rec, ph, status);
    if (status == -1) return EQUIL_END::kConverged;
    if (ph.t <= 0.0 || ph.amount <= 0.0) {
      TAKE_LIQUIDUS();
    } else {
      melt.t = ph.t;
      s.t = ph.t;
    }
    if (std::fabs(s.t_prev - s.t) <= kPhaseLoopTolK) return inner;
  }
  return EQUIL_END::kRanOut;
}

/// The fast engine leaves an absent mineral out of the multiphase equilibrium
/// when it was evaluated in this move and lies well below the system
/// temperature; otherwise the mineral is recorded as evaluated now.
bool ABSENT_KEPT(ABSENT_MEMORY_T& absent, const PHASE_T& ph) {
  if (ENGINE_LITERAL() || CONFIG.route == CONFIG.route_therm || ph.amount > 0.0 || ph.index < 1) return false;
  auto& seen = absent.evaluated_in;
  const auto i = static_cast<std::size_t>(ph.index);
  if (seen.size() <= i) seen.resize(i + 1, -1);
  if (seen[i] == absent.move && ph.t < CHEM.system.t - kAbsentMarginK) return true;
  seen[i] = absent.move;
  return false;
}

}  // namespace

EQUIL_END EQUIL_WORSE(EQUIL_END a, EQUIL_END b) {
  return a == EQUIL_END::kRanOut || b == EQUIL_END::kRanOut ? EQUIL_END::kRanOut : EQUIL_END::kConverged;
}

void EQUIL_NEW_MOVE(SAMPLE_RECORD_T& rec) { ++rec.absent.move; }

void EQUIL_REFRESH_ABSENT(SAMPLE_RECORD_T& rec, int& status) {
  for (int i = 2; i <= CHEM.nphases() && status != -1; ++i) {
    PHASE_T& ph = CHEM.phases(i);
    if (ph.active && ph.amount <= 0.0) TORVELIX_PHASEEQUIL(rec, ph, status);
  }
}

EQUIL_END TORVELIX_PHASEEQUIL(SAMPLE_RECORD_T& rec, PHASE_T& phase, int& status) {
  if (!phase.enabled) return EQUIL_END::kConverged;
  if (phase.amount <= 0.0) {
    EQUIL_ABSENT(phase, status);
    return EQUIL_END::kConverged;
  }
  ++ENGINE.counts.equil_present;
  if (!ENGINE_LITERAL()) {
    // A search blocked by what the melt can supply keeps the last composition
    // it could: as converged as the melt allows.
    const ACCEL_END end = EQUIL_PRESENT_ACCELERATED(rec.accel, phase, status);
    if (end == ACCEL_END::kFailed) status = -1;
    if (end != ACCEL_END::kGaveUp) return EQUIL_END::kConverged;
    ++ENGINE.counts.accel_fallbacks;
  }
  return EQUIL_PRESENT(phase, status);
}

EQUIL_END TORVELIX_EQUIL(SAMPLE_RECORD_T& rec, int& status) {
  SYSTEM_T& s = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  status = 0;
  if (s.t == 0.0) {
    for (PHASE_T& ph : CHEM.phases) THERMO_PHASEGET(ph, ph.t, status);
    double t_max = -kHuge;
    for (const PHASE_T& ph : CHEM.phases) t_max = ph.t > t_max ? ph.t : t_max;
    s.t = t_max;
  }
  UPDATE_REDOX(true);
  if (ARR_MIN(melt.ml) < 0.0) {
    status = -1;
    return EQUIL_END::kConverged;
  }
  EQUIL_END end = EQUIL_END::kConverged;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    if (ARR_MIN(melt.ml) < 0.0 || ARR_MIN(ph.ml) < 0.0) {
      // The sample's step fails (the run loop says so and goes on with the next sample).
      ERROR("Melt composition contains negative value");
      status = -1;
      return end;
    }
    if (!ph.active || ABSENT_KEPT(rec.absent, ph)) continue;
    end = EQUIL_WORSE(end, SETTLE_PHASE(rec, ph, status));
    if (status == -1) return end;
    TAKE_LIQUIDUS();
  }
  if (s.t_given && CONFIG.route == CONFIG.route_therm) {
    melt.t = *s.t_given;
    s.t = *s.t_given;
  }
  return end;
}
