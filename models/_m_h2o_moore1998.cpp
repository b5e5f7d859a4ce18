// MH2O_MOORE1998: H2O solubility of silicate melts and the fugacity of pure
// H2O.
//
// ---- citation card: the solubility ---------------------------------------------
//
// [Moore1998] Moore, Vennemann & Carmichael (1998), American Mineralogist 83,
// 36-42, the empirical model for basalt to rhyolite (the equation's number in
// the paper was not seen):
//   2 ln X_H2O^melt = a/T + sum_i b_i X_i (P/T) + c ln f_H2O + d
// T in K, P the total pressure in bar, f_H2O the H2O fugacity of the fluid in
// bar; X_i the anhydrous mole fractions (molecular basis) over SiO2, TiO2,
// Al2O3, FeO(total), MnO, MgO, CaO, Na2O and K2O (no P2O5; Fe2O3 as FeO with
// the factor 0.8998); X_H2O^melt on the same basis with H2O in the total.
//   a 2565 K   b_Al2O3 -1.997   b_FeO(total) -0.9275   b_Na2O 2.736 (K/bar)
//   c 1.171    d -14.21
// wt% = 100 X 18.01528 / (X 18.01528 + (1 - X) M), M the mean molar mass of
// the anhydrous oxides (sum of wt over sum of moles).
// The coefficients are those gathered in the project's literature notes
// (read from a published transcription of the authors' calculator, not from
// the paper's page). Check: the authors' calculator "H2OSOL.xl"
// (tests/data/literature/h2o_moore1998_calculator.csv, 66 rows, rhyolite to
// basalt, 1 to 5000 bar, 1000 to 1300 degC): X_H2O^melt from the tabulated
// f_H2O agrees within one unit of its fifth significant digit, wt% within
// 0.16 % relative (molar masses: the program's oxide table, which are not
// the calculator's). The authors' own saturation experiments (900 to 1100
// degC, 1.8 to 3.1 kbar) are within -1.4 to +0.45 wt%.
// Why this model: one equation from basalt to rhyolite, H2O alone (no CO2),
// the authors' calculator values exist for a test, and it is closed-form.
// Validity: calibrated to 3 kbar (the paper's title); above, an
// extrapolation (MH2O_CALIBRATION_RANGE). The temperature range of the
// calibration is not known here; the model was checked at 900 to 1300 degC.
//
// ---- citation card: the fugacity of pure H2O ------------------------------------
//
// Redlich-Kwong equation of state with a temperature-dependent a, the form of
// the "modified Redlich-Kwong" of [HollowayBlank1994] that the authors'
// calculator names for its f_H2O:
//   P = R T / (V - b) - a(T) / (T^0.5 V (V + b))
//   b = 14.5 cm3/mol
//   a(T) = (115.98 - 1.6295e-3 T - 1.4984e-5 T^2) 1e6 bar cm6 K^0.5 / mol2, T in K
//   R = 83.14 bar cm3/(mol K)
//   ln phi = Z - 1 - ln(Z - B) - (A/B) ln(1 + B/Z),
//   A = a P / (R^2 T^2.5), B = b P / (R T), Z = P V / (R T)
// with Z the largest real root of Z^3 - Z^2 + (A - B - B^2) Z - A B = 0.
// These coefficients are from memory and were not checked against
// [HollowayBlank1994]; the calculator's table is their check. They reproduce
// its f_H2O at every one of its 66 rows within 4e-7 relative (1 to 5000 bar,
// 1000, 1200 and 1300 degC; its rows of X_H2O^fluid < 1 are X f_pure, as
// its rows at 3000 bar and 1200 degC show), and the f_H2O of the authors'
// saturation experiments (900 to 1100 degC) within 1 bar, the table's
// rounding, at 11 of their 16 rows (three of the others carry one another's
// values, and the two Mas-12 rows are 1 % and 0.16 % off; see the test data's
// README). The gas constant is the calculator's 83.14, not 83.1446: with the
// latter the table is met within only 2e-5. Compared and dropped: b = 14.6
// with the cubic a(t) in degC recalled for the MRK of Holloway (1977) and
// Flowers (1979), 0.2 to 0.3 % above the table at 1 kbar and 0.9 to 1.3 % at
// 5 kbar (1200 and 1000 degC).
// Validity: checked at 900 to 1300 degC and up to 5 kbar; for colder,
// sub-critical water it is not meant (the largest root, the vapour, is
// taken), and a(T) falls to 0 at 2728 K.
#include "models/_m_h2o_moore1998.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "modules/_lib_constants.h"
#include "modules/_lib_solver.h"

namespace {

// ---- constants --------------------------------------------------------------

/// [Moore1998]: a in K, the b_i in K/bar, c and d dimensionless (card above).
struct MOORE1998_COEFS {
  double a = 2565.0;
  double b_Al2O3 = -1.997;
  double b_FeOt = -0.9275;
  double b_Na2O = 2.736;
  double c = 1.171;
  double d = -14.21;
};
constexpr MOORE1998_COEFS kMoore{};

/// The Redlich-Kwong equation of pure H2O (card above): b in cm3/mol, a(T) =
/// (a0 + a1 T + a2 T^2) a_scale in bar cm6 K^0.5 / mol2 with T in K, R in
/// bar cm3/(mol K).
struct RK_H2O_COEFS {
  double b = 14.5;
  double a0 = 115.98;
  double a1 = -1.6295e-3;
  double a2 = -1.4984e-5;
  double a_scale = 1e6;
  double R = 83.14;
};
constexpr RK_H2O_COEFS kRk{};

/// FeO from Fe2O3 by mass, the authors' calculator's factor (2 FeO / Fe2O3 =
/// 0.89981 to five digits).
constexpr double kFe2O3AsFeO = 0.8998;

/// Molar masses, g/mol: the program's oxide table (modules/_lib_chemistry_tables.cpp).
struct MOLAR_MASSES {
  double SiO2 = 60.0843, TiO2 = 79.8658, Al2O3 = 101.961277, FeO = 71.8444, MnO = 70.937445, MgO = 40.3044,
         CaO = 56.0774, Na2O = 61.978939, K2O = 94.196, H2O = 18.01528;
};
constexpr MOLAR_MASSES kMolarMass_g_per_mol{};

/// Lowest pressure of the saturation-pressure search, bar: a melt holding no
/// more H2O than its solubility there (3e-7 wt% in a basalt) counts as dry.
constexpr double kSearchMinP_bar = 1e-9;
/// Brent search in ln P: absolute tolerance (relative in P), evaluation limit.
constexpr double kSearchLnPTol = 1e-12;
constexpr int kSearchMaxEvaluations = 200;
/// Newton steps that polish the closed-form root of the cubic in Z.
constexpr int kCubicPolishSteps = 3;

// ---- helpers ----------------------------------------------------------------

bool POSITIVE(double v) { return std::isfinite(v) && v > 0.0; }

/// kH2oOk for a temperature and a pressure the model can take, else which is not.
MH2O_STATUS CONDITIONS_STATUS(double T_K, double P_bar) {
  if (!POSITIVE(T_K)) return kH2oBadTemperature;
  if (!POSITIVE(P_bar)) return kH2oBadPressure;
  return kH2oOk;
}

/// wt% H2O of a melt with H2O mole fraction x and anhydrous mean molar mass m.
double H2O_WT(double x, double m) {
  const double w = x * kMolarMass_g_per_mol.H2O;
  return 100.0 * w / (w + (1.0 - x) * m);
}

/// H2O mole fraction of a melt with h2o_wt wt% H2O and anhydrous mean molar mass m.
double H2O_X(double h2o_wt, double m) {
  const double n_h2o = h2o_wt / kMolarMass_g_per_mol.H2O;
  return n_h2o / (n_h2o + (100.0 - h2o_wt) / m);
}

/// Largest real root of z^3 - z^2 + q z + r (closed form, then Newton steps).
double LARGEST_ROOT_OF_Z_CUBIC(double q, double r) {
  const double p3 = (q - 1.0 / 3.0) / 3.0;                     // P/3 of the depressed cubic t^3 + P t + Q
  const double q2 = (-2.0 / 27.0 + q / 3.0 + r) / 2.0;         // Q/2
  const double disc = q2 * q2 + p3 * p3 * p3;
  double t;
  if (disc > 0.0) {
    const double s = std::sqrt(disc);
    t = std::cbrt(-q2 + s) + std::cbrt(-q2 - s);
  } else if (p3 < 0.0) {
    const double m = std::sqrt(-p3);
    const double c = std::clamp(-q2 / (m * m * m), -1.0, 1.0);
    t = 2.0 * m * std::cos(std::acos(c) / 3.0);
  } else {
    t = 0.0;  // a triple root
  }
  double z = t + 1.0 / 3.0;
  for (int i = 0; i < kCubicPolishSteps; ++i) {
    const double g = ((z - 1.0) * z + q) * z + r;
    const double dg = (3.0 * z - 2.0) * z + q;
    if (dg == 0.0) break;
    z -= g / dg;
  }
  return z;
}

/// ln phi of pure H2O at T_K and P_bar (both above 0).
double LN_PHI_H2O(double T_K, double P_bar) {
  const double a = (kRk.a0 + kRk.a1 * T_K + kRk.a2 * T_K * T_K) * kRk.a_scale;
  const double rt = kRk.R * T_K;
  const double A = a * P_bar / (rt * rt * std::sqrt(T_K));
  const double B = kRk.b * P_bar / rt;
  const double z = LARGEST_ROOT_OF_Z_CUBIC(A - B - B * B, -A * B);
  return z - 1.0 - std::log(z - B) - (A / B) * std::log1p(B / z);
}

}  // namespace

MH2O_MELT_X MH2O_MOLE_FRACTIONS(const MH2O_MELT_WT& melt) {
  MH2O_MELT_X x;
  const double given[] = {melt.SiO2, melt.TiO2, melt.Al2O3, melt.Fe2O3, melt.FeO,
                          melt.MnO,  melt.MgO,  melt.CaO,   melt.Na2O,  melt.K2O};
  for (double wt : given) {
    if (!std::isfinite(wt) || wt < 0.0) {
      x.status = kH2oBadMelt;
      return x;
    }
  }
  const MOLAR_MASSES& M = kMolarMass_g_per_mol;
  const std::array<std::pair<double, double>, 9> oxides = {{
      {melt.SiO2, M.SiO2}, {melt.TiO2, M.TiO2}, {melt.Al2O3, M.Al2O3},
      {melt.FeO + kFe2O3AsFeO * melt.Fe2O3, M.FeO}, {melt.MnO, M.MnO}, {melt.MgO, M.MgO},
      {melt.CaO, M.CaO}, {melt.Na2O, M.Na2O}, {melt.K2O, M.K2O},
  }};
  double wt_sum = 0.0, mol_sum = 0.0;
  for (const auto& [wt, mass] : oxides) {
    wt_sum += wt;
    mol_sum += wt / mass;
  }
  if (!(mol_sum > 0.0) || !std::isfinite(wt_sum)) {
    x.status = kH2oBadMelt;
    return x;
  }
  double* fractions[] = {&x.SiO2, &x.TiO2, &x.Al2O3, &x.FeOt, &x.MnO, &x.MgO, &x.CaO, &x.Na2O, &x.K2O};
  for (std::size_t i = 0; i < oxides.size(); ++i) *fractions[i] = oxides[i].first / oxides[i].second / mol_sum;
  x.mean_molar_mass_g_per_mol = wt_sum / mol_sum;
  return x;
}

MH2O_SATURATION MH2O_MOORE1998(const MH2O_MELT_X& x, double T_K, double P_bar, double f_h2o_bar) {
  MH2O_SATURATION s;
  s.status = x.status != kH2oOk ? x.status : CONDITIONS_STATUS(T_K, P_bar);
  if (s.status == kH2oOk && !POSITIVE(f_h2o_bar)) s.status = kH2oBadFugacity;
  if (s.status != kH2oOk) return s;
  const MOORE1998_COEFS& k = kMoore;
  const double composition = k.b_Al2O3 * x.Al2O3 + k.b_FeOt * x.FeOt + k.b_Na2O * x.Na2O;
  const double two_ln_x = k.a / T_K + composition * P_bar / T_K + k.c * std::log(f_h2o_bar) + k.d;
  const double x_h2o = std::exp(0.5 * two_ln_x);
  if (!(x_h2o < 1.0)) {
    s.status = kH2oBeyondModel;
    return s;
  }
  s.x_h2o = x_h2o;
  s.h2o_wt = H2O_WT(x_h2o, x.mean_molar_mass_g_per_mol);
  return s;
}

MH2O_FUGACITY MH2O_FUGACITY_PURE(double T_K, double P_bar) {
  MH2O_FUGACITY f;
  f.status = CONDITIONS_STATUS(T_K, P_bar);
  if (f.status != kH2oOk) return f;
  const double phi = std::exp(LN_PHI_H2O(T_K, P_bar));
  if (!POSITIVE(phi) || !POSITIVE(phi * P_bar)) {
    f.status = kH2oBeyondModel;
    return f;
  }
  f.phi = phi;
  f.f_bar = phi * P_bar;
  return f;
}

MH2O_SATURATION MH2O_SOLUBILITY(const MH2O_MELT_WT& melt, double T_K, double P_bar) {
  const MH2O_MELT_X x = MH2O_MOLE_FRACTIONS(melt);
  if (x.status != kH2oOk) return MH2O_SATURATION{0.0, 0.0, x.status};
  const MH2O_FUGACITY f = MH2O_FUGACITY_PURE(T_K, P_bar);
  if (f.status != kH2oOk) return MH2O_SATURATION{0.0, 0.0, f.status};
  return MH2O_MOORE1998(x, T_K, P_bar, f.f_bar);
}

MH2O_PRESSURE MH2O_SATURATION_PRESSURE(const MH2O_MELT_WT& melt, double T_K, double h2o_wt) {
  MH2O_PRESSURE p;
  const MH2O_MELT_X x = MH2O_MOLE_FRACTIONS(melt);
  if (x.status != kH2oOk) p.status = x.status;
  else if (!POSITIVE(T_K)) p.status = kH2oBadTemperature;
  else if (!std::isfinite(h2o_wt) || h2o_wt < 0.0 || h2o_wt >= 100.0) p.status = kH2oBadContent;
  if (p.status != kH2oOk || h2o_wt == 0.0) return p;

  // ln X(P) - ln X of the melt, in ln P: nearly linear, rising with P.
  const double ln_x_melt = std::log(H2O_X(h2o_wt, x.mean_molar_mass_g_per_mol));
  const auto excess = [&](double ln_p) {
    const double P_bar = std::exp(ln_p);
    const MH2O_SATURATION s = MH2O_MOORE1998(x, T_K, P_bar, MH2O_FUGACITY_PURE(T_K, P_bar).f_bar);
    return s.status == kH2oOk ? std::log(s.x_h2o) - ln_x_melt : std::numeric_limits<double>::quiet_NaN();
  };
  const double lo = std::log(kSearchMinP_bar), hi = std::log(kH2oSearchMaxP_bar);
  const double f_lo = excess(lo), f_hi = excess(hi);
  if (f_lo >= 0.0) return p;  // no more H2O than the solubility at the floor: dry
  if (!(f_hi >= 0.0)) {
    p.status = std::isnan(f_hi) ? kH2oBeyondModel : kH2oNoSaturation;
    return p;
  }
  const ZBREN_RESULT r = CALC_ZBREN_FROM_ENDS(excess, lo, f_lo, hi, f_hi, kSearchLnPTol, 0.0, kSearchMaxEvaluations);
  if (r.status != kSolverOk) {
    p.status = r.status == kSolverBadFunction ? kH2oBeyondModel : kH2oNoSaturation;
    return p;
  }
  p.P_bar = std::exp(r.b);
  return p;
}

MH2O_RANGE MH2O_CALIBRATION_RANGE(double T_K, double P_bar) {
  MH2O_RANGE r;
  r.status = CONDITIONS_STATUS(T_K, P_bar);
  if (r.status != kH2oOk) return r;
  r.above_calibration_pressure = P_bar > kMoore1998CalibrationMaxP_bar;
  r.outside_checked_temperature =
      T_K < kH2oCheckedTMin_C + kZeroCelsius_K || T_K > kH2oCheckedTMax_C + kZeroCelsius_K;
  return r;
}
