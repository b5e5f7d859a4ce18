// The calculation run: configuration, the sample loop and the crystallization
// path of each sample, step by step, with every way a sample ends.
#include "core/TORVELIX_Run.h"

#include <cmath>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "core/TORVELIX_CalibrationRange.h"
#include "core/TORVELIX_Constants.h"
#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Equil.h"
#include "core/TORVELIX_Fluid.h"
#include "core/TORVELIX_Fract.h"
#include "core/TORVELIX_OlivineRoutes.h"
#include "core/TORVELIX_Output.h"
#include "core/TORVELIX_PhaseProportions.h"
#include "core/TORVELIX_Reset.h"
#include "core/TORVELIX_Residua.h"
#include "core/TORVELIX_RunRecord.h"
#include "core/TORVELIX_SampleRecord.h"
#include "core/TORVELIX_Solubility.h"
#include "core/TORVELIX_StepControl.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_names.h"
#include "modules/_lib_text.h"

namespace {

/// Most samples when NCOMPOS is zero or negative.
constexpr int kSamplesUnlimited = 10000;
/// At most this many multiphase-equilibrium calls per balancing iteration,
/// stopping once the temperature moves by no more than kEquilRepeatTolK (K).
constexpr int kEquilRepeatMax = 7;
constexpr double kEquilRepeatTolK = 1e-4;
/// The fast engine's tolerance: a tenth of the balance tolerance of the
/// proportions still (each repetition moves T by about a twentieth of the one
/// before, so the temperature is then settled to a few 1e-5 K).
constexpr double kEquilRepeatTolFastK = 1e-3;
/// Balancing iterations per step beyond which the step fails.
constexpr int kIterationsMax = 5000;
/// A melt component below this (single-cation moles, 2^-52 / 2) is set to zero.
constexpr double kMeltTraceMoles = 2.220446049250313e-15;
/// Sulfide amounts (single-cation moles) agree within this.
constexpr double kSulfideAmountTol = 1e-10;
/// Passes of the first step's sulfide settling before the sample is given up.
constexpr int kSulfidePassesMax = 100;
/// A step after the first that crystallizes less than this share of Fi_STEP
/// beyond the last row adds no row: its row would repeat that one (the
/// crystallized fraction is written to a hundredth of a mol%, a hundredth of
/// the usual Fi_STEP).
constexpr double kStepRowShareMin = 0.01;
/// Steps per sample the literal engine allows beyond the fi_max / fi_step a
/// regular path needs: a path that stops advancing ends its sample.
constexpr int kStepsFactor = 10;
constexpr int kStepsSpare = 100;
/// Width of the date line of the sample header (ctime layout without newline).
constexpr std::size_t kDateLen = 24;

const char* const kMsgExtract = " [error] Can't extract phases. Stop calculation for current sample.";
const char* const kMsgEquil =
    " [error] Can't calc equilibrium temperature & composition. Stop calculation for current sample.";
const char* const kMsgProportions1 =
    "[error #1] Can't calculate phase proportion's. Stop calculation for current sample.";
const char* const kMsgProportions2 =
    "[error #2] Can't calculate phase proportion's. Stop calculation for current sample.";
const char* const kMsgTooLow = " [error] Temperature too low. Stop calculation for current sample.";
const char* const kMsgSolubility = " [error] Can't calculate phases solubility. Stop calculation for current sample.";
const char* const kMsgResidua =
    " [note] The melt reaches quartz or alkali feldspar saturation, which the program does not model. Stop "
    "calculation for current sample.";
const char* const kMsgTooWet =
    " [note] The melt's H2O rises above the range the thermometers were fitted on (a melt this wet would "
    "crystallize amphibole, which the program does not model). Stop calculation for current sample.";
const char* const kMsgSilicaPoor =
    " [note] The melt's SiO2 falls below the range the thermometers were fitted on (a melt this poor in silica "
    "would crystallize nepheline or melilite, which the program does not model). Stop calculation for current "
    "sample.";

/// Carried from step to step of one sample.
struct SAMPLE_STATE_T {
  explicit SAMPLE_STATE_T(RUN_RECORD_T& of_run) : run(of_run) {}
  RUN_RECORD_T& run;  // the run the sample belongs to
  double frac = 0.0;  // crystallized fraction of the melt, single-cation moles
  int status = 0;     // 0, -1 when a step failed, kEndedByNext
  double start_sio2_wt = 0.0;  // SiO2 of the starting melt, wt% anhydrous
  double start_h2o_wt = 0.0;   // H2O of the starting melt (at its liquidus row), wt%
  int steps_ran_out = 0;  // balanced steps whose equilibrium did not settle
  SAMPLE_RECORD_T rec;    // the engine's memory within the sample
};
/// The status of a sample that __NEXT ended: the user's choice, not a failure.
constexpr int kEndedByNext = 2;

bool CRYST_ROUTE() { return CONFIG.route != CONFIG.route_therm; }

/// " [sample A; step from 12.00 mol.% crystallized": the start of the detail
/// after a message that ends a sample (closed by the caller). The
/// temperature-only route has no steps: the sample alone.
std::string SAMPLE_DETAIL_OPEN(double step_percent) {
  const std::string sample = " [sample " + NAME_SAFE(TEXT_TRIM(CHEM.system.name));
  if (!CRYST_ROUTE()) return sample;
  return sample + "; step from " + fmt::format("{:.2f}", step_percent) + " mol.% crystallized";
}

/// A sample that ends because a step could not be computed (the phases not
/// extracted, no equilibrium, no sulfide balance): its message with the
/// sample and the step, and the run ends with status 1.
void REPORT_FAILED_SAMPLE(SAMPLE_STATE_T& st, const char* message, double step_percent) {
  st.run.incomplete = true;
  CONSOLE_LINE(message + SAMPLE_DETAIL_OPEN(step_percent) + "]");
}

/// Below 500 degC, and also when the temperature is not a number at all.
bool TOO_COLD() {
  const double t_c = CHEM.system.t - kZeroCelsius_K;
  return !std::isfinite(t_c) || t_c < kRunTooColdTMin_C;
}

void REPORT_TOO_COLD(double step_percent) { CONSOLE_LINE(kMsgTooLow + SAMPLE_DETAIL_OPEN(step_percent) + "]"); }

void REPORT_IF_TOO_COLD(double step_percent) {
  if (TOO_COLD()) REPORT_TOO_COLD(step_percent);
}

/// A melt wetter than the thermometers' range ends its path: above
/// kFittedH2OMax_wt, or kWaterRiseMax_wt above a start already wetter.
bool REPORT_IF_TOO_WET(double step_percent, double start_h2o_wt) {
  const double h2o_wt = MELT_H2O_WT();
  const double h2o_max_wt = std::max(kFittedH2OMax_wt, start_h2o_wt + kWaterRiseMax_wt);
  if (!(h2o_wt > h2o_max_wt)) return false;
  CONSOLE_LINE(kMsgTooWet + SAMPLE_DETAIL_OPEN(step_percent) +
               fmt::format("; H2O {:.2f} wt% (from {:.2f}), at most {:.2f}]", h2o_wt, start_h2o_wt, h2o_max_wt));
  return true;
}

/// A melt in the residua system, or poorer in silica than the thermometers'
/// range (judged against its starting SiO2 `start_sio2_wt`, wt%), or wetter
/// than it, ends its path, a result like a path that runs too cold. Judged on
/// the melt of every row written, the liquidus row included: the melt at the
/// end of a step, in equilibrium with the step's crystals.
bool REPORT_IF_BEYOND_THE_MODEL(double step_percent, double start_sio2_wt, double start_h2o_wt) {
  const RESIDUA_T r = MELT_RESIDUA(start_sio2_wt);
  if (r.reached) {
    CONSOLE_LINE(kMsgResidua + SAMPLE_DETAIL_OPEN(step_percent) +
                 fmt::format("; normative Q+Or+Ab+Ne {:.1f} wt%, Q {:.1f} wt%, SiO2 {:.1f} wt%]", r.norm_wt,
                             r.quartz_wt, r.sio2_wt));
  } else if (r.silica_poor) {
    CONSOLE_LINE(kMsgSilicaPoor + SAMPLE_DETAIL_OPEN(step_percent) +
                 fmt::format("; SiO2 {:.1f} wt% (from {:.1f}), normative Ne {:.1f} wt%]", r.sio2_wt, start_sio2_wt,
                             r.nepheline_wt));
  }
  return r.reached || r.silica_poor || REPORT_IF_TOO_WET(step_percent, start_h2o_wt);
}

// ---- sample start ------------------------------------------------------------------

/// "Wed Dec 24 14:03:59 2014": weekday, month, day, time, year.
std::string DATE_LINE() { return LOCAL_TIME_TEXT("%a %b %e %H:%M:%S %Y").substr(0, kDateLen); }

void START_SAMPLE() {
  SYSTEM_T& s = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  melt.mass = CHEM_ML_MASS(melt.ml);
  for (double& m : s.trace_start) m = melt.mass;
  CHEM.phases(CHEM.ix.Sf).active = false;
  CONSOLE_LINE("   [" + NAME_SHOWN(TEXT_TRIM(s.name)) + "]");  // the name as read, once per sample
  CONSOLE_LINE(DATE_LINE());
}

// ---- removal of the previous step's crystals ------------------------------------------

void LIMIT_RESORPTION() {
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    if (ph.dx + ph.amount < 0.0) ph.dx = -ph.amount;
  }
}

/// Rescales the increments to the step size, phase by phase, each against the
/// sum of increments as it stands at that moment. False when that sum is zero
/// or not finite (the scaling is then undefined).
bool SCALE_STEP() {
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    if (ph.dx == 0.0) continue;
    double sum = 0.0;
    for (const PHASE_T& p : CHEM.phases) sum += p.dx;
    if (sum == 0.0 || !std::isfinite(sum)) return false;
    ph.dx = CONFIG.fi_step * ph.dx / sum;
  }
  return true;
}

/// Smallest melt ml(i) - dx * x(i) of the phase's transfer.
double MELT_MIN_AFTER(const PHASE_T& ph) {
  const PHASE_T& melt = CHEM.melt();
  double m = kHuge;
  for (int i = 1; i <= melt.ml.size(); ++i) {
    const double r = melt.ml(i) - ph.dx * ph.x(i);
    m = r < m ? r : m;
  }
  return m;
}

/// Moves the phase's increment from the melt into the phase and settles it.
void REMOVE_ONE(SAMPLE_RECORD_T& rec, PHASE_T& ph, int& status) {
  PHASE_T& melt = CHEM.melt();
  if (ph.dx == 0.0) return;
  if (MELT_MIN_AFTER(ph) < 0.0) {
    TORVELIX_PHASEEQUIL(rec, ph, status);
    if (status == -1) return;
  }
  CHEM_PHASEEXTRACT(melt, ph, ph.dx);
  if (ARR_MIN(melt.ml) < 0.0) {
    status = -1;
    return;
  }
  ph.dx = 0.0;
  TORVELIX_PHASEEQUIL(rec, ph, status);
}

/// Moves each phase's increment from the melt into the phase, in table order.
/// The fast engine first crystallizes the growing minerals and then dissolves
/// the resorbing ones, no more than the growth the melt could supply allows:
/// a step never gives back more than it crystallizes.
void REMOVE_CRYSTALS(SAMPLE_RECORD_T& rec, int& status) {
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    ph.amount_prev = ph.amount;
    ph.mass_prev = ph.mass;
    ph.volume_prev = ph.volume;
  }
  const bool literal = ENGINE_LITERAL();
  double resorbed = 0.0;
  for (int i = 2; i <= CHEM.nphases() && status != -1; ++i) {
    PHASE_T& ph = CHEM.phases(i);
    if (literal || ph.dx > 0.0) REMOVE_ONE(rec, ph, status);
    if (ph.dx < 0.0) resorbed -= ph.dx;
  }
  if (literal || status == -1 || resorbed == 0.0) return;
  const double kept = STEP_RESORPTION_KEPT(resorbed, CONFIG.fi_step);
  for (int i = 2; i <= CHEM.nphases() && status != -1; ++i) {
    PHASE_T& ph = CHEM.phases(i);
    if (!(ph.dx < 0.0)) continue;
    ph.dx *= kept;
    REMOVE_ONE(rec, ph, status);
  }
}

/// Components left at round-off level are cleared; the equilibrium follows.
void CLEAN_MELT(SAMPLE_RECORD_T& rec, int& status) {
  for (PHASE_T& ph : CHEM.phases) ph.dx = 0.0;
  bool cleared = false;
  for (double& m : CHEM.melt().ml) {
    if (m > 0.0 && m < kMeltTraceMoles) {
      m = 0.0;
      cleared = true;
    }
  }
  if (cleared) TORVELIX_EQUIL(rec, status);
}

/// The step's increments scaled to the step size: the literal engine's rule
/// phase by phase, or the fast engine's, which scales them together and keeps
/// resorption from outweighing growth. False when they cannot be scaled.
bool SCALE_INCREMENTS() {
  if (ENGINE_LITERAL()) return SCALE_STEP();
  bool any = false;
  for (int i = 2; i <= CHEM.nphases(); ++i) any = any || CHEM.phases(i).dx != 0.0;
  return !any || STEP_SCALE(CONFIG.fi_step);
}

/// Steps 2 to 7 of a step; false when the sample ends.
bool PREPARE_STEP(SAMPLE_STATE_T& st) {
  LIMIT_RESORPTION();
  const bool scaled = SCALE_INCREMENTS();
  LIMIT_RESORPTION();
  if (scaled) REMOVE_CRYSTALS(st.rec, st.status);
  if (scaled && st.status != -1) CLEAN_MELT(st.rec, st.status);
  if (!scaled || st.status == -1) {
    REPORT_FAILED_SAMPLE(st, kMsgExtract, st.frac * 100.0);
    return false;
  }
  return true;
}

// ---- balance -----------------------------------------------------------------------

/// Multiphase equilibrium repeated until the temperature settles (at most 7
/// calls); kRanOut when it did not, or when the last call's iterations did not.
EQUIL_END SETTLE_EQUIL(SAMPLE_RECORD_T& rec, int& status) {
  SYSTEM_T& s = CHEM.system;
  if (!(std::fabs(s.t) > kEquilRepeatTolK)) return EQUIL_END::kConverged;
  EQUIL_NEW_MOVE(rec);
  const double tol = ENGINE_LITERAL() ? kEquilRepeatTolK : kEquilRepeatTolFastK;
  for (int n = 0; n < kEquilRepeatMax; ++n) {
    const double before = s.t;
    const EQUIL_END last = TORVELIX_EQUIL(rec, status);
    if (status == -1) return EQUIL_END::kConverged;
    if (std::fabs(s.t - before) <= tol) return last;
  }
  return EQUIL_END::kRanOut;
}

void REPORT_EQUIL_FAILURE(SAMPLE_STATE_T& st, double step_percent) {
  const PHASE_T& melt = CHEM.melt();
  int i_min = 1;
  for (int i = 2; i <= melt.ml.size(); ++i)
    if (melt.ml(i) < melt.ml(i_min)) i_min = i;
  if (melt.ml.size() > 0 && melt.ml(i_min) < 0.0)
    CONSOLE_LINE(" [error] " + std::string(TEXT_TRIM(CHEM.oxides(i_min).name)) + " is over.");
  REPORT_FAILED_SAMPLE(st, kMsgEquil, step_percent);
  REPORT_IF_TOO_COLD(step_percent);
}

/// What a balance that did not close leaves behind: the sample, the step and
/// the two phases whose temperatures stayed apart.
std::string BALANCE_FAILURE_DETAIL(const SAMPLE_RECORD_T& rec, double step_percent) {
  const BALANCE_PAIR_T pair = PHASEPROPORTIONS_LAST_PAIR(rec);
  std::string d = SAMPLE_DETAIL_OPEN(step_percent);
  if (pair.i_hot >= 1 && pair.i_hot <= CHEM.nphases() && pair.i_cool >= 1 && pair.i_cool <= CHEM.nphases()) {
    const PHASE_T& hot = CHEM.phases(pair.i_hot);
    const PHASE_T& cool = CHEM.phases(pair.i_cool);
    d += fmt::format("; hottest {} {:.2f} C, coolest {} {:.2f} C", TEXT_TRIM(hot.name), hot.t - kZeroCelsius_K,
                     TEXT_TRIM(cool.name), cool.t - kZeroCelsius_K);
  }
  if (PHASEPROPORTIONS_NO_BALANCE(rec)) d += "; no common temperature found for these minerals";
  return d + "]";
}

/// How a step's balance ended: balanced, balanced with an equilibrium that ran
/// out of its passes, or the end of the sample.
enum class STEP_END { kDone, kRanOut, kEnded };

/// Alternates the multiphase equilibrium with balancing moves of the phase
/// proportions, polling the control files. kRanOut when the equilibrium of
/// the balanced step did not settle within its passes.
STEP_END BALANCE(SAMPLE_STATE_T& st, double step_percent, int& status) {
  SAMPLE_RECORD_T& rec = st.rec;
  for (int iteration = 0;; ++iteration) {
    bool converged = true;
    // A hydrous melt is held at its H2O solubility at the temperature the
    // balance has reached: the step's crystals are balanced with the melt
    // that has exsolved its excess.
    if (CRYST_ROUTE()) FLUID_EQUILIBRATE(DATA_FLUID_FRACT());
    const EQUIL_END settled = SETTLE_EQUIL(rec, status);
    UTIL_CHECKPAUSE();
    UTIL_CHECKSTOP();
    if (status == -1) {
      REPORT_EQUIL_FAILURE(st, step_percent);
      return STEP_END::kEnded;
    }
    if (CRYST_ROUTE()) {
      converged = false;
      TORVELIX_PHASEPROPORTIONS(rec, status, converged);
      if (status == -1) {
        CONSOLE_LINE(kMsgProportions1 + SAMPLE_DETAIL_OPEN(step_percent) + "]");
        REPORT_IF_TOO_COLD(step_percent);
        return STEP_END::kEnded;
      }
    }
    // The fast engine knows earlier when no number of moves can balance the step.
    if (iteration > kIterationsMax || PHASEPROPORTIONS_NO_BALANCE(rec)) {
      status = -1;
      CONSOLE_LINE(kMsgProportions2 + BALANCE_FAILURE_DETAIL(rec, step_percent));
      REPORT_IF_TOO_COLD(step_percent);
      return STEP_END::kEnded;
    }
    UTIL_COUNTER_ITERATION(step_percent, iteration);
    if (UTIL_CHECKNEXT() == -1) {
      status = kEndedByNext;
      REPORT_IF_TOO_COLD(step_percent);
      return STEP_END::kEnded;
    }
    if (converged) return settled == EQUIL_END::kRanOut ? STEP_END::kRanOut : STEP_END::kDone;
  }
}

/// Buffer log fO2 and its offsets at the system temperature.
void UPDATE_BUFFER_OFFSETS() {
  SYSTEM_T& s = CHEM.system;
  s.d_qfm = LOGFO2_OR_ZERO(s) - CHEM_LOGFO2(s.t, s.p, CHEM.ix.QFM);
  s.d_nno = LOGFO2_OR_ZERO(s) - CHEM_LOGFO2(s.t, s.p, CHEM.ix.NNO);
}

/// Temperature check, sulfide saturation, redox of the melt; false when the
/// sample ends.
bool AFTER_BALANCE(SAMPLE_STATE_T& st, double step_percent, int& status) {
  SYSTEM_T& s = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  if (TOO_COLD()) {
    REPORT_TOO_COLD(step_percent);
    return false;
  }
  if (status == -1) return false;
  UPDATE_BUFFER_OFFSETS();
  if (!st.run.cold_sulfur_noted && SOLUBILITY_SULFUR_BELOW_MODEL()) {
    st.run.cold_sulfur_noted = true;
    SOLUBILITY_NOTE_COLD_SULFUR();
  }
  TORVELIX_PHASESOLUBILITY(st.rec, status);
  if (status == -1) {
    REPORT_FAILED_SAMPLE(st, kMsgSolubility, step_percent);
    return false;
  }
  if (s.buffer_index != 0) {
    s.log_fo2 = CHEM_LOGFO2(s.t, s.p, s.buffer_index) + s.buffer_shift;
    UPDATE_BUFFER_OFFSETS();
  }
  s.fe_ratio = FERAT_GETRATIO(FERAT.FE_MODEL, ARR_TO_1(melt.ml), s.t, LOGFO2_OR_ZERO(s), s.p);
  FERAT_CALC(melt.ml, s.fe_ratio);
  melt.x = ARR_TO_1(melt.ml);
  // the row's melt holds no more H2O than it dissolves at the row's temperature
  FLUID_EQUILIBRATE(DATA_FLUID_FRACT());
  return true;
}

/// First step only: a sulfide that separated changes the melt, so the balance
/// is done again until the sulfide amount is stable.
bool SULFIDE_UNSETTLED(double frac) {
  PHASE_T& sf = CHEM.phases(CHEM.ix.Sf);
  return frac == 0.0 && sf.amount > 0.0 && std::fabs(sf.amount - sf.amount_prev) > kSulfideAmountTol;
}

/// Balance, redox and sulfur of one step; false when the sample ends.
bool BALANCE_STEP(SAMPLE_STATE_T& st) {
  const double step_percent = st.frac * 100.0;
  for (int pass = 0;; ++pass) {
    const STEP_END end = BALANCE(st, step_percent, st.status);
    if (end == STEP_END::kEnded) return false;
    if (!AFTER_BALANCE(st, step_percent, st.status)) return false;
    if (!SULFIDE_UNSETTLED(st.frac)) {
      if (end == STEP_END::kRanOut) ++st.steps_ran_out;
      return true;
    }
    if (pass >= kSulfidePassesMax) {
      REPORT_FAILED_SAMPLE(st, kMsgSolubility, step_percent);
      return false;
    }
    PHASE_T& sf = CHEM.phases(CHEM.ix.Sf);
    sf.amount_prev = sf.amount;
  }
}

// ---- record and decide ------------------------------------------------------------

/// A step after the first that has crystallized next to nothing since the
/// last row: the melt can no longer supply the minerals (a component they
/// need is used up). Its row is not written, so that no row repeats the one
/// before; the path goes on to the ending of its cause (the melt's component
/// running out, a path that stops advancing).
bool STEP_ADDS_NO_ROW(const SAMPLE_STATE_T& st, long long step) {
  if (step == 1) return false;  // the first row is the liquidus, at 0 %
  return CRYSTALLIZED_FRACTION() < st.frac + kStepRowShareMin * CONFIG.fi_step;
}

void RECORD_STEP(SAMPLE_STATE_T& st) {
  const double last_row_frac = st.frac;
  st.frac = CRYSTALLIZED_FRACTION();
  UTIL_COUNTER_DONE(st.frac * 100.0);
  TORVELIX_OUTPUT(last_row_frac);
  TORVELIX_FRACT();
}

/// A mineral with stop -1 ends the sample when present; an end-member whose
/// stop limit (percent) has been reached ends it after the other checks.
bool STOP_REACHED() {
  bool reached = false;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    if (ph.stop == -1.0 && ph.amount > 0.0) return true;
    if (!(ph.amount > 0.0)) continue;
    for (const MINAL_T& m : ph.minals)
      if (m.stop != 0.0 && m.stop >= 100.0 * m.x) reached = true;
  }
  return reached;
}

/// True when the next step begins.
bool DECIDE(SAMPLE_STATE_T& st) {
  if (STOP_REACHED()) st.status = -1;
  if (!CRYST_ROUTE()) return false;
  if (st.status == -1) return false;
  return st.frac < CONFIG.fi_max && !REPORT_IF_BEYOND_THE_MODEL(st.frac * 100.0, st.start_sio2_wt, st.start_h2o_wt);
}

/// Rows after which a path that has not reached fi_max runs back: the fast
/// engine's twice a regular path, the literal engine's a generous factor more.
long long STEP_LIMIT() {
  if (!ENGINE_LITERAL()) return STEP_ROWS_MAX(CONFIG.fi_max, CONFIG.fi_step);
  const double reach = CONFIG.fi_max < 1.0 ? CONFIG.fi_max : 1.0;
  return static_cast<long long>(std::ceil(reach / CONFIG.fi_step)) * kStepsFactor + kStepsSpare;
}

void RUN_SAMPLE(SAMPLE_STATE_T& st) {
  START_SAMPLE();
  if (!(CONFIG.fi_max > 0.0)) return;
  const double ml_start = CHEM.system.ml_start;
  if (!(ml_start > 0.0) || !std::isfinite(ml_start)) {
    // A melt without moles has no crystallized fraction.
    REPORT_FAILED_SAMPLE(st, kMsgExtract, 0.0);
    return;
  }
  // A melt in the residua system from its start (a rhyolite) gets its liquidus
  // row, and its path ends there.
  st.start_sio2_wt = MELT_SIO2_WT();
  st.start_h2o_wt = MELT_H2O_WT();
  const long long steps_max = STEP_LIMIT();
  for (long long step = 1;; ++step) {
    if (step > steps_max) {
      CONSOLE_LINE(kMsgProportions2 + SAMPLE_DETAIL_OPEN(st.frac * 100.0) +
                   fmt::format("; {} steps without reaching Fi_MAX: the path runs back]", steps_max));
      return;
    }
    st.status = 0;
    if (!PREPARE_STEP(st)) return;
    if (!BALANCE_STEP(st)) return;
    if (STEP_ADDS_NO_ROW(st, step)) continue;
    RECORD_STEP(st);
    if (!DECIDE(st)) return;
  }
}

/// " Program has used" + the CPU time + "seconds of CPU time.", the time as a
/// single-precision real in list-directed free form with seven significant
/// digits: G15.7 layout, i.e. F11.d and four blanks for 0.1 <= t < 1e7 (for
/// example "  0.1234567    "), otherwise 1PE15.7E2 ("  3.1250000E-02").
std::string CPU_TIME_LINE(float seconds) {
  const double v = seconds;
  std::string field;
  const double a = std::fabs(v);
  int digits_before = 0;  // digits before the decimal point in F editing
  if (a >= 0.1 && a < 1e7) {
    digits_before = a < 1.0 ? 0 : static_cast<int>(std::floor(std::log10(a))) + 1;
    const int decimals = 7 - digits_before;
    const double rounded = std::round(a * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    const int digits_after_rounding = rounded < 1.0 ? 0 : static_cast<int>(std::floor(std::log10(rounded))) + 1;
    if (digits_after_rounding == digits_before && rounded < 1e7) {
      field = fmt::format("{:>11.{}f}    ", v, decimals);
    }
  }
  if (field.empty()) field = fmt::format("{:>15.7E}", v);
  return " Program has used " + field + " seconds of CPU time.";
}

/// A table longer than a run's own sample limit (NCOMPOS not given, or 0 or
/// less): says how many rows were not computed, and the run ends with status 1.
/// A limit the configuration sets is the user's choice: a note, status kept.
void REPORT_ROWS_LEFT(RUN_RECORD_T& run, int samples_max) {
  const long long left = MLIB_DATA_ROWS_LEFT();
  if (left == 0) return;
  if (CONFIG.ncompos_given && CONFIG.ncompos > 0) {
    CONSOLE_LINE("[NOTE] NCOMPOS " + std::to_string(CONFIG.ncompos) + ": " + std::to_string(left) + " more rows of " +
                 CONFIG.fcompos + " were not computed");
    return;
  }
  run.incomplete = true;
  CONSOLE_LINE("[WARNING] " + std::to_string(left) + " rows of " + CONFIG.fcompos + " after its first " +
               std::to_string(samples_max) + " samples were not computed: one run computes at most " +
               std::to_string(samples_max) + (CONFIG.ncompos_given ? "" : " (NCOMPOS not given)") +
               "; split the table and run the parts one by one, or in parallel (scripts/torvelix-batch)");
}

/// A sample that ended before its first result row (a given temperature below
/// 500 degC on the temperature-only route, a melt that is in the residua
/// system from the start, a first step that could not be computed): after the
/// line that says why, one line names its row of the table, and the run ends
/// with status 1. One that __NEXT ended keeps the status: the user's choice.
void REPORT_NO_ROW(SAMPLE_STATE_T& st) {
  const std::string sample = "sample \"" + NAME_SAFE(TEXT_TRIM(CHEM.system.name)) + "\" (line " +
                             std::to_string(DATA_TABLE.line_no) + " of " + DATA_TABLE.file_name + "): no result row";
  if (st.status == kEndedByNext) {
    CONSOLE_LINE("[NOTE] " + sample + ": __NEXT ended it before its first row");
    return;
  }
  st.run.incomplete = true;
  CONSOLE_LINE("[error] " + sample + ": it ended before its first row (the line above says why); the run goes on "
               "and ends with status 1");
}

/// A path some of whose rows hold an equilibrium that ran out of its passes
/// says so once, at its end; the run's state counts them.
void REPORT_STEPS_RAN_OUT(const SAMPLE_STATE_T& st) {
  if (st.steps_ran_out == 0) return;
  DATA_RUNSTATE_COUNT_UNCONVERGED(st.steps_ran_out);
  CONSOLE_LINE(fmt::format(" [note] The equilibrium did not converge within its passes in {} step{} of this path: "
                           "their rows hold its last iterate. [sample {}]",
                           st.steps_ran_out, st.steps_ran_out == 1 ? "" : "s",
                           NAME_SAFE(TEXT_TRIM(CHEM.system.name))));
}

/// Two empty lines end the table: rows after them are not computed, which the
/// console says (a table is seldom meant to end there), and the run ends with
/// status 1.
void REPORT_ROWS_AFTER_THE_END(RUN_RECORD_T& run) {
  if (DATA_TABLE.rows_after_end == 0) return;
  run.incomplete = true;
  CONSOLE_LINE("[WARNING] " + std::to_string(DATA_TABLE.rows_after_end) + " rows of " + CONFIG.fcompos +
               " after the two empty lines at its line " + std::to_string(DATA_TABLE.end_line_no) +
               " were not computed: two empty lines end the table");
}

}  // namespace

void TORVELIX_RUN() {
  const DATA_RUN_WRITING_T writing;  // on an early end: the progress line written, the result files closed
  DATA_DATACLEAR();
  DATA_READCONFIG();
  DATA_CHECKTHERMOMETERS();
  const int samples_max = CONFIG.ncompos > 0 ? CONFIG.ncompos : kSamplesUnlimited;
  UTIL_CLEARCONTROL();
  RUN_RECORD_T run;
  bool table_ended = false;
  for (int sample = 1; sample <= samples_max && !table_ended; ++sample) {
    int status = 0;
    TORVELIX_SAMPLE_RESET();
    DATA_DATAREAD(run, status);
    table_ended = status == -1;
    if (table_ended || status == kSampleSkipped) continue;
    if (DATA_OLIVINE_ROUTE()) {
      OLIVINE_ROUTE_SAMPLE(run);
      continue;
    }
    SAMPLE_STATE_T st(run);
    const long long rows_before = DATA_OUTPUT.rows_written;
    RUN_SAMPLE(st);
    REPORT_STEPS_RAN_OUT(st);
    if (DATA_OUTPUT.rows_written == rows_before) REPORT_NO_ROW(st);
    DATA_END_SAMPLEFILE();
  }
  ERROR_END_SAMPLES();
  if (!table_ended) REPORT_ROWS_LEFT(run, samples_max);
  REPORT_ROWS_AFTER_THE_END(run);
  DATA_ENDWRITING();
  DATA_RUNSTATE_END(run.incomplete ? kExitFailure : kExitOk, true, DATA_SAMPLE_MANIFEST());
  MLIB_DATA_CLOSE();
  const float cpu_s = static_cast<float>(std::clock()) / static_cast<float>(CLOCKS_PER_SEC);
  CONSOLE_LINE(CPU_TIME_LINE(cpu_s));
  if (run.incomplete) PROGRAM_END(kExitFailure);
}
