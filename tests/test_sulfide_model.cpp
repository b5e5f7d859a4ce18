// The sulfide-liquid model: sulfate share, closed form of the nickel-free melt,
// the two-equation FeS-NiS equilibrium and the sulfide record it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/TORVELIX_Data.h"
#include "models/_m_sulfur_2008.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_text.h"
#include "tests/test_support.h"

namespace {

constexpr double kNickelFree = 2.220446049250313e-15;
constexpr double kTiny = 4.440892098500626e-16;

/// A tholeiitic basalt, oxide wt%, with 0.02 wt% NiO and 0.25 wt% S.
struct BASALT_WT {
  const char* oxide;
  double wt;
};
constexpr BASALT_WT kBasalt[] = {
    {"SiO2", 50.0}, {"TiO2", 1.5}, {"Al2O3", 15.0}, {"Fe2O3", 1.5}, {"FeO", 8.5},  {"MnO", 0.17}, {"MgO", 8.0},
    {"CaO", 11.0},  {"Na2O", 2.6}, {"K2O", 0.3},    {"P2O5", 0.15}, {"NiO", 0.02}, {"S", 0.25},
};

class SulfideModel : public ::testing::Test {
 protected:
  TempWorkDir wd;  // no thermometer files: the tables only
  void SetUp() override {
    CHEM_RESET();
    CHEM_INIT();
    CONFIG_RESET();
    CHEM.system.t = 1473.15;
    CHEM.system.p = 1.0;
  }
  /// Single-cation mole fractions of the basalt, optionally with another NiO wt%.
  RVec Basalt(double nio_wt = 0.02) {
    PHASE_T& melt = CHEM.melt();
    for (double& w : melt.wt) w = 0.0;
    for (const auto& c : kBasalt) melt.wt(CHEM_OXIDEINDEX(c.oxide)) = c.wt;
    melt.wt(CHEM.ix.NiO) = nio_wt;
    CHEM_PHASEFROMWT(melt);
    return ARR_TO_1(melt.ml);
  }
  /// Exchange exponent of the model for the melt fractions (Fe and Ni weighted).
  static double NExp(double fe, double ni) {
    auto a = [](double v) { return 0.3005696298 * std::log(v) + 3.3441952961; };
    return fe / (fe + ni) * a(fe) + ni / (fe + ni) * a(ni);
  }
  /// Melt sulfur (wt% S) of a sulfide-sulfur mole fraction s in the melt x.
  static double SulfurWt(const RVec& x, double s) {
    double mass = 0.0;
    for (int i = 1; i <= x.size(); ++i) mass += x(i) * CHEM.oxides(i).mass / CHEM.oxides(i).cations;
    return 100.0 * s * CHEM.oxides(CHEM.ix.S).mass / mass;
  }
};

TEST_F(SulfideModel, SulfateShareFollowsJugo2005) {
  EXPECT_NEAR(MSULFIDE_S6_RATIO_JUGO_2005(0.0), 0.04528, 0.000005);  // 0.86 / (1 + e^2.89)
  EXPECT_NEAR(MSULFIDE_S6_RATIO_JUGO_2005(10.0), 0.86, 1e-8);       // oxidised: nearly all sulfate
  EXPECT_NEAR(MSULFIDE_S6_RATIO_JUGO_2005(-10.0), 0.0, 1e-9);       // reduced: sulfide only
  EXPECT_LT(MSULFIDE_S6_RATIO_JUGO_2005(0.5), MSULFIDE_S6_RATIO_JUGO_2005(1.5));
  // half the maximum where 2.89 = 2.23 dQFM
  EXPECT_NEAR(MSULFIDE_S6_RATIO_JUGO_2005(2.89 / 2.23), 0.43, 1e-12);
}

TEST_F(SulfideModel, NickelFreeMeltGivesPureFeSWithoutSolving) {
  RVec x = Basalt(0.0);
  x(CHEM.ix.NiO) = kNickelFree;  // at the limit: still nickel-free
  double p = 1.0;
  int status = 0;
  bool ok = false;
  const auto r = MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p, &status, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r[0], 1.0);  // exactly 1: a solve would stop below 1 - 2^-51
  // a basaltic melt at 1200 C and 1 kbar holds about 0.1 wt% S at sulfide saturation
  const double s_wt = SulfurWt(x, r[1]);
  EXPECT_GT(s_wt, 0.05);
  EXPECT_LT(s_wt, 0.3);

  // a trace of nickel goes through the solver and approaches the closed form
  RVec y = x;
  y(CHEM.ix.NiO) = 1e-9;
  const auto rn = MSULFUR_SULFIDE_2009_MC1(y, CHEM.system.t, p, &status, &ok);
  EXPECT_TRUE(ok);
  EXPECT_LT(rn[0], 1.0);
  EXPECT_NEAR(rn[1] / r[1], 1.0, 1e-4);
}

TEST_F(SulfideModel, ZeroPressureBecomesOneBar) {
  const RVec x = Basalt(0.0);
  double p = 0.0;
  const auto r0 = MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p);
  EXPECT_EQ(p, 0.001);  // the caller's variable changes
  // below 1 bar the saturation content uses 1 bar, and raises the caller's pressure
  for (double p_low : {0.0005, -1.0}) {
    const auto r = MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p_low);
    EXPECT_EQ(p_low, 0.001);
    EXPECT_EQ(r[1], r0[1]);
  }
  // pressure lowers the sulfur capacity term: SCSS falls with P
  double p_high = 10.0;
  EXPECT_LT(MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p_high)[1], r0[1]);
}

TEST_F(SulfideModel, NickelBasaltSolutionSatisfiesBothEquations) {
  const RVec x = Basalt(0.02);
  double p = 1.0;
  int status = 0;
  bool ok = false;
  const auto r = MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p, &status, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(status, 0);
  EXPECT_GT(r[0], 0.0);
  EXPECT_LT(r[0], 1.0);
  // nickel is strongly chalcophile: the sulfide's Ni/(Ni+Fe) far exceeds the melt's
  const double ni_melt = x(CHEM.ix.NiO) / (x(CHEM.ix.NiO) + x(CHEM.ix.FeO) + x(CHEM.ix.Fe2O3));
  EXPECT_GT(1.0 - r[0], 20.0 * ni_melt);

  std::array<double, 2> v = r;
  std::array<double, 2> f{};
  MSULFIDE_2008_FCN(v, f);
  EXPECT_EQ(v, r);  // the solution lies inside the admissible range
  EXPECT_NEAR(f[0], 0.0, 1e-8);
  EXPECT_NEAR(f[1], 0.0, 1e-8);

  // the nickel-free closed form is the upper bound of the sulfide sulfur
  double p2 = 1.0;
  const auto r_free = MSULFUR_SULFIDE_2009_MC1(Basalt(0.0), CHEM.system.t, p2);
  EXPECT_LT(r[1], 1.05 * r_free[1]);
}

TEST_F(SulfideModel, ResidualPullsIteratesIntoTheAdmissibleRange) {
  const RVec x = Basalt(0.02);
  double p = 1.0;
  MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p);  // sets the melt of the residual
  const double fe = std::max(x(CHEM.ix.FeO) + x(CHEM.ix.Fe2O3), kTiny);
  const double ni = x(CHEM.ix.NiO);
  const double n_exp = NExp(fe, ni);
  const double share_ni = ni / (fe + ni);
  const double share_fe = fe / (fe + ni);

  std::array<double, 2> f{};
  std::array<double, 2> v{-0.5, -1.0};
  MSULFIDE_2008_FCN(v, f);
  EXPECT_EQ(v[0], kTiny);
  EXPECT_EQ(v[1], kTiny);

  v = {1.5, 1.0};  // far more sulfur than the melt's nickel allows
  MSULFIDE_2008_FCN(v, f);
  EXPECT_EQ(v[0], 0.9999999999999996);
  // the iron and the nickel limit are both (Fe + Ni) / n_exp
  const double s_limit = (fe + ni) / n_exp;
  EXPECT_NEAR(v[1], s_limit, 1e-12 * s_limit);
  EXPECT_LT(v[1] * share_fe * n_exp, fe);
  EXPECT_LT(v[1] * n_exp * share_ni, ni);  // just below the limit
  EXPECT_TRUE(std::isfinite(f[0]));
  EXPECT_TRUE(std::isfinite(f[1]));

  // a value inside the range is left alone
  v = {0.5, 1e-4 * s_limit};
  const auto v_in = v;
  MSULFIDE_2008_FCN(v, f);
  EXPECT_EQ(v, v_in);
}

TEST_F(SulfideModel, FailureOfBothSolvesIsReported) {
  // pure silica with a trace of nickel: the sulfur capacity is infinite
  RVec x;
  ARR_ALLOCATE_F_1(x, CHEM.noxides());
  x(CHEM.ix.NiO) = 1e-4;
  x(CHEM.ix.SiO2) = 1.0;
  double p = 1.0;
  int status = 0;
  bool ok = true;
  testing::internal::CaptureStdout();
  MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p, &status, &ok);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(status, -1);
  const auto lines = SPLIT_LINES(out);
  ASSERT_GE(lines.size(), 2u);
  // the temperature in the coefficient layout, then what it is
  EXPECT_EQ(lines[0].substr(0, 25), FMT_COEF25(CHEM.system.t));
  EXPECT_EQ(lines[0], "    1473.1500000000000909 K: the sulfide model has no solution at this temperature");
  EXPECT_EQ(lines[1], "[ERROR] Calculation error: sulfur solubility");

  // without a status argument only the console lines and `ok` report it
  ok = true;
  testing::internal::CaptureStdout();
  MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p, nullptr, &ok);
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
}

TEST_F(SulfideModel, CompositionWritesTheSulfideRecord) {
  struct CASE {
    double n_s, x_fes;
  };
  for (const CASE c : {CASE{1e-3, 1.0}, CASE{2.5e-4, 0.7}}) {
    MSULFUR_COMPOSITION(c.n_s, c.x_fes);
    const PHASE_T& sf = CHEM.phases(CHEM.ix.Sf);
    const auto& ix = CHEM.ix;
    EXPECT_DOUBLE_EQ(sf.minals(ix.sf_Fe).x, c.x_fes / 2.0);
    EXPECT_DOUBLE_EQ(sf.minals(ix.sf_Ni).x, (1.0 - c.x_fes) / 2.0);
    EXPECT_EQ(sf.minals(ix.sf_S).x, 0.5);
    EXPECT_EQ(sf.minals(ix.sf_Fe).stoich_norm(ix.FeO), 1.0);
    EXPECT_EQ(sf.minals(ix.sf_Ni).stoich_norm(ix.NiO), 1.0);
    EXPECT_EQ(sf.minals(ix.sf_S).stoich_norm(ix.S), 1.0);
    EXPECT_DOUBLE_EQ(sf.amount, 2.0 * c.n_s);
    EXPECT_EQ(sf.ml(ix.S), c.n_s);
    EXPECT_DOUBLE_EQ(sf.ml(ix.FeO) + sf.ml(ix.NiO), c.n_s);  // (Fe,Ni)S: one metal per sulfur
    EXPECT_DOUBLE_EQ(sf.x(ix.S), 0.5);
    EXPECT_NEAR(ARR_SUM(sf.x), 1.0, 1e-15);
    EXPECT_EQ(ARR_SUM(sf.ml), sf.amount);
  }
  // x_fes 1: no nickel at all
  MSULFUR_COMPOSITION(1e-3, 1.0);
  EXPECT_EQ(CHEM.phases(CHEM.ix.Sf).ml(CHEM.ix.NiO), 0.0);
  EXPECT_EQ(CHEM.phases(CHEM.ix.Sf).minals(CHEM.ix.sf_Ni).x, 0.0);
}

}  // namespace
