// The sulfide-liquid model: sulfate share, closed form of the nickel-free melt,
// the two-equation FeS-NiS equilibrium and the sulfide record it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Reset.h"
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
    TORVELIX_RESET();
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

// ---- the model's equations written out --------------------------------------

/// A melt as single-cation mole fractions (the vector the model receives),
/// summing to one.
struct CATIONS {
  double si, ti, al, fe3, fe2, mn, mg, ca, na, k, ni;
};
/// A nickel-free basalt; the worked value below is for this melt.
constexpr CATIONS kWorkedMelt{0.46, 0.01, 0.17, 0.01, 0.08, 0.002, 0.12, 0.10, 0.045, 0.003, 0.0};

/// Sulfide capacity of MSULFIDE_2008, with L(i) = ln(1 - X_i), X_Fe total iron:
///   lnC = c0 + sum_i k_i L(i) + k_nbo NBO/T(-Fe) + k_t T + k_inv_t / T + k_p (P - 1)/T,
/// T in K, P in bar; NBO/T(-Fe) = (1 - T2)/T2 with T2 = Si + Ti + Al + P (no P2O5 here).
struct LNC {
  double c0 = -21.0470165547;
  double si = 7.3707815237, ti = 8.3935379937, al = 13.7609287068, fe = -2.5955492463, mg = -8.2958751974,
         ca = -10.9053422225, na = -8.4092292387, k = -7.4244203162;
  double nbo_t = -6.555651489, t = 0.0088195824, inv_t = 16729.198016, p_t = -0.0488109161;
  double operator()(const CATIONS& x, double T_K, double P_kbar) const {
    const double t2 = x.si + x.ti + x.al;
    return c0 + si * std::log(1 - x.si) + ti * std::log(1 - x.ti) + al * std::log(1 - x.al) +
           fe * std::log(1 - x.fe2 - x.fe3) + mg * std::log(1 - x.mg) + ca * std::log(1 - x.ca) +
           na * std::log(1 - x.na) + k * std::log(1 - x.k) + nbo_t * (1 - t2) / t2 + t * T_K + inv_t / T_K +
           p_t * (1000 * P_kbar - 1) / T_K;
  }
};
/// Exponent of the melt-sulfide exchange for a cation fraction X: n = a ln X + b.
struct EXCHANGE {
  double a = 0.3005696298, b = 3.3441952961;
  double operator()(double x) const { return a * std::log(x) + b; }
};
/// FeS-NiS liquid, asymmetric regular solution: W_i = a_i + b_i / T.
struct FES_NIS {
  double w1_a = 2.5808, w1_b = -4317.0, w2_a = -1.2774, w2_b = -1894.0;
  /// NiS term: a ln(Si/O) + b/T + c.
  double nis_si_o = 20.97, nis_inv_t = 17862.57, nis_c = 21.42;
};

/// Basic cations of the melt (the "SUMCAT" of the model): ferrous iron, Mn,
/// Mg, Ca, the alkalis and Ni.
double SUMCAT(const CATIONS& x) { return x.fe2 + x.mn + x.mg + x.ca + x.na + x.k + x.ni; }
/// Oxygens per cation of the melt.
double OXYGENS(const CATIONS& x) {
  return 2 * (x.si + x.ti) + 1.5 * (x.al + x.fe3) + x.fe2 + x.mn + x.mg + x.ca + x.ni + 0.5 * (x.na + x.k);
}

/// Sulfide sulfur at saturation with pure FeS:
///   ln S0 = (n - 1) ln X_Fe + lnC - n ln SUMCAT, n = EXCHANGE(X_Fe).
double S0(const CATIONS& x, double T_K, double P_kbar) {
  const double fe = x.fe2 + x.fe3;
  const double n = EXCHANGE{}(fe);
  return std::exp((n - 1) * std::log(fe) + LNC{}(x, T_K, P_kbar) - n * std::log(SUMCAT(x)));
}

class SulfideEquations : public SulfideModel {
 protected:
  static RVec Vector(const CATIONS& c) {
    const CHEM_INDEX_T& ix = CHEM.ix;
    RVec v;
    ARR_ALLOCATE_F_1(v, CHEM.noxides());
    v(ix.SiO2) = c.si, v(ix.TiO2) = c.ti, v(ix.Al2O3) = c.al, v(ix.Fe2O3) = c.fe3, v(ix.FeO) = c.fe2;
    v(ix.MnO) = c.mn, v(ix.MgO) = c.mg, v(ix.CaO) = c.ca, v(ix.Na2O) = c.na, v(ix.K2O) = c.k, v(ix.NiO) = c.ni;
    return v;
  }
  static double Scss(const CATIONS& c, double T_K, double P_kbar) {
    CHEM.system.t = T_K;
    double p = P_kbar;
    return MSULFUR_SULFIDE_2009_MC1(Vector(c), T_K, p)[1];
  }
};

TEST_F(SulfideEquations, WorkedSaturationValueOfANickelFreeBasalt) {
  // kWorkedMelt at 1473.15 K and 2 kbar (1999 bar above 1 bar), term by term:
  //   c0                                -21.0470165547
  //   7.3707815237 ln(1 - 0.46)          -4.5417734116
  //   8.3935379937 ln(1 - 0.01)          -0.0843578758
  //   13.7609287068 ln(1 - 0.17)         -2.5640680415
  //   -2.5955492463 ln(1 - 0.09)          0.2447880130   (total iron 0.08 + 0.01)
  //   -8.2958751974 ln(1 - 0.12)          1.0604896961
  //   -10.9053422225 ln(1 - 0.10)         1.1489924800
  //   -8.4092292387 ln(1 - 0.045)         0.3871940339
  //   -7.4244203162 ln(1 - 0.003)         0.0223067378
  //   -6.555651489 * 0.36/0.64           -3.6875539626   (NBO/T(-Fe) = 0.5625)
  //   0.0088195824 * 1473.15             12.9925678126
  //   16729.198016 / 1473.15             11.3560723728
  //   -0.0488109161 * 1999 / 1473.15    -0.0662342744
  //   lnC                                -4.778592974348
  // n = 0.3005696298 ln 0.09 + 3.3441952961 = 2.620439975929, SUMCAT = 0.35:
  //   ln S0 = 1.620439975929 ln 0.09 - 4.778592974348 - 2.620439975929 ln 0.35
  //         = -5.929528435819,  S0 = 2.659735929292e-3 (about 0.16 wt% S).
  constexpr double kWorkedS0 = 2.659735929292e-3;
  EXPECT_NEAR(S0(kWorkedMelt, 1473.15, 2.0), kWorkedS0, 1e-11 * kWorkedS0);  // the helper above
  int status = 0;
  bool ok = false;
  double p = 2.0;
  CHEM.system.t = 1473.15;
  const auto r = MSULFUR_SULFIDE_2009_MC1(Vector(kWorkedMelt), 1473.15, p, &status, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(r[0], 1.0);
  EXPECT_NEAR(r[1], kWorkedS0, 1e-11 * kWorkedS0);
}

TEST_F(SulfideEquations, NickelFreeSaturationFollowsTheCapacityEquation) {
  // Melts weighting different oxides, so that every term of lnC counts.
  const CATIONS melts[] = {
      kWorkedMelt,
      {0.58, 0.008, 0.20, 0.012, 0.03, 0.002, 0.015, 0.035, 0.075, 0.043, 0.0},  // dacite
      {0.40, 0.02, 0.08, 0.01, 0.12, 0.002, 0.29, 0.065, 0.012, 0.001, 0.0},     // picrite
      {0.43, 0.05, 0.12, 0.03, 0.17, 0.004, 0.05, 0.11, 0.03, 0.006, 0.0},       // ferrobasalt
  };
  struct PT {
    double T_K, P_kbar;
  };
  for (const CATIONS& m : melts)
    for (const PT c : {PT{1373.15, 0.001}, PT{1523.15, 5.0}, PT{1673.15, 20.0}})
      EXPECT_NEAR(Scss(m, c.T_K, c.P_kbar) / S0(m, c.T_K, c.P_kbar), 1.0, 1e-11)
          << "Si " << m.si << " at " << c.T_K << " K, " << c.P_kbar << " kbar";
}

TEST_F(SulfideEquations, SaturationRisesWithIronAndWithTemperature) {
  // A melt richer in FeO (at the cost of SiO2) dissolves more sulfide,
  double prev = 0.0;
  for (double fe2 : {0.04, 0.06, 0.08, 0.10, 0.12, 0.14}) {
    CATIONS m = kWorkedMelt;
    m.si += m.fe2 - fe2;
    m.fe2 = fe2;
    const double s = Scss(m, 1473.15, 1.0);
    EXPECT_GT(s, prev) << "FeO " << fe2;
    prev = s;
  }
  // and more sulfur with rising temperature over the basaltic liquidus range
  // (k_t T + k_inv_t / T has its minimum near 1104 degC at 1 bar).
  prev = 0.0;
  for (double T_C = 1150.0; T_C <= 1400.0; T_C += 25.0) {
    const double s = Scss(kWorkedMelt, T_C + 273.15, 1.0);
    EXPECT_GT(s, prev) << T_C << " degC";
    prev = s;
  }
}

TEST_F(SulfideEquations, NickelSulfideSatisfiesTheFeSNiSEquilibrium) {
  // Nickel-rich melts, so that the sulfide holds much NiS and both
  // interaction parameters weigh.
  CATIONS olivine_basalt = kWorkedMelt;
  olivine_basalt.ni = 0.0015;
  olivine_basalt.mg -= 0.0015;
  CATIONS picrite{0.40, 0.01, 0.08, 0.01, 0.11, 0.002, 0.30, 0.065, 0.02, 0.001, 0.002};
  const FES_NIS k;
  const EXCHANGE exchange;
  for (const CATIONS& m : {olivine_basalt, picrite}) {
    for (double T : {1473.15, 1573.15}) {
      SCOPED_TRACE("Ni " + std::to_string(m.ni) + " at " + std::to_string(T) + " K");
      CHEM.system.t = T;
      double p = 1.0;
      bool ok = false;
      const auto r = MSULFUR_SULFIDE_2009_MC1(Vector(m), T, p, nullptr, &ok);
      ASSERT_TRUE(ok);
      const double x = r[0], s = r[1];
      ASSERT_GT(x, 0.0);
      ASSERT_LT(x, 0.9) << "the sulfide must hold NiS for the test to weigh the NiS terms";

      // Activities in the FeS-NiS liquid.
      const double w1 = k.w1_a + k.w1_b / T, w2 = k.w2_a + k.w2_b / T;
      const double ln_a_fes = std::log(x) + (1 - x) * (1 - x) * (w1 + 2 * (w2 - w1) * x);
      const double ln_a_nis = std::log(1 - x) + x * x * (w2 + 2 * (w1 - w2) * (1 - x));
      // Melt side: Fe and Ni shares, the shared exchange exponent, SUMCAT.
      const double fe = m.fe2 + m.fe3, ni = m.ni;
      const double share_fe = fe / (fe + ni), share_ni = ni / (fe + ni);
      const double n = share_fe * exchange(fe) + share_ni * exchange(ni);
      const double ln_sumcat = std::log(SUMCAT(m));
      const double nis_term = k.nis_si_o * std::log(m.si / OXYGENS(m)) + k.nis_inv_t / T + k.nis_c;
      // FeS: the whole iron of the melt; NiS: the nickel the sulfide leaves.
      const double f_fes = ln_a_fes + LNC{}(m, T, p) + (n - 1) * std::log(fe) - n * ln_sumcat -
                           n * std::log(share_fe) - std::log(s);
      const double f_nis = ln_a_nis - nis_term + (n - 1) * std::log(ni - s * n * share_ni) - n * ln_sumcat -
                           n * std::log(share_ni) - std::log(s);
      EXPECT_NEAR(f_fes, 0.0, 1e-10);
      EXPECT_NEAR(f_nis, 0.0, 1e-10);
    }
  }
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

TEST_F(SulfideModel, MorbSaturationLiesWithinThePublishedModelsScatter) {
  // The source of the model's coefficients is unknown; a model with a source
  // bounds them. Smythe, Wood & Kiseeva (2017, Am. Mineral. 102, 795-803),
  // worked Example 1 of their supplementary spreadsheet: this MORB-like melt
  // with a pure FeS sulfide at 1400 degC and 1 GPa holds 1981 ppm S, with a
  // 1 sigma of 541 ppm (0.2732 of the value) for their ideal model.
  constexpr BASALT_WT kMorb[] = {{"SiO2", 50.42}, {"TiO2", 1.53}, {"Al2O3", 15.13}, {"MgO", 7.76},
                                 {"FeO", 9.81},   {"CaO", 11.35}, {"Na2O", 2.83},   {"K2O", 0.14}};
  constexpr double kSmythePpm = 1981.271, kSmytheSigmaPpm = 541.2233;
  PHASE_T& melt = CHEM.melt();
  for (double& w : melt.wt) w = 0.0;
  for (const auto& c : kMorb) melt.wt(CHEM_OXIDEINDEX(c.oxide)) = c.wt;
  CHEM_PHASEFROMWT(melt);
  const RVec x = ARR_TO_1(melt.ml);
  CHEM.system.t = 1400.0 + 273.15;
  double p = 10.0;  // kbar
  bool ok = false;
  const auto r = MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p, nullptr, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(1e4 * SulfurWt(x, r[1]), kSmythePpm, kSmytheSigmaPpm);
}

TEST_F(SulfideModel, ZeroPressureBecomesOneBar) {
  const RVec x = Basalt(0.0);
  const auto r0 = MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, 0.0);
  // below 1 bar the saturation content uses 1 bar
  for (double p_low : {0.001, 0.0005, -1.0}) EXPECT_EQ(MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, p_low)[1], r0[1]);
  // pressure lowers the sulfur capacity term: SCSS falls with P
  EXPECT_LT(MSULFUR_SULFIDE_2009_MC1(x, CHEM.system.t, 10.0)[1], r0[1]);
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
