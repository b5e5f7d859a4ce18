// Ferric/ferrous iron of silicate melts.
#include "modules/_lib_fe.h"

#include <cmath>

#include "modules/_lib_chemistry.h"

MLIB_FERAT_STATE FERAT;

namespace {


/// [Sack1980] Sack, Carmichael, Rivers & Ghiorso (1980), Contrib. Mineral. Petrol. 75:369-376:
/// ln(XFe2O3/XFeO) = a ln fO2 + b/T + c + sum d_i X_i.
struct Sack80 {
  double a = 0.21813, b = 13184.7, c = -4.49933;
  double SiO2 = -2.15036, Al2O3 = -8.35163, FeOt = -4.49508, MgO = -5.43639, CaO = 0.073113,
         Na2O = 3.54148, K2O = 4.18688;
};
constexpr Sack80 kSack80{};

/// [Kress1991] Kress & Carmichael (1991), Contrib. Mineral. Petrol. 108:82-92, eq. 7 with
/// T0 = 1673 K and P in Pa.
struct Kress91 {
  double a = 0.196, b = 11492.0, c = -6.675;
  double Al2O3 = -2.243, FeO = -1.828, CaO = 3.201, Na2O = 5.854, K2O = 6.215;
  double e = -3.36, f = -7.01e-7, g = -1.54e-10, h = 3.85e-17;
  double T0_K = 1673.0;
  // Used when P is exactly 0: 1.013 bar (one atmosphere to four digits,
  // 1.013 x 1e5 Pa as a double), where the other models take 0 as 1 bar.
  double zero_P_Pa = 101299.99999999999;
  double Pa_per_kbar = 1e8;
};
constexpr Kress91 kKress91{};

/// [Borisov1990] Borisov & Shapkin (1990), Geochem. Int. 27(1):111-116 (issue and
/// pages not checked against the journal): log(Fe2O3/FeO), oxides in mole percent:
/// (1e4 sum B m + b0)/T + c0 + (sum C m + d0) log fO2 + sum A m.
struct BorisovComponent {
  double A, B, C;
};
struct Borisov90 {
  BorisovComponent SiO2{0.01647, -0.007091, -0.001511};
  BorisovComponent TiO2{-0.5359, 0.08163, 0.0007999};
  BorisovComponent Al2O3{-0.119, 0.01328, 0.001424};
  BorisovComponent FeOt{-0.252, 0.04484, 0.00692};
  BorisovComponent MnO{0.0, 0.0, 0.0};
  BorisovComponent MgO{0.0552, -0.0112, 0.002478};
  BorisovComponent CaO{-0.01685, 0.0003876, -0.001097};
  BorisovComponent Na2O{-0.1844, 0.04087, 0.009416};
  BorisovComponent K2O{-0.2514, 0.04916, 0.006207};
  double b0 = 771.7, c0 = 1.914, d0 = 0.1735;
};
constexpr Borisov90 kBorisov90{};

}  // namespace

double FERAT_SACK80(const RVec& x, double T_K, double log_fo2) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  const double s = x(ix.Al2O3) + x(ix.FeO) + x(ix.CaO) + x(ix.Na2O) + x(ix.K2O) + x(ix.SiO2) + x(ix.Fe2O3) +
                   x(ix.MgO);
  const Sack80& k = kSack80;
  const double lnfo2 = std::log(std::pow(10.0, log_fo2));
  const double y = k.b / T_K + k.c + k.a * lnfo2 + k.SiO2 * x(ix.SiO2) / s + k.Al2O3 * x(ix.Al2O3) / s +
                   k.FeOt * (x(ix.FeO) + x(ix.Fe2O3)) / s + k.MgO * x(ix.MgO) / s + k.CaO * x(ix.CaO) / s +
                   k.Na2O * x(ix.Na2O) / s + k.K2O * x(ix.K2O) / s;
  return 1.0 / (1.0 + 2.0 * std::exp(y));
}

double FERAT_BORISOV90(const RVec& x, double T_K, double log_fo2) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  const double s = x(ix.SiO2) + x(ix.Al2O3) + x(ix.FeO) + x(ix.CaO) + x(ix.Na2O) + x(ix.K2O) + x(ix.TiO2) +
                   x(ix.Fe2O3) + x(ix.MnO) + x(ix.MgO);
  const Borisov90& k = kBorisov90;
  const std::pair<BorisovComponent, double> terms[] = {
      {k.SiO2, x(ix.SiO2)}, {k.TiO2, x(ix.TiO2)},
      {k.Al2O3, x(ix.Al2O3)}, {k.FeOt, x(ix.FeO) + x(ix.Fe2O3)},
      {k.MnO, x(ix.MnO)},   {k.MgO, x(ix.MgO)},
      {k.CaO, x(ix.CaO)},   {k.Na2O, x(ix.Na2O)},
      {k.K2O, x(ix.K2O)},
  };
  double sumA = 0.0, sumB = 0.0, sumC = 0.0;
  for (const auto& [c, amount] : terms) {
    const double mol_pct = 100.0 * amount / s;
    sumA += c.A * mol_pct;
    sumB += c.B * mol_pct;
    sumC += c.C * mol_pct;
  }
  const double y = (10000.0 * sumB + k.b0) / T_K + k.c0 + (sumC + k.d0) * log_fo2 + sumA;
  return 1.0 / (std::pow(10.0, y) + 1.0);
}

double FERAT_KRESS91(const RVec& x, double T_K, double log_fo2, double P_kbar) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  const Kress91& k = kKress91;
  const double Pa = P_kbar == 0.0 ? k.zero_P_Pa : P_kbar * k.Pa_per_kbar;
  const double lnfo2 = std::log(std::pow(10.0, log_fo2));
  const double y = k.a * lnfo2 + k.b / T_K + k.c +
                   (k.Al2O3 * x(ix.Al2O3) + k.FeO * x(ix.FeO) + k.CaO * x(ix.CaO) + k.Na2O * x(ix.Na2O) +
                    k.K2O * x(ix.K2O)) +
                   k.e * (1.0 - k.T0_K / T_K - std::log(T_K / k.T0_K)) + k.f * Pa / T_K + k.g * Pa * (T_K - k.T0_K) / T_K +
                   k.h * Pa * Pa / T_K;
  return 1.0 / (1.0 + 2.0 * std::exp(y));
}

double FERAT_GETRATIO(int model, const RVec& x, double T_K, double log_fo2, double P_kbar) {
  if (log_fo2 == 0.0) {
    CONSOLE_LINE(" [error] Can't use zero logfO2 value. Stop calculation!");
    PROGRAM_END(kExitFailure);
  }
  switch (model) {
    case 0: return FERAT.FE_RATIO_FIXED;
    case 1: return FERAT_SACK80(x, T_K, log_fo2);
    case 2: return FERAT_BORISOV90(x, T_K, log_fo2);
    case 3: return FERAT_KRESS91(x, T_K, log_fo2, P_kbar);
    default: return 0.0;
  }
}

void FERAT_CALC(RVec& x, double r) {
  const int fe2 = CHEM.ix.FeO, fe3 = CHEM.ix.Fe2O3;
  const double fe = x(fe2) + x(fe3);
  x(fe3) = (1.0 - r) * fe;
  x(fe2) = fe - x(fe3);
}
