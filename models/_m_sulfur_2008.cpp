// MSULFIDE_2008: sulfur content at sulfide saturation (SCSS) of a silicate
// melt and the composition of the immiscible FeS-NiS sulfide liquid.
//
// The sulfide liquid is an asymmetric regular solution of FeS and NiS. The
// melt-sulfide equilibrium is one equation for the FeS and one for the NiS
// component; the unknowns are the FeS fraction x of the sulfide and the
// sulfide-sulfur content s of the melt (single-cation mole fraction). Without
// nickel the sulfide is pure FeS and s has a closed form (S0).
//
// ---- citation card ------------------------------------------------------------
//
// SCSS, sulfide-sulfur content of the melt at saturation with a pure FeS
// liquid (single-cation mole fraction S0), with X the single-cation mole
// fractions of the melt, L(i) = ln(1 - X(i)), X_Fe = X(FeO) + X(Fe2O3), T in K
// and P in kbar:
//   ln S0 = (A - 1) ln X_Fe + lnC - A ln SUMCAT,   A = 0.3005696298 ln X_Fe + 3.3441952961
//   lnC   = c0 + sum_i c_i L(i) + c_Fe ln(1 - X_Fe) + c_nbo NBO/T(-FE)
//           + c_T T + c_1/T / T + c_P/T (1000 P - 1) / T
// The 13 coefficients of lnC (kLnC below):
//   c0 -21.0470165547    SiO2  7.3707815237   TiO2  8.3935379937   Al2O3 13.7609287068
//   FeO(total) -2.5955492463   MgO -8.2958751974   CaO -10.9053422225
//   Na2O -8.4092292387   K2O -7.4244203162   NBO/T(-FE) -6.555651489
//   T 0.0088195824 /K   1/T 16729.198016 K   P/T -0.0488109161 K/bar
// With nickel, the FeS-NiS liquid is an asymmetric regular solution (Margules
// W1 = 2.5808 - 4317/T, W2 = -1.2774 - 1894/T) and the NiS equation has the
// term 20.97 ln(Si/O) + 17862.57/T + 21.42.
//
// Source: not found. The routine names carry the years 2008 and 2009, but no
// paper with this equation or these coefficients could be identified: the
// SCSS models at hand, [Smythe2017], [Fortin2015] and [ONeill2021] (their
// published worked values are in the project's literature data), have other
// forms and coefficients, and [LiRipley2009] could not be consulted. The
// coefficients are therefore unsourced; no equation or table number is given
// here rather than one guessed. Compared with those worked values for dry
// MORB-like melts with a pure FeS sulfide, the model gives 1659 ppm S where
// [Smythe2017] Example 1 gives 1981 +- 541 ppm (1400 degC, 1 GPa; a test
// keeps it within that 1 sigma) and 1563 ppm where [Fortin2015] gives 1258
// ppm (1149 degC, 0.1 GPa); its pressure term lowers the SCSS more steeply
// than [Fortin2015] does above 1 GPa.
//
// Validity: the temperature and composition range of the experiments behind
// the fit is not known. The program applies the model from 1000 to 2500 degC
// (kSulfideModelTMin_C, kSulfideModelTMax_C), takes a pressure of 0 as 1 bar,
// and floors X_Fe at 1e-10 in the nickel-free closed form.
//
// Sulfate share S6+/(S6+ + S2-) = 0.86 / (1 + exp(2.89 - 2.23 dQFM)), a
// sigmoid in log fO2 relative to QFM after [Jugo2005]; its three coefficients
// were not checked against the paper's figure or fit.
#include "models/_m_sulfur_2008.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "models/_m_constants.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_text.h"

namespace {

// ---- constants --------------------------------------------------------------

/// Smallest admissible sulfur content and melt iron (single-cation mole
/// fractions), 2^-51, as the smallest FeS fraction (kSulfideFesMin).
constexpr double kTiny = 2.0 * kEps;
/// A melt with at most this NiO single-cation mole fraction counts as
/// nickel-free, 10 * 2^-52.
constexpr double kNickelFreeNiO_fraction = 10.0 * kEps;
/// Where the solves with nickel fail, a melt with at most this NiO (single-
/// cation fraction, about 1 ppm Ni) takes the nickel-free sulfide.
constexpr double kNickelTraceNiO_fraction = 1e-6;
/// Iron fraction (single-cation mole fraction) used by the closed form for an
/// iron-free melt. The pressure floor of the model is 1 bar (kOneBar_kbar).
constexpr double kIronFloor = 1e-10;

/// Exponent of the sulfide-melt exchange: n = kExpSlope ln X + kExpConst.
constexpr double kExpSlope = 0.3005696298;
constexpr double kExpConst = 3.3441952961;

/// Sulfur capacity lnC: constant, per-oxide ln(1 - X) coefficients, structure,
/// temperature (K) and pressure (bar above 1 bar, per K) terms (card above).
struct LNC_COEFS {
  double c0 = -21.0470165547;
  double si = 7.3707815237;
  double ti = 8.3935379937;
  double al = 13.7609287068;
  double fe = -2.5955492463;
  double mg = -8.2958751974;
  double ca = -10.9053422225;
  double na = -8.4092292387;
  double k = -7.4244203162;
  double nbo_t = -6.555651489;
  double t = 0.0088195824;
  double inv_t = 16729.198016;
  double p_t = -0.0488109161;
};
constexpr LNC_COEFS kLnC{};

/// NiS term of the melt-sulfide equilibrium: a ln(Si/O) + b / T + c.
constexpr double kNisSiO = 20.97;
constexpr double kNisInvT = 17862.57;
constexpr double kNisConst = 21.42;

/// Interaction parameters of the FeS-NiS liquid: W = a + b / T (T in K).
constexpr double kW1Const = 2.5808;
constexpr double kW1InvT = -4317.0;
constexpr double kW2Const = -1.2774;
constexpr double kW2InvT = -1894.0;

/// Sulfate share [Jugo2005]: kS6Max / (1 + exp(kS6Const - kS6Slope dQFM)).
constexpr double kS6Max = 0.86;
constexpr double kS6Const = 2.89;
constexpr double kS6Slope = 2.23;

/// The two hybrid Powell solves: relative error, iteration limit and the
/// starting FeS fraction; the starting sulfur is a multiple of S0.
constexpr double kSolve1RelErr = 1e4 * kEps;
constexpr double kSolve1X = 0.25;
constexpr double kSolve1S0Factor = 0.75;
constexpr double kSolve2RelErr = 1e6 * kEps;
static_assert(kSolve1RelErr == 2.220446049250313e-12 && kSolve2RelErr == 2.220446049250313e-10);
constexpr double kSolve2X = 0.99999999;
constexpr double kSolve2S0Factor = 1.0;
constexpr int kSolveMaxIterations = 1000;

// ---- module state -----------------------------------------------------------

/// Melt quantities of the current MSULFUR_SULFIDE_2009_MC1 call, read by the
/// residual routine during that call's solves.
struct MSULFIDE_2008_STATE {
  double melt_fe = 0.0;   // total iron fraction of the melt (floored at kTiny)
  double melt_ni = 0.0;   // NiO fraction of the melt
  double share_fe = 0.0;  // melt_fe / (melt_fe + melt_ni)
  double share_ni = 0.0;  // melt_ni / (melt_fe + melt_ni)
  double n_exp = 0.0;     // exchange exponent weighted by the Fe and Ni shares
  double sumcat = 0.0;    // "SUMCAT" of the melt
  double term_fes = 0.0;  // -lnC
  double term_nis = 0.0;  // NiS term
  std::array<double, 2> guess{0.0, 0.0};
  std::array<double, 2> solution{0.0, 0.0};
};
MSULFIDE_2008_STATE MSULFIDE;

// ---- helpers ----------------------------------------------------------------

/// ln(1 - X(i)) of oxide i of the composition.
double L(const RVec& comp, int i) { return std::log(1.0 - comp(i)); }

double MELT_IRON(const RVec& comp) { return comp(CHEM.ix.FeO) + comp(CHEM.ix.Fe2O3); }

double MELT_PARAM(const RVec& comp, std::string_view name) { return CHEM_PARAMSGET(comp, CHEM.system, name); }

/// Sulfur capacity lnC of the melt at T_K and P_kbar, with x_fe as the total
/// iron fraction in the iron term.
double MSULFIDE_LNC(const RVec& comp, double x_fe, double T_K, double P_kbar) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  return kLnC.c0 + kLnC.si * L(comp, ix.SiO2) + kLnC.ti * L(comp, ix.TiO2) + kLnC.al * L(comp, ix.Al2O3) +
         kLnC.fe * std::log(1.0 - x_fe) + kLnC.mg * L(comp, ix.MgO) + kLnC.ca * L(comp, ix.CaO) +
         kLnC.na * L(comp, ix.Na2O) + kLnC.k * L(comp, ix.K2O) + kLnC.nbo_t * MELT_PARAM(comp, "NBO/T(-FE)") +
         kLnC.t * T_K + kLnC.inv_t / T_K + kLnC.p_t * PRESSURE_BAR_ABOVE_1BAR(P_kbar) / T_K;
}

/// Exchange exponent for one cation fraction.
double EXCHANGE_EXPONENT(double x) { return kExpSlope * std::log(x) + kExpConst; }

/// Sulfide-sulfur content of the melt at saturation with pure FeS at `T_K`
/// and `P_kbar` (read as 1 bar below 1 bar).
double MSULFIDE_S0(const RVec& comp, double T_K, double P_kbar) {
  P_kbar = std::max(P_kbar, kOneBar_kbar);
  double F = MELT_IRON(comp);
  if (F <= 0.0) F = kIronFloor;
  const double A = EXCHANGE_EXPONENT(F);
  return std::exp((A - 1.0) * std::log(F) + MSULFIDE_LNC(comp, F, T_K, P_kbar) - A * std::log(MELT_PARAM(comp, "SUMCAT")));
}

/// Fills the module state of a nickel-bearing melt before the solves.
void MSULFIDE_SETSTATE(const RVec& comp, double T_K, double P_kbar) {
  MSULFIDE.share_fe = MSULFIDE.melt_fe / (MSULFIDE.melt_fe + MSULFIDE.melt_ni);
  MSULFIDE.share_ni = MSULFIDE.melt_ni / (MSULFIDE.melt_fe + MSULFIDE.melt_ni);
  MSULFIDE.n_exp = MSULFIDE.share_fe * EXCHANGE_EXPONENT(MSULFIDE.melt_fe) +
                   MSULFIDE.share_ni * EXCHANGE_EXPONENT(MSULFIDE.melt_ni);
  MSULFIDE.term_fes = -MSULFIDE_LNC(comp, MSULFIDE.melt_fe, T_K, P_kbar);
  MSULFIDE.term_nis = kNisSiO * MELT_PARAM(comp, "ln(Si/O)") + kNisInvT / T_K + kNisConst;
}

/// One hybrid Powell solve of the two equilibrium equations from `guess`;
/// true when the solver reports success. The answer is moved into the
/// admissible range as the residual routine moves every iterate.
bool MSULFIDE_SOLVE(double rel_err) {
  const NEQNF_RESULT r = CALC_NEQNF(MSULFIDE_2008_FCN, rel_err, kSolveMaxIterations, MSULFIDE.guess);
  MSULFIDE.solution = r.x;
  std::array<double, 2> f{};
  MSULFIDE_2008_FCN(MSULFIDE.solution, f);
  return r.status == kSolverOk;
}

/// Console report of two failed solves at T_K.
void MSULFIDE_REPORTFAILURE(double T_K, int* status, bool* ok) {
  CONSOLE_LINE(FMT_COEF25(T_K) + " K: the sulfide model has no solution at this temperature" + ERROR_CONTEXT());
  ERROR("Calculation error: sulfur solubility");
  if (status != nullptr) *status = -1;
  if (ok != nullptr) *ok = false;
}

}  // namespace

double MSULFIDE_S6_RATIO_JUGO_2005(double d_qfm) {
  return kS6Max / (1.0 + std::exp(kS6Const - kS6Slope * d_qfm));
}

std::array<double, 2> MSULFUR_SULFIDE_2009_MC1(const RVec& comp, double T_K, double P_kbar, int* status, bool* ok) {
  if (ok != nullptr) *ok = true;
  if (P_kbar == 0.0) P_kbar = kOneBar_kbar;
  MSULFIDE.sumcat = MELT_PARAM(comp, "SUMCAT");
  MSULFIDE.melt_fe = std::max(MELT_IRON(comp), kTiny);
  MSULFIDE.melt_ni = comp(CHEM.ix.NiO);
  if (MSULFIDE.melt_ni <= kNickelFreeNiO_fraction) return {1.0, MSULFIDE_S0(comp, T_K, P_kbar)};

  MSULFIDE_SETSTATE(comp, T_K, P_kbar);  // the iron term with the pressure as it stands
  const double s0 = MSULFIDE_S0(comp, T_K, P_kbar);
  MSULFIDE.guess = {kSolve1X, kSolve1S0Factor * s0};
  if (MSULFIDE_SOLVE(kSolve1RelErr)) return MSULFIDE.solution;
  MSULFIDE.guess = {kSolve2X, kSolve2S0Factor * s0};
  if (MSULFIDE_SOLVE(kSolve2RelErr)) return MSULFIDE.solution;
  // A melt whose nickel olivine has all but used up: the solves lose
  // themselves in a sulfide of nearly no nickel; it is the nickel-free one.
  if (MSULFIDE.melt_ni <= kNickelTraceNiO_fraction) return {1.0, s0};

  MSULFIDE_REPORTFAILURE(T_K, status, ok);
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  return {nan, nan};
}

void MSULFIDE_2008_FCN(std::array<double, 2>& v, std::array<double, 2>& f) {
  const MSULFIDE_2008_STATE& m = MSULFIDE;
  double x = v[0];
  double s = v[1];
  if (x < 0.0) x = kSulfideFesMin;
  if (x > 1.0) x = kSulfideFesMax;
  if (s < 0.0) s = kTiny;
  if (s * m.share_fe * m.n_exp > m.melt_fe) s = m.melt_fe / (m.share_fe * m.n_exp) - kTiny;
  if (s * m.n_exp * m.share_ni > m.melt_ni) s = m.melt_ni / (m.n_exp * m.share_ni) - kTiny;
  v = {x, s};

  const double t = CHEM.system.t;
  const double w1 = kW1Const + kW1InvT / t;
  const double w2 = kW2Const + kW2InvT / t;
  const double ln_a_fes = std::log(x) + (1.0 - x) * (1.0 - x) * (w1 + 2.0 * (w2 - w1) * x);
  const double ln_a_nis = std::log(1.0 - x) + x * x * (w2 + 2.0 * (w1 - w2) * (1.0 - x));
  const double ln_sumcat = std::log(m.sumcat);
  f[0] = ln_a_fes - m.term_fes + (m.n_exp - 1.0) * std::log(m.melt_fe) - m.n_exp * ln_sumcat -
         m.n_exp * std::log(m.share_fe) - std::log(s);
  f[1] = ln_a_nis - m.term_nis + (m.n_exp - 1.0) * std::log(m.melt_ni - s * m.n_exp * m.share_ni) -
         m.n_exp * ln_sumcat - m.n_exp * std::log(m.share_ni) - std::log(s);
}

void MSULFUR_COMPOSITION(double n_s, double x_fes) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  PHASE_T& sf = CHEM.phases(ix.Sf);
  sf.minals(ix.sf_Fe).x = x_fes / 2.0;
  sf.minals(ix.sf_Fe).stoich_norm(ix.FeO) = 1.0;
  sf.minals(ix.sf_Ni).x = (1.0 - x_fes) / 2.0;
  sf.minals(ix.sf_Ni).stoich_norm(ix.NiO) = 1.0;
  sf.minals(ix.sf_S).x = 0.5;
  sf.minals(ix.sf_S).stoich_norm(ix.S) = 1.0;
  for (double& m : sf.ml) m = 0.0;
  sf.ml(ix.S) = n_s;
  sf.ml(ix.FeO) = n_s * x_fes;
  sf.ml(ix.NiO) = (1.0 - x_fes) * n_s;
  sf.amount = ARR_SUM(sf.ml);
  sf.x = ARR_TO_1(sf.ml);
}
