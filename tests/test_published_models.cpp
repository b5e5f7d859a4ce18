// Published models against their own equations, and the spinel stoichiometry.
//
// The three ferric/ferrous models are evaluated here from the publications'
// coefficient tables, written out below, on melts chosen so that each oxide
// term weighs: a slipped coefficient anywhere in a model moves its
// ln(Fe2O3/FeO) by far more than the 1e-9 allowed. The melts are given as the
// single-cation mole fractions that the models receive (the melt's x), set
// directly, so no composition conversion stands between the two evaluations.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "modules/_lib_chemistry.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_thermometry.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

/// Single-cation mole fractions of a melt (normalised to one when used).
struct MELT {
  const char* name;
  double si, ti, al, fe3, fe2, mn, mg, ca, na, k, p;
};
constexpr MELT kMelts[] = {
    {"MORB", 0.47, 0.011, 0.17, 0.012, 0.085, 0.0017, 0.12, 0.11, 0.045, 0.0025, 0.0008},
    {"trachyte: Al and alkalis", 0.58, 0.008, 0.21, 0.015, 0.03, 0.002, 0.012, 0.025, 0.075, 0.04, 0.002},
    {"picrite: Mg and Fe", 0.40, 0.01, 0.08, 0.01, 0.12, 0.002, 0.30, 0.07, 0.02, 0.001, 0.001},
    {"ferrobasalt: Fe, Ti and Ca", 0.44, 0.04, 0.13, 0.03, 0.16, 0.004, 0.05, 0.125, 0.035, 0.006, 0.004},
};

struct CONDITIONS {
  double T_K, logfo2, P_kbar;
};
/// Below, near and above T0 = 1673 K of Kress & Carmichael; 1 bar to 30 kbar.
constexpr CONDITIONS kConditions[] = {
    {1373.15, -10.5, 0.001},
    {1473.15, -8.0, 10.0},
    {1773.15, -5.5, 30.0},
};

constexpr double kLn10 = 2.302585092994046;
constexpr double kPaPerKbar = 1e8;
constexpr double kLnRatioTol = 1e-9;

/// Normalised fractions of a MELT.
struct X {
  double si, ti, al, fe3, fe2, mn, mg, ca, na, k, p;
  explicit X(const MELT& m) {
    const double s = m.si + m.ti + m.al + m.fe3 + m.fe2 + m.mn + m.mg + m.ca + m.na + m.k + m.p;
    si = m.si / s, ti = m.ti / s, al = m.al / s, fe3 = m.fe3 / s, fe2 = m.fe2 / s, mn = m.mn / s;
    mg = m.mg / s, ca = m.ca / s, na = m.na / s, k = m.k / s, p = m.p / s;
  }
};

/// Sack, Carmichael, Rivers & Ghiorso (1980), Contrib. Mineral. Petrol. 75,
/// 369-376, the coefficients fitted to their 1-bar experiments, of
///   ln(XFe2O3/XFeO) = a ln fO2 + b/T + c + sum_i d_i X_i,
/// X_i over SiO2, Al2O3, FeO* (total iron), MgO, CaO, Na2O, K2O; here the
/// fractions of those eight oxides normalised among themselves.
struct SACK80 {
  double a = 0.21813, b = 13184.7, c = -4.49933;
  double SiO2 = -2.15036, Al2O3 = -8.35163, FeOt = -4.49508, MgO = -5.43639, CaO = 0.073113, Na2O = 3.54148,
         K2O = 4.18688;
  double ln_ratio(const X& x, double T, double logfo2) const {
    const double s = x.si + x.al + x.fe3 + x.fe2 + x.mg + x.ca + x.na + x.k;
    return a * logfo2 * kLn10 + b / T + c +
           (SiO2 * x.si + Al2O3 * x.al + FeOt * (x.fe2 + x.fe3) + MgO * x.mg + CaO * x.ca + Na2O * x.na + K2O * x.k) /
               s;
  }
};

/// Kress & Carmichael (1991), Contrib. Mineral. Petrol. 108, 82-92, eq. 7 with
/// the coefficients of Table 7 (T in K, P in Pa, T0 = 1673 K):
///   ln(XFe2O3/XFeO) = a ln fO2 + b/T + c + sum_i d_i X_i
///                     + e [1 - T0/T - ln(T/T0)] + f P/T + g (T - T0) P/T + h P^2/T.
/// The composition term takes the fractions as given, with the ferrous entry
/// for the FeO term (the paper's FeO* is total iron).
struct KRESS91 {
  double a = 0.196, b = 1.1492e4, c = -6.675;
  double Al2O3 = -2.243, FeO = -1.828, CaO = 3.201, Na2O = 5.854, K2O = 6.215;
  double e = -3.36, f = -7.01e-7, g = -1.54e-10, h = 3.85e-17, T0_K = 1673.0;
  double ln_ratio(const X& x, double T, double logfo2, double P_Pa) const {
    return a * logfo2 * kLn10 + b / T + c + Al2O3 * x.al + FeO * x.fe2 + CaO * x.ca + Na2O * x.na + K2O * x.k +
           e * (1.0 - T0_K / T - std::log(T / T0_K)) + f * P_Pa / T + g * (T - T0_K) * P_Pa / T +
           h * P_Pa * P_Pa / T;
  }
};

/// Borisov & Shapkin (1990), Geochem. Int. 27(1), 111-116, the empirical
/// equation with its per-oxide coefficients A, B, C: with m_i the mole per cent
/// of the nine components (FeO* total iron) among the ten oxides SiO2 ... K2O,
///   log10(Fe2O3/FeO) = (1e4 sum B_i m_i + b0)/T + c0 + (sum C_i m_i + d0) log fO2 + sum A_i m_i.
struct BORISOV90 {
  struct ABC {
    double A, B, C;
  };
  ABC SiO2{0.01647, -0.007091, -0.001511}, TiO2{-0.5359, 0.08163, 0.0007999}, Al2O3{-0.119, 0.01328, 0.001424},
      FeOt{-0.252, 0.04484, 0.00692}, MnO{0.0, 0.0, 0.0}, MgO{0.0552, -0.0112, 0.002478},
      CaO{-0.01685, 0.0003876, -0.001097}, Na2O{-0.1844, 0.04087, 0.009416}, K2O{-0.2514, 0.04916, 0.006207};
  double b0 = 771.7, c0 = 1.914, d0 = 0.1735;
  double log10_ratio(const X& x, double T, double logfo2) const {
    const double s = x.si + x.ti + x.al + x.fe3 + x.fe2 + x.mn + x.mg + x.ca + x.na + x.k;
    const std::pair<ABC, double> terms[] = {{SiO2, x.si},          {TiO2, x.ti}, {Al2O3, x.al},
                                            {FeOt, x.fe2 + x.fe3}, {MnO, x.mn},  {MgO, x.mg},
                                            {CaO, x.ca},           {Na2O, x.na}, {K2O, x.k}};
    double sA = 0.0, sB = 0.0, sC = 0.0;
    for (const auto& [abc, frac] : terms) {
      const double mol_pct = 100.0 * frac / s;
      sA += abc.A * mol_pct, sB += abc.B * mol_pct, sC += abc.C * mol_pct;
    }
    return (1e4 * sB + b0) / T + c0 + (sC + d0) * logfo2 + sA;
  }
};

class PublishedIronModels : public testing::Test {
 public:
  TempWorkDir wd;
  void SetUp() override { CHEM_FRESH(); }
  /// The melt as the composition vector of the models (P2O5 included: it takes
  /// part in none of the three).
  static RVec Vector(const X& x) {
    const CHEM_INDEX_T& ix = CHEM.ix;
    RVec v;
    ARR_ALLOCATE_F_1(v, CHEM.noxides());
    v(ix.SiO2) = x.si, v(ix.TiO2) = x.ti, v(ix.Al2O3) = x.al, v(ix.Fe2O3) = x.fe3, v(ix.FeO) = x.fe2;
    v(ix.MnO) = x.mn, v(ix.MgO) = x.mg, v(ix.CaO) = x.ca, v(ix.Na2O) = x.na, v(ix.K2O) = x.k, v(ix.P2O5) = x.p;
    return v;
  }
  /// ln(XFe2O3/XFeO) of a ratio r = Fe2+/(Fe2+ + Fe3+): r = 1/(1 + 2 XFe2O3/XFeO).
  static double LnRatioOf(double r) { return std::log((1.0 / r - 1.0) / 2.0); }
};

/// The program's ratio of iron model `model` on every melt under every set of
/// conditions against `expected`, both as `as_published` of the ratio r.
template <typename Published, typename Expected>
void EXPECT_MODEL_AGREES(int model, Published as_published, Expected expected) {
  for (const MELT& m : kMelts) {
    const X x(m);
    for (const CONDITIONS& c : kConditions) {
      const double r = FERAT_GETRATIO(model, PublishedIronModels::Vector(x), c.T_K, c.logfo2, c.P_kbar);
      EXPECT_NEAR(as_published(r), expected(x, c), kLnRatioTol)
          << m.name << " at " << c.T_K << " K, log fO2 " << c.logfo2 << ", " << c.P_kbar << " kbar";
    }
  }
}

TEST_F(PublishedIronModels, Sack1980) {
  const SACK80 model;
  EXPECT_MODEL_AGREES(1, LnRatioOf, [&](const X& x, const CONDITIONS& c) { return model.ln_ratio(x, c.T_K, c.logfo2); });
}

TEST_F(PublishedIronModels, KressCarmichael1991) {
  const KRESS91 model;
  EXPECT_MODEL_AGREES(3, LnRatioOf, [&](const X& x, const CONDITIONS& c) {
    return model.ln_ratio(x, c.T_K, c.logfo2, c.P_kbar * kPaPerKbar);
  });
  // The slope in ln fO2 is the coefficient a: 0.196, near the 1/4 of the
  // ideal reaction FeO + 1/4 O2 = FeO1.5.
  const X morb(kMelts[0]);
  const double step = LnRatioOf(FERAT_KRESS91(Vector(morb), 1473.15, -7.0, 1.0)) -
                      LnRatioOf(FERAT_KRESS91(Vector(morb), 1473.15, -8.0, 1.0));
  EXPECT_NEAR(step / kLn10, model.a, 1e-12);
}

TEST_F(PublishedIronModels, BorisovShapkin1990) {
  const BORISOV90 model;
  // r = 1/(10^y + 1) with y = log10(Fe2O3/FeO)
  EXPECT_MODEL_AGREES(
      2, [](double r) { return std::log10(1.0 / r - 1.0); },
      [&](const X& x, const CONDITIONS& c) { return model.log10_ratio(x, c.T_K, c.logfo2); });
}

// ---- spinel ----------------------------------------------------------------------

const fs::path kThermometers = fs::path(TORVELIX_SOURCE_DIR) / "data" / "thermometers";

/// Oxygens per cation of the oxides, on the single-cation basis of the compositions.
struct OXIDE_CHARGE {
  const char* oxide;
  double oxygens_per_cation;
};
constexpr OXIDE_CHARGE kOxideCharges[] = {
    {"SiO2", 2.0}, {"TiO2", 2.0}, {"Al2O3", 1.5}, {"Fe2O3", 1.5}, {"FeO", 1.0}, {"MnO", 1.0}, {"MgO", 1.0},
    {"CaO", 1.0},  {"Na2O", 0.5}, {"K2O", 0.5},   {"P2O5", 2.5},  {"Cr2O3", 1.5}, {"NiO", 1.0},
};
/// A stoichiometric spinel AB2O4: three cations, four oxygens; one cation in
/// three on the divalent A site, and in the ulvospinel component Fe2TiO4 one
/// more divalent cation for every Ti4+.
constexpr double kSpinelOxygensPerCation = 4.0 / 3.0;
constexpr double kSpinelDivalentPerCation = 1.0 / 3.0;
/// The site shares of the magnetite balance are 0.66667 and 0.33333, five
/// digits of 2/3 and 1/3: the oxygen per cation is then 4/3 + 1.7e-6.
constexpr double kSpinelRoundingTol = 5e-6;

/// Basaltic melts, oxide wt%, from olivine tholeiite to ferrobasalt.
struct MELT_WT {
  const char* name;
  double SiO2, TiO2, Al2O3, Fe2O3, FeO, MnO, MgO, CaO, Na2O, K2O;
};
constexpr MELT_WT kBasalts[] = {
    {"tholeiite", 49.5, 1.5, 15.5, 1.5, 8.5, 0.17, 8.0, 11.0, 2.6, 0.3},
    {"ferrobasalt", 47.0, 3.5, 12.5, 3.0, 13.5, 0.25, 5.0, 10.0, 2.9, 0.5},
};

TEST(SpinelStoichiometry, MagnetiteIsAB2O4WithOneDivalentCationInThree) {
  TempWorkDir wd;
  for (const fs::directory_entry& f : fs::directory_iterator(kThermometers))
    fs::copy_file(f.path(), wd.dir / f.path().filename());
  CHEM_FRESH();
  SOLVER_INIT();
  const CHEM_INDEX_T& ix = CHEM.ix;
  for (const MELT_WT& b : kBasalts) {
    for (const double logfo2 : {-10.0, -8.0}) {
      SCOPED_TRACE(std::string(b.name) + " at log fO2 " + std::to_string(logfo2));
      PHASE_T& melt = CHEM.melt();
      for (double& w : melt.wt) w = 0.0;
      const std::pair<int, double> wt[] = {{ix.SiO2, b.SiO2}, {ix.TiO2, b.TiO2}, {ix.Al2O3, b.Al2O3},
                                           {ix.Fe2O3, b.Fe2O3}, {ix.FeO, b.FeO}, {ix.MnO, b.MnO},
                                           {ix.MgO, b.MgO},     {ix.CaO, b.CaO}, {ix.Na2O, b.Na2O},
                                           {ix.K2O, b.K2O}};
      for (const auto& [i, w] : wt) melt.wt(i) = w;
      CHEM_PHASEFROMWT(melt);
      CHEM.system.t = 1373.15;
      CHEM.system.p = 1.0;
      CHEM.system.log_fo2 = logfo2;

      PHASE_T& mt = CHEM.phases(ix.Mt);
      int status = 0;
      THERMO_PHASEGET(mt, mt.t, status);
      ASSERT_EQ(status, 0);
      // The end-member fractions (normalised by the thermometer): the Ti of
      // ulvospinel brings its own Fe2+ to the divalent site.
      const double ti = mt.minals(ix.mt_Ti).x;
      EXPECT_GT(ti, 0.01) << "a titanomagnetite, so that the Ti coupling counts";
      EXPECT_NEAR(mt.minals(ix.mt_Fe2).x + mt.minals(ix.mt_Mg).x, kSpinelDivalentPerCation + ti, kSpinelRoundingTol);

      // The crystal built from them: four oxygens per three cations, that is
      // a cation charge of 8/3 per cation.
      mt.amount = 1.0;
      CHEM_PHASEFROMMINALS(mt);
      double oxygens = 0.0;
      for (const OXIDE_CHARGE& o : kOxideCharges) oxygens += mt.x(CHEM_OXIDEINDEX(o.oxide)) * o.oxygens_per_cation;
      EXPECT_NEAR(oxygens, kSpinelOxygensPerCation, kSpinelRoundingTol);
      EXPECT_NEAR(mt.x(ix.FeO) + mt.x(ix.MgO) - mt.x(ix.TiO2), kSpinelDivalentPerCation, kSpinelRoundingTol);
    }
  }
}

// Every key a model's citation card cites in brackets ([Kress1991]) has its
// full reference in docs/references.md.
TEST(CitationCards, EveryCitedKeyHasItsReference) {
  const fs::path root = TORVELIX_SOURCE_DIR;
  const std::string refs = READ_FILE(root / "docs" / "references.md");
  const std::regex key(R"(\[([A-Z][A-Za-z]+[12][0-9]{3})[\],])");
  int cited = 0;
  for (const char* layer : {"modules", "models", "core"})
    for (const auto& e : fs::directory_iterator(root / layer)) {
      const std::string text = READ_FILE(e.path());
      for (auto m = std::sregex_iterator(text.begin(), text.end(), key); m != std::sregex_iterator(); ++m) {
        ++cited;
        EXPECT_NE(refs.find("**[" + (*m)[1].str() + "]**"), std::string::npos)
            << e.path().filename() << " cites [" << (*m)[1] << "], which docs/references.md does not define";
      }
    }
  EXPECT_GT(cited, 0) << "no card cites a key: the key pattern no longer matches the cards";
}

}  // namespace
