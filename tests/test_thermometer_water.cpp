// Water in the shipped thermometer set, over the natural melts of
// data/reference_melts.csv with H2O added: every saturation temperature falls
// as the melt takes up water, and falls less with each further wt% (the
// experiments' liquidus depressions flatten with water: Almeev et al. 2007,
// Am. Mineral. 92, 670-674; Medard & Grove 2008, Contrib. Mineral. Petrol. 155,
// 417-432); a MORB with 3 wt% H2O at 2 kbar has its liquidus 60-130 degC below
// the dry one (Medard & Grove: about 95 degC) and olivine as its liquidus
// mineral, and water depresses a basalt's plagioclase more than its olivine
// (Sisson & Grove 1993, Contrib. Mineral. Petrol. 113, 143-166). Saturation temperatures are found as a run finds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "modules/_lib_chemistry.h"
#include "tests/test_support.h"
#include "tests/thermo_physics_support.h"

namespace {

/// Conditions of the water rules: 2 kbar, QFM.
const CONDITIONS_T kWaterConditions{2.0, 0.0};
/// The water grid, wt%: 0 to 10 in steps of 1.
constexpr int kWaterSteps = 10;
constexpr double kWaterStep_wt = 1.0;
/// Second differences of T(H2O) may fall below 0 by this much, K (the
/// temperatures converge to 0.01 K).
constexpr double kCurvatureTolerance_K = 0.1;
/// The MORB case: H2O, wt%, and the liquidus drop it must give, degC.
constexpr double kMorbWater_wt = 3.0;
constexpr double kMorbDropLow_C = 60.0, kMorbDropHigh_C = 130.0;
const char* const kMorb = "MORB-GALE13";

const std::vector<std::string> kMinerals = {"Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt"};

/// The melt with `h2o_wt` wt% H2O; its anhydrous oxides keep their proportions.
REFERENCE_MELT WITH_WATER(const REFERENCE_MELT& dry, double h2o_wt) {
  REFERENCE_MELT m = dry;
  const double scale = (100.0 - h2o_wt) / dry.total_wt();
  for (auto& [oxide, v] : m.wt) v *= scale;
  m.wt["H2O"] = h2o_wt;
  return m;
}

/// Saturation temperature of the mineral in the melt with `h2o_wt` H2O, degC (NaN and a failure when none).
double SATURATION_C(const REFERENCE_MELT& dry, const std::string& code, double h2o_wt) {
  const TEMPERATURE_RESULT r = SATURATION_T(WITH_WATER(dry, h2o_wt), PHASE_OF_CODE(code), kWaterConditions);
  if (r.ok) return r.T_K - kZeroCelsius_K;
  ADD_FAILURE() << code << " in " << dry.name << " with " << h2o_wt << " wt% H2O: no saturation temperature: "
                << r.failure;
  return std::nan("");
}

/// The liquidus: the hottest mineral and its temperature, degC.
struct LIQUIDUS_T {
  std::string code;
  double T_C = -INFINITY;
};
LIQUIDUS_T LIQUIDUS(const REFERENCE_MELT& dry, double h2o_wt) {
  LIQUIDUS_T top;
  for (const std::string& c : kMinerals) {
    const double T = SATURATION_C(dry, c, h2o_wt);
    if (T > top.T_C) top = {c, T};
  }
  return top;
}

const REFERENCE_MELT& MELT(const std::vector<REFERENCE_MELT>& melts, const std::string& name) {
  const auto it = std::find_if(melts.begin(), melts.end(), [&](const REFERENCE_MELT& m) { return m.name == name; });
  if (it == melts.end()) throw std::runtime_error(name + " is not a reference melt");
  return *it;
}

class ThermometerWater : public testing::Test {
 protected:
  TempWorkDir wd;  // the shipped files are copied here, not into the directory other tests share
  void SetUp() override {
    LOAD_SHIPPED_THERMOMETERS();
    melts = READ_REFERENCE_MELTS(REFERENCE_MELTS_FILE());
  }
  std::vector<REFERENCE_MELT> melts;
};

TEST_F(ThermometerWater, SaturationFallsWithWaterEverLessSteeply) {
  for (const std::string& code : kMinerals)
    for (const REFERENCE_MELT& m : melts) {
      std::vector<double> T;
      for (int k = 0; k <= kWaterSteps; ++k) T.push_back(SATURATION_C(m, code, k * kWaterStep_wt));
      for (int k = 1; k <= kWaterSteps; ++k)
        EXPECT_LT(T[k], T[k - 1]) << code << " in " << m.name << ": " << FIXED_TEXT(T[k - 1]) << " degC at "
                                  << (k - 1) * kWaterStep_wt << " wt% H2O, " << FIXED_TEXT(T[k]) << " degC at "
                                  << k * kWaterStep_wt;
      for (int k = 1; k < kWaterSteps; ++k)
        EXPECT_GE(T[k + 1] - 2.0 * T[k] + T[k - 1], -kCurvatureTolerance_K)
            << code << " in " << m.name << ": falls by " << FIXED_TEXT(T[k - 1] - T[k], 2) << " degC from "
            << (k - 1) * kWaterStep_wt << " wt% H2O and by " << FIXED_TEXT(T[k] - T[k + 1], 2) << " from "
            << k * kWaterStep_wt;
    }
}

TEST_F(ThermometerWater, MorbLiquidusFallsAsInTheExperimentsWithOlivineFirst) {
  const REFERENCE_MELT& m = MELT(melts, kMorb);
  const LIQUIDUS_T dry = LIQUIDUS(m, 0.0), wet = LIQUIDUS(m, kMorbWater_wt);
  EXPECT_GE(dry.T_C - wet.T_C, kMorbDropLow_C) << kMorb << " with " << kMorbWater_wt << " wt% H2O";
  EXPECT_LE(dry.T_C - wet.T_C, kMorbDropHigh_C) << kMorb << " with " << kMorbWater_wt << " wt% H2O";
  EXPECT_EQ(wet.code, "Ol") << kMorb << " with " << kMorbWater_wt << " wt% H2O: the liquidus mineral";
}

TEST_F(ThermometerWater, WaterDepressesPlagioclaseMoreThanOlivineInBasalts) {
  int basalts = 0;
  for (const REFERENCE_MELT& m : melts) {
    if (m.rock_class != "basalt") continue;
    ++basalts;
    const double ol = SATURATION_C(m, "Ol", 0.0) - SATURATION_C(m, "Ol", kMorbWater_wt);
    const double pl = SATURATION_C(m, "Pl", 0.0) - SATURATION_C(m, "Pl", kMorbWater_wt);
    EXPECT_GT(pl, ol) << m.name << " with " << kMorbWater_wt << " wt% H2O: plagioclase falls by " << FIXED_TEXT(pl)
                      << " degC, olivine by " << FIXED_TEXT(ol);
  }
  EXPECT_GT(basalts, 0);
}

}  // namespace
