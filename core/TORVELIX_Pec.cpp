// Backwards along the olivine path: the melt walked back by equilibrium
// olivine added in steps (a second-order step: the olivine of the step's start
// and of its end, averaged), the last step cut to reach the target Fo, and the
// Fe-Mg exchange iterated around the walk until the corrected melt has its
// FeOt.
#include "core/TORVELIX_Pec.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/TORVELIX_Output.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_text.h"
#include "modules/_lib_thermometry.h"

namespace {

/// The melt as analysed is held as 100 g.
constexpr double kAnalysedMass_g = 100.0;
/// Olivine of one step, g per 100 g of the melt as analysed (wt%), and the
/// least a step is halved to.
constexpr double kStepWt = 1.0;
constexpr double kStepMinWt = 1e-3;
/// The walk stops when the olivine's Fo is within this of the target (mol%):
/// a tenth of the 0.01 the result promises.
constexpr double kFoTol_mol = 0.001;
/// The Fe-loss iteration stops when the corrected FeOt is within this of the
/// trapped melt's (wt%).
constexpr double kFeotTol_wt = 0.0005;
constexpr int kFeLossIterationsMax = 40;
/// Olivine saturation and the iron split are repeated until the temperature
/// moves by no more than this (K).
constexpr double kSaturationTolK = 1e-7;
constexpr int kSaturationPassesMax = 60;
/// Cuts of the last step before it is accepted as it stands.
constexpr int kCutsMax = 60;
/// A correction beyond 50 wt% of the melt as analysed is no correction; a melt
/// without olivine on its liquidus must have it within 20 wt% of added olivine.
constexpr double kCorrectionMax_wt = 50.0;

double MASS_PER_CATION(int i) { return CHEM.oxides(i).mass / CHEM.oxides(i).cations; }

/// The olivine of the end-member fractions of `ol`, single-cation fractions.
RVec OLIVINE_X(const PHASE_T& ol) {
  RVec x;
  ARR_ALLOCATE_F_1(x, CHEM.noxides());
  for (const MINAL_T& m : ol.minals)
    for (int j = 1; j <= x.size(); ++j) x(j) += m.x * m.stoich_norm(j);
  return ARR_TO_1(x);
}

/// 100 Fo/(Fo+Fa) of the olivine's end-members.
double OLIVINE_FO(const PHASE_T& ol) {
  const double fo = ol.minals(CHEM.ix.ol_Fo).x, fa = ol.minals(CHEM.ix.ol_Fa).x;
  return fo + fa > 0.0 ? 100.0 * fo / (fo + fa) : 0.0;
}

/// The system's log fO2 at `t_k`: its buffer's, or the one it was given.
void BUFFER_AT(double t_k) {
  SYSTEM_T& s = CHEM.system;
  if (s.buffer_index != 0) s.log_fo2 = CHEM_LOGFO2(t_k, s.p, s.buffer_index) + s.buffer_shift;
}

/// The melt `m.ml` at its olivine saturation: the iron split at the buffer
/// and the olivine's temperature, repeated until the temperature settles.
/// Leaves the melt in CHEM.melt() and the system at its temperature.
bool SATURATE(OLIVINE_MELT_T& m, std::string& failure) {
  SYSTEM_T& s = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  PHASE_T& ol = CHEM.phases(CHEM.ix.Ol);
  if (ARR_MIN(m.ml) < 0.0) {
    failure = "the olivine removed would take more of the melt than it holds";
    return false;
  }
  double t = m.t_k > 0.0 ? m.t_k : s.t;
  for (int pass = 0; pass < kSaturationPassesMax; ++pass) {
    if (t > 0.0) {
      BUFFER_AT(t);
      s.fe_ratio = FERAT_GETRATIO(FERAT.FE_MODEL, ARR_TO_1(m.ml), t, LOGFO2_OR_ZERO(s), s.p);
      FERAT_CALC(m.ml, s.fe_ratio);
    }
    melt.ml = m.ml;
    melt.x = ARR_TO_1(m.ml);
    s.t = t;
    int status = 0;
    THERMO_PHASEGET(ol, ol.t, status);
    if (status == -1 || !(ol.t > kThermoTMin) || !std::isfinite(ol.t)) {
      failure = "no olivine saturation temperature for the melt";
      return false;
    }
    const bool settled = std::fabs(ol.t - t) <= kSaturationTolK;
    t = ol.t;
    if (settled) break;
  }
  m.t_k = t;
  s.t = t;
  m.ol_x = OLIVINE_X(ol);
  m.fo = OLIVINE_FO(ol);
  m.log_fo2 = LOGFO2_OR_ZERO(s);
  m.fe_ratio = s.fe_ratio;
  return true;
}

/// The system and the melt as they were at the saturated melt `m`.
void SET_SYSTEM(const OLIVINE_MELT_T& m) {
  SYSTEM_T& s = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  melt.ml = m.ml;
  melt.x = ARR_TO_1(m.ml);
  s.t = m.t_k;
  s.fe_ratio = m.fe_ratio;
  BUFFER_AT(m.t_k);
}

/// Change of the melt's single-cation moles per gram of olivine added.
RVec PER_GRAM(const RVec& ol_x) {
  RVec d = ol_x;
  const double m = CHEM_ML_MASS(ol_x);
  for (double& e : d) e /= m;
  return d;
}

/// Trace elements after `h` g of olivine added to a melt of `mass_g`, each
/// with the olivine's partition coefficient at the step's start (exact for a
/// coefficient constant within the step).
void ADD_TRACES(RVec& trace, double mass_g, double h) {
  const int ol = CHEM.ix.Ol;
  for (int k = 1; k <= trace.size(); ++k)
    trace(k) *= std::pow((mass_g + h) / mass_g, OUTPUT_TRACE_D(ol, k) - 1.0);
}

/// One step of `h` g of olivine (negative: removed) from the saturated melt
/// `a`: the olivine of the start moves the melt to a first estimate, whose
/// olivine is averaged with the start's for the step itself.
bool STEP(const OLIVINE_MELT_T& a, double h, OLIVINE_MELT_T& out, std::string& failure) {
  SET_SYSTEM(a);
  out = a;
  ADD_TRACES(out.trace, CHEM_ML_MASS(a.ml), h);
  const RVec k1 = PER_GRAM(a.ol_x);
  OLIVINE_MELT_T first = a;
  for (int j = 1; j <= first.ml.size(); ++j) first.ml(j) += h * k1(j);
  if (!SATURATE(first, failure)) return false;
  const RVec k2 = PER_GRAM(first.ol_x);
  out.t_k = first.t_k;
  for (int j = 1; j <= out.ml.size(); ++j) out.ml(j) += 0.5 * h * (k1(j) + k2(j));
  return SATURATE(out, failure);
}

/// The hottest mineral other than olivine (and the sulfide) with the melt of
/// `m`: its index and saturation temperature (0 and 0 when none has one).
std::pair<int, double> HOTTEST_OTHER(const OLIVINE_MELT_T& m) {
  SET_SYSTEM(m);
  std::pair<int, double> best{0, 0.0};
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    if (i == CHEM.ix.Ol || i == CHEM.ix.Sf || !ph.enabled || ph.minals.empty()) continue;
    int status = 0;
    THERMO_PHASEGET(ph, ph.t, status);
    if (status == 0 && std::isfinite(ph.t) && ph.t > best.second) best = {i, ph.t};
  }
  return best;
}

bool OLIVINE_ON_LIQUIDUS(const OLIVINE_MELT_T& m) { return HOTTEST_OTHER(m).second <= m.t_k; }

/// The melt and what the walk has done so far.
struct WALK_T {
  OLIVINE_MELT_T melt;
  double added_wt = 0.0;
  int steps = 0;
  bool on_liquidus = true;
};

/// The last step cut to `h` in (0, h_full] from `from` so that its olivine
/// reaches `fo`: regula falsi (Illinois), the bracket kept.
bool CUT_STEP(const OLIVINE_MELT_T& from, double h_full, double fo, WALK_T& w, std::string& failure) {
  double lo = 0.0, f_lo = from.fo - fo;
  double hi = h_full, h = h_full;
  OLIVINE_MELT_T best;
  if (!STEP(from, hi, best, failure)) return false;
  double f_hi = best.fo - fo;
  int side = 0;
  for (int cut = 0; cut < kCutsMax && std::fabs(best.fo - fo) > kFoTol_mol; ++cut) {
    h = f_hi != f_lo ? hi - f_hi * (hi - lo) / (f_hi - f_lo) : 0.5 * (lo + hi);
    if (!STEP(from, h, best, failure)) return false;
    const double f = best.fo - fo;
    if ((f < 0.0) == (f_lo < 0.0)) {
      lo = h;
      f_lo = f;
      if (side == -1) f_hi *= 0.5;
      side = -1;
    } else {
      hi = h;
      f_hi = f;
      if (side == 1) f_lo *= 0.5;
      side = 1;
    }
  }
  w.added_wt += h;  // the step of `best`, the last one made
  w.melt = best;
  ++w.steps;
  return true;
}

/// Olivine added (or removed) in steps from the saturated melt `start` until
/// its olivine has Fo `fo`.
bool WALK(const OLIVINE_MELT_T& start, double fo, WALK_T& w, std::string& failure) {
  w = WALK_T{};
  w.melt = start;
  w.on_liquidus = OLIVINE_ON_LIQUIDUS(start);
  if (std::fabs(start.fo - fo) <= kFoTol_mol) return true;
  const double dir = start.fo < fo ? 1.0 : -1.0;
  const std::string too_much =
      "the correction would be over " + FMT_FREE(kCorrectionMax_wt) + " wt% of the melt as analysed";
  // A step the melt cannot give (olivine removed that takes a component the
  // melt holds little of, its NiO) is halved, and grows back after a step made.
  for (double size = kStepWt;;) {
    if (std::fabs(w.added_wt) >= kCorrectionMax_wt) {
      failure = too_much;
      return false;
    }
    const double h = dir * size;
    OLIVINE_MELT_T next;
    if (!STEP(w.melt, h, next, failure)) {
      if (size <= kStepMinWt) return false;
      size *= 0.5;
      continue;
    }
    if ((next.fo - fo) * dir >= 0.0) {
      if (!CUT_STEP(w.melt, h, fo, w, failure)) return false;
      if (std::fabs(w.added_wt) <= kCorrectionMax_wt) return true;
      failure = too_much;
      return false;
    }
    w.melt = next;
    w.added_wt += h;
    ++w.steps;
    size = std::min(kStepWt, 2.0 * size);
    if (dir > 0.0 && !w.on_liquidus) {
      w.on_liquidus = OLIVINE_ON_LIQUIDUS(w.melt);
      if (!w.on_liquidus && w.added_wt >= kLiquidusSearchMax_wt) {
        failure = "no olivine on its liquidus, and none within " + FMT_FREE(kLiquidusSearchMax_wt) +
                  " wt% of added olivine";
        return false;
      }
    }
  }
}

/// The melt as analysed with `e` single-cation moles of its MgO exchanged for
/// FeO, saturated with olivine.
bool EXCHANGED(const OLIVINE_MELT_T& analysed, double e, OLIVINE_MELT_T& out, std::string& failure) {
  out = analysed;
  out.ml(CHEM.ix.FeO) += e;
  out.ml(CHEM.ix.MgO) -= e;
  if (out.ml(CHEM.ix.MgO) < 0.0 || out.ml(CHEM.ix.FeO) + out.ml(CHEM.ix.Fe2O3) < 0.0) {
    failure = "the Fe-Mg exchange would take more MgO or FeO than the melt holds";
    return false;
  }
  return SATURATE(out, failure);
}

/// The trapped melt's FeOt for the corrected melt `ml`; none without one.
std::optional<double> TARGET_FEOT(const OLIVINE_TARGET_T& t, const RVec& ml) {
  if (t.feot_wt) return t.feot_wt;
  if (t.trend_a) return *t.trend_a + t.trend_b * MELT_OXIDE_WT(ml, CHEM.ix.MgO);
  return std::nullopt;
}

/// The corrected FeOt less the trapped melt's after the exchange `e` and the walk.
bool FEOT_MISFIT(const OLIVINE_TARGET_T& t, const OLIVINE_MELT_T& analysed, double e, WALK_T& w, double& misfit,
                 std::string& failure) {
  OLIVINE_MELT_T start;
  if (!EXCHANGED(analysed, e, start, failure) || !WALK(start, t.fo, w, failure)) return false;
  misfit = MELT_FEOT_WT(w.melt.ml) - TARGET_FEOT(t, w.melt.ml).value_or(0.0);
  return true;
}

/// Secant iteration on the exchange until the corrected melt has its FeOt.
bool RESTORE_FEOT(const OLIVINE_TARGET_T& t, OLIVINE_CORRECTION_T& r, WALK_T& w) {
  double e0 = 0.0, g0 = 0.0;
  if (!FEOT_MISFIT(t, r.analysed, e0, w, g0, r.failure)) return false;
  // about one wt% of FeOt per 1/72 mol of FeO in 100 g
  double e1 = std::fabs(g0) <= kFeotTol_wt ? e0 : -g0 / MASS_PER_CATION(CHEM.ix.FeO), g1 = g0;
  for (int it = 0; it < kFeLossIterationsMax && std::fabs(g1) > kFeotTol_wt; ++it) {
    if (!FEOT_MISFIT(t, r.analysed, e1, w, g1, r.failure)) return false;
    if (std::fabs(g1) <= kFeotTol_wt || g1 == g0) break;
    const double e2 = e1 - g1 * (e1 - e0) / (g1 - g0);
    e0 = e1;
    g0 = g1;
    e1 = e2;
  }
  if (std::fabs(g1) > kFeotTol_wt) {
    r.failure = "the Fe-Mg exchange did not restore the trapped melt's FeOt (" + FMT_FREE(g1) + " wt% off)";
    return false;
  }
  r.exchanged_ml = e1;
  return true;
}

}  // namespace

double MELT_OXIDE_WT(const RVec& ml, int oxide) {
  const double mass = CHEM_ML_MASS(ml);
  return mass > 0.0 ? 100.0 * MASS_PER_CATION(oxide) * ml(oxide) / mass : 0.0;
}

double MELT_FEOT_WT(const RVec& ml) {
  const double mass = CHEM_ML_MASS(ml);
  const int feo = CHEM.ix.FeO;
  return mass > 0.0 ? 100.0 * MASS_PER_CATION(feo) * (ml(feo) + ml(CHEM.ix.Fe2O3)) / mass : 0.0;
}

double MELT_KD_FE_MG(const OLIVINE_MELT_T& m) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  const double ol_fe_mg = m.ol_x(ix.FeO) / m.ol_x(ix.MgO);
  const double melt_fe_mg = m.ml(ix.FeO) / m.ml(ix.MgO);
  const double kd = ol_fe_mg / melt_fe_mg;
  return std::isfinite(kd) ? kd : 0.0;
}

OLIVINE_CORRECTION_T OLIVINE_CORRECT(const OLIVINE_TARGET_T& target) {
  OLIVINE_CORRECTION_T r;
  const PHASE_T& melt = CHEM.melt();
  r.analysed.ml = melt.ml;
  const double mass = CHEM_ML_MASS(r.analysed.ml);
  for (double& e : r.analysed.ml) e *= kAnalysedMass_g / mass;
  ARR_ALLOCATE_F_1(r.analysed.trace, CHEM.ntraces());
  for (double& c : r.analysed.trace) c = 1.0;
  if (!SATURATE(r.analysed, r.failure)) return r;
  const auto [hot0, hot0_t] = HOTTEST_OTHER(r.analysed);
  r.olivine_on_liquidus_at_start = hot0_t <= r.analysed.t_k;
  if (!r.olivine_on_liquidus_at_start) {
    r.start_hotter_phase = hot0;
    r.start_hotter_t_k = hot0_t;
  }
  WALK_T w;
  const bool restore = TARGET_FEOT(target, r.analysed.ml).has_value();
  if (restore ? !RESTORE_FEOT(target, r, w) : !WALK(r.analysed, target.fo, w, r.failure)) return r;
  if (!w.on_liquidus && w.added_wt > 0.0 && w.added_wt >= kLiquidusSearchMax_wt) {
    r.failure = "no olivine on its liquidus, and none within " + FMT_FREE(kLiquidusSearchMax_wt) +
                " wt% of added olivine";
    return r;
  }
  r.melt = w.melt;
  r.added_wt = w.added_wt;
  r.steps = w.steps;
  const auto [hot, hot_t] = HOTTEST_OTHER(r.melt);
  if (hot_t > r.melt.t_k) {
    r.hotter_phase = hot;
    r.hotter_t_k = hot_t;
  }
  SET_SYSTEM(r.melt);  // the system back at the corrected melt
  r.ok = true;
  return r;
}
