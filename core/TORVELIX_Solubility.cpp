// Sulfide saturation along the crystallization path: the SCSS of the melt
// (sulfide sulfur of MSULFIDE_2008 corrected for the sulfate share) and, once
// the melt holds more sulfur than that, the separation of an immiscible
// FeS-NiS liquid that leaves the melt exactly saturated.
//
// Sulfur balance for a trial amount n_s of sulfide sulfur (single-cation moles):
//   residual = S(system) - n_s - SCSS(melt less sulfide) * sum(melt ml)
// which falls from positive (too little sulfide) to negative; its zero on
// [0, S(system)] is found by Brent's method. For every trial the sulfide's
// Fe/(Fe+Ni) must agree with the FeS fraction the model gives for the melt
// left behind: a second Brent search inside the first.
//
// Failure of the model inside a search: the residual routines return NaN.
// The solver kit stops at a non-finite value and leaves its best estimate in
// the upper end, which is used as the root; a NaN at an end of a bracket counts
// as "no sign change". If the model has no result for the final state of the
// sulfide (the evaluation at the root, or at 0 without a bracket), the sulfide
// is left empty with all sulfur in the melt, and the routine fails with -1 so
// that only the sample ends.
#include "core/TORVELIX_Solubility.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Equil.h"
#include "core/TORVELIX_Fluid.h"
#include "models/_m_constants.h"
#include "models/_m_sulfur_2008.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_solver.h"

namespace {

// ---- constants --------------------------------------------------------------

/// Sulfide sulfur (single-cation moles) of the vanishing sulfide that shows
/// the saturating composition on the temperature-only route.
constexpr double kVanishingSulfur = 10.0 * kEps;
/// With SF_SATURATED the first step starts at this multiple of the SCSS.
constexpr double kSaturatedStart = 1.01;
/// A melt with at most this much NiO (single-cation moles) is nickel-free.
constexpr double kNickelFreeNiO_moles = 10.0 * kEps;
/// Bracket of the FeS fraction: the model's admissible range (kSulfideFesMin,
/// kSulfideFesMax), with the bottom raised to 1 + 2^-51 less the share of
/// the melt's nickel in the sulfide when the sulfide could take all of it.
constexpr double kFesBottomBase = 1.0 + 2.0 * kEps;
static_assert(kFesBottomBase == 1.0000000000000004);
/// Fixed-point passes between melt composition and sulfide composition.
constexpr int kCompositionPasses = 3;
/// Brent search of the FeS fraction.
constexpr double kFesErrAbs = 1e-14;
constexpr double kFesErrRel = 1e-14;
constexpr int kFesMaxEvaluations = 1000;
/// Brent search of the sulfide sulfur.
constexpr double kSulfurErrAbs = 0.0;
constexpr double kSulfurErrRel = kEps;
constexpr int kSulfurMaxEvaluations = 1000;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
/// Share of the melt's FeO and NiO a sulfide may take when all of the melt's
/// sulfur would need more metal than the melt has (a melt with several wt% S).
constexpr double kMetalShareMax = 0.99;

// ---- helpers ----------------------------------------------------------------

PHASE_T& SULFIDE() { return CHEM.phases(CHEM.ix.Sf); }

/// ARR_TO_1(melt ml - sulfide ml): the melt that the sulfide leaves behind.
RVec MELT_LESS_SULFIDE() {
  RVec rest = CHEM.melt().ml;
  const PHASE_T& sf = SULFIDE();
  for (int i = 1; i <= rest.size(); ++i) rest(i) -= sf.ml(i);
  return ARR_TO_1(rest);
}

double SIGN(double v) { return v < 0.0 ? -1.0 : 1.0; }

/// True when the two end values are finite and of opposite sign.
bool BRACKETS(double f_a, double f_b) {
  return std::isfinite(f_a) && std::isfinite(f_b) && SIGN(f_a) != SIGN(f_b);
}

/// Model result for the melt fractions `comp` at the system's T and P.
bool SULFUR_MODEL(const RVec& comp, std::array<double, 2>& r) {
  bool ok = true;
  r = MSULFUR_SULFIDE_2009_MC1(comp, CHEM.system.t, CHEM.system.p, nullptr, &ok);
  return ok;
}

/// scss_ml, scss (wt%) and scss_s2 (wt%) from scss_x, for the melt as it is.
void SCSS_UPDATE(double sulfate_share) {
  PHASE_T& sf = SULFIDE();
  const PHASE_T& melt = CHEM.melt();
  const OXIDE_T& s = CHEM.oxides(CHEM.ix.S);
  sf.scss_ml = sf.scss_x * ARR_SUM(melt.ml);
  sf.scss = 100.0 * sf.scss_ml * (s.mass / s.cations) / CHEM_ML_MASS(melt.ml);
  sf.scss_s2 = (1.0 - sulfate_share) * sf.scss;
}

/// FeS fraction of a sulfide of n_s sulfur in equilibrium with the melt it
/// leaves behind; 1 for a nickel-free melt or when the bracket holds no zero.
double SULFIDE_FES(double n_s) {
  const double ni = CHEM.melt().ml(CHEM.ix.NiO);
  if (ni <= kNickelFreeNiO_moles) return 1.0;
  // the sulfide cannot take more nickel than the melt has
  const double lo = ni < n_s ? kFesBottomBase - ni / n_s : kSulfideFesMin;
  const double hi = kSulfideFesMax;
  const auto balance = [n_s](double x_fes) { return SULFUR_PHASESOLUBILITY_NI(n_s, x_fes); };
  const double f_lo = balance(lo);
  const double f_hi = balance(hi);
  if (!BRACKETS(f_lo, f_hi)) return 1.0;
  return CALC_ZBREN(balance, lo, hi, kFesErrAbs, kFesErrRel, kFesMaxEvaluations).b;
}

void RETURN_SULFIDE_TO_MELT() {
  PHASE_T& melt = CHEM.melt();
  PHASE_T& sf = SULFIDE();
  for (int i = 1; i <= melt.ml.size(); ++i) melt.ml(i) += sf.ml(i);
  sf.amount = 0.0;
  for (double& m : sf.ml) m = 0.0;
}

void REMOVE_SULFIDE_FROM_MELT() {
  PHASE_T& melt = CHEM.melt();
  const PHASE_T& sf = SULFIDE();
  for (int i = 1; i <= melt.ml.size(); ++i) melt.ml(i) -= sf.ml(i);
  melt.x = ARR_TO_1(melt.ml);
  melt.wt = CHEM_ML1_TO_WT(melt.ml);
}

/// The most sulfur a FeS-NiS liquid can take from the melt: all of it, or,
/// when that would need more metal than the melt's FeO and NiO, nearly all
/// of the metal.
double SULFIDE_SULFUR_TOP() {
  const PHASE_T& melt = CHEM.melt();
  const double n_all = melt.ml(CHEM.ix.S);
  const double metal = melt.ml(CHEM.ix.FeO) + melt.ml(CHEM.ix.NiO);
  return n_all < metal ? n_all : kMetalShareMax * metal;
}

/// Says why an oversaturated melt separates no sulfide.
void REPORT_NO_SULFIDE_BALANCE() {
  const PHASE_T& melt = CHEM.melt();
  const std::string s_wt = fmt::format("{:.2f}", CHEM_ML1_TO_WT(melt.ml)(CHEM.ix.S));
  ERROR("Calculation error: sulfur solubility: the melt holds " + s_wt + " wt% S, above its sulfur content at "
        "sulfide saturation, and no FeS-NiS liquid leaves it saturated (its FeO and NiO run out first)");
}

/// Sulfide sulfur that leaves the melt exactly saturated; the sulfide record
/// holds its state afterwards. False when the model has no result for it, or
/// when the melt is oversaturated and no sulfide can bring it back to
/// saturation.
bool SEPARATE_SULFIDE() {
  const double n_top = SULFIDE_SULFUR_TOP();
  const double f0 = SULFUR_PHASESOLUBILITY(0.0);
  const double f1 = SULFUR_PHASESOLUBILITY(n_top);
  if (BRACKETS(f0, f1)) {
    const ZBREN_RESULT z =
        CALC_ZBREN(SULFUR_PHASESOLUBILITY, 0.0, n_top, kSulfurErrAbs, kSulfurErrRel, kSulfurMaxEvaluations);
    bool failed = false;
    SOLUBILITY_BALANCE(z.b, failed);
    return !failed;
  }
  if (f0 > 0.0) {
    REPORT_NO_SULFIDE_BALANCE();
    return false;
  }
  bool failed = false;
  SOLUBILITY_BALANCE(0.0, failed);
  return !failed;
}

/// SF_SATURATED start: less than one step crystallized and no sulfide yet.
/// Once the first settling pass has separated a sulfide, that sulfide holds
/// the excess over the SCSS and goes back into the melt before the next
/// search; setting the melt's sulfur to 1.01 x SCSS again would add that
/// excess a second time on every pass, and the sulfide would grow without end.
bool SATURATED_START() {
  return CONFIG.sf_saturated && CRYSTALLIZED_FRACTION() < CONFIG.fi_step && SULFIDE().amount == 0.0;
}

}  // namespace

double SULFUR_PHASESOLUBILITY_NI(double n_s, double x_fes) {
  MSULFUR_COMPOSITION(n_s, x_fes);
  std::array<double, 2> r{};
  if (!SULFUR_MODEL(MELT_LESS_SULFIDE(), r)) return kNaN;
  return x_fes - r[0];
}

double SULFUR_PHASESOLUBILITY(double n_s) {
  bool failed = false;
  return SOLUBILITY_BALANCE(n_s, failed);
}

double SOLUBILITY_BALANCE(double n_s, bool& failed) {
  PHASE_T& melt = CHEM.melt();
  PHASE_T& sf = SULFIDE();
  failed = false;
  melt.x = ARR_TO_1(melt.ml);
  std::array<double, 2> r{};
  for (int pass = 1; pass <= kCompositionPasses; ++pass) {
    if (!SULFUR_MODEL(melt.x, r)) {
      failed = true;
      return kNaN;
    }
    MSULFUR_COMPOSITION(n_s, r[0]);
    const double x_fes = SULFIDE_FES(n_s);
    MSULFUR_COMPOSITION(n_s, x_fes);
    melt.x = MELT_LESS_SULFIDE();
  }
  const double q = MSULFIDE_S6_RATIO_JUGO_2005(CHEM.system.d_qfm);
  sf.scss_x = r[1] / (1.0 - q);
  sf.scss_ml = sf.scss_x * ARR_SUM(melt.ml);
  return melt.ml(CHEM.ix.S) - n_s - sf.scss_ml;
}

bool SOLUBILITY_SULFUR_BELOW_MODEL() {
  const double t_c = CHEM.system.t - kZeroCelsius_K;
  if (!(t_c < kSulfideModelTMin_C) || CONFIG.route == CONFIG.route_therm) return false;
  return CHEM.melt().ml(CHEM.ix.S) > kVanishingSulfur;
}

void SOLUBILITY_NOTE_COLD_SULFUR() {
  CONSOLE_LINE(fmt::format("[WARNING] below {:.0f} degC the sulfide model is not applied: from here on the melt's "
                           "sulfur is carried without sulfide saturation (said once per run){}",
                           kSulfideModelTMin_C, ERROR_CONTEXT()));
}

void TORVELIX_PHASESOLUBILITY(SAMPLE_RECORD_T& rec, int& status) {
  SYSTEM_T& sys = CHEM.system;
  const double t_c = sys.t - kZeroCelsius_K;
  if (t_c < kSulfideModelTMin_C || t_c > kSulfideModelTMax_C) return;
  status = 0;

  PHASE_T& melt = CHEM.melt();
  PHASE_T& sf = SULFIDE();
  const std::array<double, 2> r = MSULFUR_SULFIDE_2009_MC1(ARR_TO_1(melt.ml), sys.t, sys.p, &status);
  if (status == -1) return;
  const double q = MSULFIDE_S6_RATIO_JUGO_2005(sys.d_qfm);
  sf.scss_x = r[1] / (1.0 - q);
  SCSS_UPDATE(q);

  if (CONFIG.route == CONFIG.route_therm) {
    MSULFUR_COMPOSITION(kVanishingSulfur, r[0]);
    return;
  }
  if (SATURATED_START()) {
    melt.ml(CHEM.ix.S) = kSaturatedStart * sf.scss_ml;
    melt.ml = ARR_TO_1(melt.ml);
    melt.x = ARR_TO_1(melt.ml);
  }
  if (melt.ml(CHEM.ix.S) < sf.scss_ml && sf.amount == 0.0) return;

  RETURN_SULFIDE_TO_MELT();
  if (!SEPARATE_SULFIDE()) {
    MSULFUR_COMPOSITION(0.0, 1.0);
    melt.x = ARR_TO_1(melt.ml);
    status = -1;
    return;
  }
  REMOVE_SULFIDE_FROM_MELT();
  SCSS_UPDATE(q);
  TORVELIX_EQUIL(rec, status);
}
