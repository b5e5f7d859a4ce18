// Ferric/ferrous iron models.
#include <gtest/gtest.h>

#include "modules/_lib_chemistry.h"
#include "modules/_lib_fe.h"
#include "tests/test_support.h"

// Checks the ferrous share of total iron that FERAT_GETRATIO gives for its numbered models, and
// the way FERAT_CALC splits iron by such a share. SetUp resets the shared CHEM state, writes a
// melt in wt%, converts it and keeps its fractions in basalt. Tests that alter a composition do so
// on a copy.
class Ferat : public testing::Test {
 protected:
  TempWorkDir wd;
  RVec basalt;  // single-cation fractions of a MORB-like melt
  void SetUp() override {
    CHEM_FRESH();
    PHASE_T& melt = CHEM.melt();
    const CHEM_INDEX_T& ix = CHEM.ix;
    const std::pair<int, double> wt[] = {{ix.SiO2, 50.5}, {ix.TiO2, 1.5},  {ix.Al2O3, 15.0}, {ix.FeO, 10.0},
                                         {ix.MnO, 0.2},   {ix.MgO, 8.0},   {ix.CaO, 11.5},   {ix.Na2O, 2.6},
                                         {ix.K2O, 0.2},   {ix.Fe2O3, 1.0}};
    for (const auto& [i, w] : wt) melt.wt(i) = w;
    CHEM_PHASEFROMWT(melt);
    basalt = melt.x;
  }
};

TEST_F(Ferat, FixedRatioAndOtherModels) {
  EXPECT_EQ(FERAT_GETRATIO(0, basalt, 1473.15, -8.0, 1.0), 0.7);
  EXPECT_EQ(FERAT_GETRATIO(5, basalt, 1473.15, -8.0, 1.0), 0.0);
  RVec x = basalt;
  x(CHEM.ix.FeO) = 0.08;
  x(CHEM.ix.Fe2O3) = 0.02;
  // Total iron is kept: 0.08 + 0.02 = 0.10, of which 0.7 becomes FeO (0.07) and the rest Fe2O3
  // (0.03). Single-cation fractions add without a factor of two.
  FERAT_CALC(x, 0.7);
  EXPECT_NEAR(x(CHEM.ix.FeO), 0.07, 1e-15);
  EXPECT_NEAR(x(CHEM.ix.Fe2O3), 0.03, 1e-15);
  FERAT_CALC(x, 0.0);
  EXPECT_EQ(x(CHEM.ix.FeO), 0.0);
  EXPECT_NEAR(x(CHEM.ix.Fe2O3), 0.1, 1e-15);
}

TEST_F(Ferat, ModelsRiseFromOxidisedToReducedAndStayInRange) {
  for (int model : {1, 2, 3}) {
    double prev = 0.0;
    // Stops short of 0, a log fO2 that ends the program.
    for (double lf = -2.0; lf >= -20.0; lf -= 0.5) {
      const double r = FERAT_GETRATIO(model, basalt, 1473.15, lf, 1.0);
      EXPECT_GT(r, prev) << "model " << model << " at log fO2 " << lf;
      EXPECT_GT(r, 0.0);
      EXPECT_LT(r, 1.0);
      prev = r;
    }
    EXPECT_GT(FERAT_GETRATIO(model, basalt, 1473.15, -40.0, 1.0), 0.999) << model;
    EXPECT_LT(FERAT_GETRATIO(model, basalt, 1473.15, 10.0, 1.0), 0.05) << model;
  }
  // A MORB at QFM near 1200 C holds about 10 % of its iron as Fe3+ (Kress & Carmichael 1991).
  double T = 1473.15, P = 0.001;
  const double r = FERAT_GETRATIO(3, basalt, T, CHEM_LOGFO2(T, P, CHEM.ix.QFM), 0.001);
  // The ratio is the ferrous share, so these bounds allow 5 to 15 % Fe3+.
  EXPECT_GT(r, 0.85);
  EXPECT_LT(r, 0.95);
}

TEST_F(Ferat, KressAtZeroPressureUsesOneBar) {
  const double at0 = FERAT_KRESS91(basalt, 1473.15, -8.0, 0.0);
  const double at1bar = FERAT_KRESS91(basalt, 1473.15, -8.0, 101299.99999999999 / 1e8);
  EXPECT_DOUBLE_EQ(at0, at1bar);
  // Only an exact zero is replaced; a tiny positive pressure is used as given.
  EXPECT_NE(at0, FERAT_KRESS91(basalt, 1473.15, -8.0, 1e-12));
}

TEST_F(Ferat, ZeroLogFO2EndsTheProgramWithAFailure) {
  testing::internal::CaptureStdout();
  try {
    FERAT_GETRATIO(0, basalt, 1473.15, 0.0, 1.0);
    // Ends the capture when nothing was thrown; the catch block ends it otherwise.
    testing::internal::GetCapturedStdout();
    FAIL() << "must end the program";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " [error] Can't use zero logfO2 value. Stop calculation!\n");
    EXPECT_EQ(e.status, kExitFailure);
  }
}
