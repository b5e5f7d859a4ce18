// The engine in-process: phase equilibrium, multiphase equilibrium, phase
// proportions, fractionation, and the bookkeeping of a whole run.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Reset.h"
#include "core/TORVELIX_Equil.h"
#include "core/TORVELIX_Fract.h"
#include "core/TORVELIX_PhaseProportions.h"
#include "core/TORVELIX_Run.h"
#include "core/TORVELIX_SampleRecord.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_thermometry.h"
#include "tests/test_engine_fixture.h"
#include "tests/test_support.h"

using namespace engine_fixture;

namespace {

/// Chemistry tables built with the test thermometers; a basalt melt at the
/// olivine liquidus on QFM.
struct EngineTest : ::testing::Test {
  TempWorkDir wd;
  SAMPLE_RECORD_T rec;  // the engine's memory within the sample

  void SetUp() override {
    WRITE_THERMOMETERS();
    SOLVER_INIT();
    TORVELIX_RESET();
    FERAT.FE_MODEL = 3;
    FERAT.FE_RATIO_FIXED = 0.7;
    SET_BASALT();
  }
  void TearDown() override { MLIB_DATA_CLOSE(); }

  /// Every phase reset; the melt is the basalt.
  static void SET_BASALT() {
    CHEM_PHASESZERO();
    PHASE_T& melt = CHEM.melt();
    const std::vector<double> wt = BASALT_WT();
    for (int i = 1; i <= CHEM.noxides(); ++i) melt.wt(i) = wt[static_cast<std::size_t>(i - 1)];
    CHEM_PHASEFROMWT(melt);
    SYSTEM_T& s = CHEM.system;
    s.p = 0.001;
    s.t = 1473.15;
    s.buffer_index = CHEM.ix.QFM;
    s.buffer_shift = 0.0;
    s.log_fo2 = CHEM_LOGFO2(s.t, s.p, s.buffer_index);
    s.t_given.reset();
  }

  PHASE_T& ol() { return CHEM.phases(CHEM.ix.Ol); }
};

double MINAL_SUM(const PHASE_T& ph) {
  double s = 0.0;
  for (const MINAL_T& m : ph.minals) s += m.x;
  return s;
}

/// Single-cation moles of one oxide over all phases.
double SYSTEM_MOLES(int oxide) {
  double s = 0.0;
  for (const PHASE_T& ph : CHEM.phases) s += ph.ml(oxide);
  return s;
}

TEST_F(EngineTest, DisabledPhaseIsLeftAlone) {
  ol().enabled = false;
  ol().t = 1234.0;
  int status = 5;
  TORVELIX_PHASEEQUIL(rec, ol(), status);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(ol().t, 1234.0);
  EXPECT_EQ(MINAL_SUM(ol()), 0.0);
}

TEST_F(EngineTest, AbsentPhaseTakesOneEvaluationAndKeepsItsCopies) {
  ol().minals(CHEM.ix.ol_Fo).x = 0.25;  // stale fraction before the evaluation
  int status = 0;
  TORVELIX_PHASEEQUIL(rec, ol(), status);
  EXPECT_EQ(status, 0);
  const MINAL_T& fo = ol().minals(CHEM.ix.ol_Fo);
  EXPECT_EQ(fo.x_before, 0.25);
  EXPECT_EQ(fo.x_after, fo.x);
  EXPECT_EQ(fo.x_prev, fo.x);
  EXPECT_NEAR(fo.x, 0.87, 0.01);
  EXPECT_NEAR(ol().t - 273.15, 1200.0, 1.0);
  EXPECT_NEAR(MINAL_SUM(ol()), 1.0, 1e-12);
}

TEST_F(EngineTest, PresentPhaseReachesASelfConsistentCompositionAndConservesMatter) {
  int status = 0;
  TORVELIX_PHASEEQUIL(rec, ol(), status);
  double dx = 0.05;
  CHEM_PHASEEXTRACT(CHEM.melt(), ol(), dx, &status);
  ASSERT_EQ(status, 0);
  std::vector<double> before;
  for (int i = 1; i <= CHEM.noxides(); ++i) before.push_back(SYSTEM_MOLES(i));
  TORVELIX_PHASEEQUIL(rec, ol(), status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(MINAL_SUM(ol()), 1.0, 1e-14);
  for (int i = 1; i <= CHEM.noxides(); ++i) EXPECT_NEAR(SYSTEM_MOLES(i), before[i - 1], 1e-14) << i;
  // The thermometer, asked again, returns (nearly) the composition it holds.
  std::vector<double> x;
  for (const MINAL_T& m : ol().minals) x.push_back(m.x);
  const double t = ol().t;
  THERMO_PHASEGET(ol(), ol().t, status);
  EXPECT_NEAR(ol().t, t, 1e-3);
  for (int k = 1; k <= ol().minals.size(); ++k) EXPECT_NEAR(ol().minals(k).x, x[k - 1], 1e-5) << k;
}

TEST_F(EngineTest, AMineralWithANegativeAmountFailsTheStepAndEndsNothingElse) {
  PHASE_T& o = ol();
  o.active = true;
  o.ml(1) = -1e-6;
  testing::internal::CaptureStdout();
  int status = 0;
  TORVELIX_EQUIL(rec, status);  // a result, not the end of the program
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("[ERROR] Melt composition contains negative value"), std::string::npos) << out;
}

TEST_F(EngineTest, EquilFromUnknownTemperatureFindsTheLiquidusAndTheBuffer) {
  SYSTEM_T& s = CHEM.system;
  s.t = 0.0;
  s.buffer_shift = 0.5;
  int status = 7;
  TORVELIX_EQUIL(rec, status);
  ASSERT_EQ(status, 0);
  EXPECT_NEAR(s.t - 273.15, 1200.0, 2.0);
  EXPECT_EQ(CHEM.melt().t, s.t);
  EXPECT_EQ(ol().t, s.t) << "olivine is the liquidus phase";
  double t = s.t;
  double p = s.p;
  EXPECT_NEAR(s.log_fo2.value_or(0.0), CHEM_LOGFO2(t, p, CHEM.ix.QFM) + 0.5, 1e-9);
  EXPECT_NEAR(ARR_SUM(CHEM.melt().x), 1.0, 1e-14);
  EXPECT_GT(s.fe_ratio, 0.5);
  EXPECT_LT(s.fe_ratio, 1.0);
}

TEST_F(EngineTest, TemperatureOnlyRoutePinsTheGivenTemperature) {
  CONFIG.route = CONFIG.route_therm;
  CHEM.system.t_given = 1400.0;
  int status = 0;
  TORVELIX_EQUIL(rec, status);
  EXPECT_EQ(CHEM.system.t, 1400.0);
  EXPECT_EQ(CHEM.melt().t, 1400.0);
  CONFIG.route = CONFIG.route_cryst;
  TORVELIX_EQUIL(rec, status);
  EXPECT_NE(CHEM.system.t, 1400.0);
}

TEST_F(EngineTest, LiquidusPhaseAloneIsSeededWithTheWholeNextStep) {
  int status = 0;
  TORVELIX_EQUIL(rec, status);
  bool converged = false;
  TORVELIX_PHASEPROPORTIONS(rec, status, converged);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(converged);
  EXPECT_EQ(ol().amount, 4.440892098500626e-16);
  EXPECT_EQ(ol().dx, CONFIG.fi_step - 4.440892098500626e-16);
}

TEST_F(EngineTest, ProbeThatMovesNoTemperatureFailsTheBalance) {
  // Two present minerals without thermometer sit at a fixed 500 K: a probe
  // cannot change their temperatures, so the secant is undefined.
  PHASE_T& il = CHEM.phases(CHEM.ix.Il);
  PHASE_T& mt = CHEM.phases(CHEM.ix.Mt);
  for (PHASE_T* ph : {&il, &mt}) {
    ph->minals(1).x = 1.0;
    ph->amount = 0.0;
  }
  int status = 0;
  double d = 0.004;
  il.minals(1).stoich_norm(CHEM.ix.TiO2) = 1.0;
  mt.minals(1).stoich_norm(CHEM.ix.TiO2) = 1.0;
  CHEM_PHASEEXTRACT(CHEM.melt(), il, d, &status);
  d = 0.004;
  CHEM_PHASEEXTRACT(CHEM.melt(), mt, d, &status);
  for (PHASE_T& ph : CHEM.phases) ph.t = 0.0;
  il.t = 600.0;
  mt.t = 500.0;
  mt.shift = 0.0;
  il.shift = 100.0;  // il stays 100 K above mt whatever is moved
  // The secant of the probe-and-correct move (the fast engine's
  // whole-assemblage balance probes through the multiphase equilibrium, which
  // gives the other minerals their temperatures first).
  ENGINE_SET_MODE(ENGINE_MODE::kLiteral);
  bool converged = true;
  TORVELIX_PHASEPROPORTIONS(rec, status, converged);
  ENGINE_SET_MODE(ENGINE_MODE::kFast);
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(converged);
}

TEST_F(EngineTest, FractionationRemovesTheConfiguredShare) {
  struct Case {
    double f;
    int steps;
    double left;
  };
  for (const Case c : {Case{1.0, 1, 0.0}, Case{0.5, 3, 0.125}, Case{0.0, 2, 1.0}}) {
    SET_BASALT();
    int status = 0;
    TORVELIX_PHASEEQUIL(rec, ol(), status);
    double dx = 0.1;
    CHEM_PHASEEXTRACT(CHEM.melt(), ol(), dx, &status);
    ol().mass = 123.0;
    ol().fract = c.f;
    const std::vector<double> melt_ml = CHEM.melt().ml.v;
    for (int k = 0; k < c.steps; ++k) TORVELIX_FRACT();
    EXPECT_NEAR(ol().amount, 0.1 * c.left, 1e-15) << c.f;
    EXPECT_NEAR(ARR_SUM(ol().ml), 0.1 * c.left, 1e-15) << c.f;
    EXPECT_EQ(CHEM.melt().ml.v, melt_ml) << "the melt is not touched";
    if (c.f == 0.0) {
      EXPECT_EQ(ol().mass, 123.0);
      EXPECT_EQ(ol().fractionated, 0.0);
    } else {
      EXPECT_EQ(ol().amount_prev, ol().amount);
      EXPECT_NEAR(ol().fractionated, c.f * 0.1 * std::pow(1.0 - c.f, c.steps - 1), 1e-15) << c.f;
    }
  }
}

/// Runs the whole program in-process to fi_max; the state afterwards is the
/// state of the last row.
void RUN_TO(double fi_max) {
  // One sample: the sample loop resets the phases only before the next one.
  WRITE_FILE("__INPUT", "NCOMPOS\t1\nFi_STEP\t0.01\nFi_MAX\t" + std::to_string(fi_max) + "\n");
  WRITE_FILE("__COMPOS", COMPOS({{"A", kBasalt}}));
  CONFIG_RESET();
  TORVELIX_RUN();
}

TEST_F(EngineTest, EquilibriumCrystallizationConservesEveryCationAndTheMass) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  // Starting melt in single-cation moles, normalised to one mole.
  const std::vector<double> wt = BASALT_WT();
  std::vector<double> ml0(wt.size());
  double total = 0.0;
  for (int i = 1; i <= CHEM.noxides(); ++i) {
    const OXIDE_T& ox = CHEM.oxides(i);
    ml0[i - 1] = wt[i - 1] / (ox.mass / ox.cations);
    total += ml0[i - 1];
  }
  for (double& m : ml0) m /= total;
  const double fe_total = ml0[ix.FeO - 1] + ml0[ix.Fe2O3 - 1];
  const double m_feo = CHEM.oxides(ix.FeO).mass;
  const double m_feo15 = CHEM.oxides(ix.Fe2O3).mass / 2.0;
  double mass_non_fe = 0.0;
  for (int i = 1; i <= CHEM.noxides(); ++i)
    if (i != ix.FeO && i != ix.Fe2O3) mass_non_fe += CHEM.oxides(i).mass / CHEM.oxides(i).cations * ml0[i - 1];

  for (const double fi_max : {0.015, 0.045, 0.095, 0.155}) {
    RUN_TO(fi_max);
    const SYSTEM_T& s = CHEM.system;
    ASSERT_GT(ol().amount, 0.0) << fi_max;
    double moles = 0.0;
    for (const PHASE_T& ph : CHEM.phases) moles += ARR_SUM(ph.ml);
    EXPECT_NEAR(moles / s.ml_start, 1.0, 1e-9) << fi_max;
    for (int i = 1; i <= CHEM.noxides(); ++i) {
      if (i == ix.Fe2O3) continue;
      const double now = i == ix.FeO ? SYSTEM_MOLES(ix.FeO) + SYSTEM_MOLES(ix.Fe2O3) : SYSTEM_MOLES(i);
      const double start = i == ix.FeO ? fe_total : ml0[i - 1];
      EXPECT_NEAR(now, start, 1e-9 * (start > 0 ? start : 1.0)) << fi_max << " oxide " << i;
    }
    // Mass: the start, plus the oxygen that the iron re-split has added since.
    const double fe3_start = (s.mass_start - mass_non_fe - fe_total * m_feo) / (m_feo15 - m_feo);
    const double oxygen = (SYSTEM_MOLES(ix.Fe2O3) - fe3_start) * (m_feo15 - m_feo);
    double mass = 0.0;
    for (const PHASE_T& ph : CHEM.phases) mass += ph.mass;
    const double melt_pct = 100.0 * CHEM.melt().mass / s.mass_start;
    const double minerals_pct = 100.0 * (mass - CHEM.melt().mass) / s.mass_start;
    EXPECT_NEAR(melt_pct + minerals_pct - 100.0 * oxygen / s.mass_start, 100.0, 1e-9) << fi_max;
    EXPECT_GT(minerals_pct, 100.0 * (fi_max - 0.02)) << fi_max;
  }
}

}  // namespace
