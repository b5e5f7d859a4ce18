// The H2O solubility of silicate melts [Moore1998] and the fugacity of pure
// H2O, against the authors' own calculator and experiments
// (tests/data/literature/, README there) and against what must hold
// physically.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "models/_m_h2o_moore1998.h"
#include "modules/_lib_constants.h"

namespace {

using ROW = std::map<std::string, std::string>;

/// The rows of a CSV file of tests/data/literature/ by column name.
std::vector<ROW> READ_LITERATURE(const std::string& name) {
  const std::string path = std::string(TORVELIX_SOURCE_DIR) + "/tests/data/literature/" + name;
  std::ifstream in(path);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::vector<ROW> rows;
  std::string line;
  std::vector<std::string> header;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // the files end their lines with CR LF
    std::vector<std::string> cells;
    std::stringstream cs(line);
    std::string cell;
    while (std::getline(cs, cell, ',')) cells.push_back(cell);
    if (header.empty()) {
      header = cells;
      continue;
    }
    ROW row;
    for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(row);
  }
  return rows;
}

double NUM(const ROW& r, const std::string& column) {
  const std::string& s = r.at(column);
  return s.empty() ? 0.0 : std::stod(s);
}

double T_K(const ROW& r) { return NUM(r, "T_C") + kZeroCelsius_K; }

/// The melt of a row; `fe2o3` false when the row gives total iron as FeOt only.
MH2O_MELT_WT MELT_OF(const ROW& r, bool fe2o3) {
  MH2O_MELT_WT m;
  m.SiO2 = NUM(r, "SiO2"), m.TiO2 = NUM(r, "TiO2"), m.Al2O3 = NUM(r, "Al2O3"), m.MnO = NUM(r, "MnO");
  m.MgO = NUM(r, "MgO"), m.CaO = NUM(r, "CaO"), m.Na2O = NUM(r, "Na2O"), m.K2O = NUM(r, "K2O");
  if (fe2o3) {
    m.Fe2O3 = NUM(r, "Fe2O3"), m.FeO = NUM(r, "FeO");
  } else {
    m.FeO = NUM(r, "FeOt");
  }
  return m;
}

/// One unit of the fifth significant digit of v.
double FIFTH_DIGIT(double v) { return std::pow(10.0, std::floor(std::log10(std::fabs(v))) - 4.0); }

/// Melts from basalt to rhyolite, wt%.
struct NAMED_MELT {
  const char* name;
  MH2O_MELT_WT wt;
};
const NAMED_MELT kMelts[] = {
    {"MORB", {50.5, 1.5, 15.5, 0.0, 10.0, 0.18, 7.8, 11.5, 2.6, 0.15}},
    {"arc andesite", {58.0, 0.8, 17.0, 2.0, 4.5, 0.12, 3.5, 7.0, 3.5, 1.5}},
    {"rhyolite", {75.0, 0.07, 12.3, 0.0, 1.5, 0.1, 0.04, 0.58, 4.0, 4.7}},
};

}  // namespace

// ---- the authors' calculator ------------------------------------------------

TEST(H2oSolubility, EquationReproducesTheCalculatorFromItsOwnFugacity) {
  const std::vector<ROW> rows = READ_LITERATURE("h2o_moore1998_calculator.csv");
  ASSERT_EQ(rows.size(), 66u);
  for (const ROW& r : rows) {
    SCOPED_TRACE(r.at("row_id") + " " + r.at("case"));
    const MH2O_MELT_X x = MH2O_MOLE_FRACTIONS(MELT_OF(r, false));
    const MH2O_SATURATION s = MH2O_MOORE1998(x, T_K(r), NUM(r, "P_bar"), NUM(r, "fH2O_bar"));
    ASSERT_EQ(s.status, kH2oOk);
    const double x_tab = NUM(r, "XH2O_melt");
    EXPECT_NEAR(s.x_h2o, x_tab, FIFTH_DIGIT(x_tab));
    // The calculator's molar masses are not the program's: 0.1-0.16 % apart.
    EXPECT_NEAR(s.h2o_wt / NUM(r, "H2O_wt"), 1.0, 0.002);
  }
}

TEST(H2oSolubility, FugacityOfPureH2oMeetsTheCalculator) {
  // The rows of a mixed fluid carry X_H2O^fluid times the pure fugacity.
  for (const ROW& r : READ_LITERATURE("h2o_moore1998_calculator.csv")) {
    SCOPED_TRACE(r.at("row_id"));
    const MH2O_FUGACITY f = MH2O_FUGACITY_PURE(T_K(r), NUM(r, "P_bar"));
    ASSERT_EQ(f.status, kH2oOk);
    EXPECT_NEAR(NUM(r, "XH2O_fluid") * f.f_bar / NUM(r, "fH2O_bar"), 1.0, 1e-5);
  }
}

TEST(H2oSolubility, FugacityOfPureH2oMeetsTheExperimentsAt900To1100C) {
  // Five rows of the transcription carry an f_H2O that is not that of their
  // own P and T (README).
  const std::set<std::string> misplaced = {"SAT-87S35-1", "SAT-87S35-3", "SAT-87S35-4", "SAT-M12-4",
                                           "PE-M12-20"};
  for (const ROW& r : READ_LITERATURE("h2o_moore1998_experiments.csv")) {
    if (misplaced.count(r.at("label")) != 0) continue;
    SCOPED_TRACE(r.at("label"));
    const double f_tab = NUM(r, "fH2O_table_bar");
    // the table's pressures and fugacities are whole bars
    EXPECT_NEAR(MH2O_FUGACITY_PURE(T_K(r), NUM(r, "P_bar")).f_bar, f_tab, 1.0);
  }
}

TEST(H2oSolubility, NormalisationOfTheOxidesDoesNotMatter) {
  // The calculator's "TestNormalization" rows and the unnormalised melt they
  // were made from (row 59) give one answer.
  std::vector<ROW> same;
  for (const ROW& r : READ_LITERATURE("h2o_moore1998_calculator.csv")) {
    if (r.at("case") == "TestNormalization" || r.at("row_id") == "M98calc-59") same.push_back(r);
  }
  ASSERT_EQ(same.size(), 4u);
  const auto solubility = [](const MH2O_MELT_WT& m, const ROW& r) {
    return MH2O_SOLUBILITY(m, T_K(r), NUM(r, "P_bar"));
  };
  const MH2O_SATURATION first = solubility(MELT_OF(same[0], false), same[0]);
  for (const ROW& r : same) {
    SCOPED_TRACE(r.at("row_id"));
    const MH2O_MELT_WT m = MELT_OF(r, false);
    for (double scale : {1.0, 0.37, 12.5}) {
      MH2O_MELT_WT scaled = m;
      for (double* v : {&scaled.SiO2, &scaled.TiO2, &scaled.Al2O3, &scaled.FeO, &scaled.MnO, &scaled.MgO,
                        &scaled.CaO, &scaled.Na2O, &scaled.K2O})
        *v *= scale;
      const MH2O_SATURATION s = solubility(scaled, r);
      // the rows' oxides are proportional to seven digits
      EXPECT_NEAR(s.x_h2o, first.x_h2o, 1e-6 * first.x_h2o);
      EXPECT_NEAR(s.h2o_wt, first.h2o_wt, 1e-6 * first.h2o_wt);
    }
  }
}

// ---- the authors' experiments -------------------------------------------------

TEST(H2oSolubility, AuthorsExperimentsWithinTheirStatedScatter) {
  for (const ROW& r : READ_LITERATURE("h2o_moore1998_experiments.csv")) {
    if (r.at("label").rfind("SAT-442", 0) == 0) continue;  // SiO2 mistyped (README)
    SCOPED_TRACE(r.at("label"));
    const MH2O_MELT_WT m = MELT_OF(r, true);
    // Fe2O3 is counted as FeO as the authors count it: the file's FeOt
    const MH2O_MELT_WT as_feot = MELT_OF(r, false);
    const MH2O_MELT_X x = MH2O_MOLE_FRACTIONS(m), x_feot = MH2O_MOLE_FRACTIONS(as_feot);
    EXPECT_NEAR(x.FeOt, x_feot.FeOt, 1e-6 * x_feot.FeOt);
    const MH2O_SATURATION s = MH2O_SOLUBILITY(m, T_K(r), NUM(r, "P_bar"));
    ASSERT_EQ(s.status, kH2oOk);
    const double model_minus_measured = s.h2o_wt - NUM(r, "H2O_measured_wt");
    EXPECT_GE(model_minus_measured, -1.4);
    EXPECT_LE(model_minus_measured, 0.45);
  }
}

// ---- physics -----------------------------------------------------------------

TEST(H2oSolubility, SolubilityRisesWithPressureFromBasaltToRhyolite) {
  const double pressures_bar[] = {1, 10, 100, 500, 1000, 2000, 3000, 5000, 8000, 10000};
  for (const NAMED_MELT& m : kMelts) {
    for (double T_C : {900.0, 1100.0, 1300.0}) {
      SCOPED_TRACE(testing::Message() << m.name << " at " << T_C << " degC");
      double before = 0.0;
      for (double P : pressures_bar) {
        const MH2O_SATURATION s = MH2O_SOLUBILITY(m.wt, T_C + kZeroCelsius_K, P);
        ASSERT_EQ(s.status, kH2oOk);
        EXPECT_GT(s.h2o_wt, before) << P << " bar";
        before = s.h2o_wt;
      }
    }
  }
}

TEST(H2oSolubility, BasaltHoldsFourToFiveWtPctAt2kbarAndATraceAt1bar) {
  // A basaltic melt holds about 4-5 wt% H2O at 2 kbar (another model, the
  // VolatileCalc basalt of 49 wt% SiO2 after Dixon (1997), gives 4.76 wt% at
  // 2 kbar and 1200 degC in the project's literature notes) and about 0.1 wt%
  // at 1 bar; no 1-bar melt holds more than 0.2 wt%.
  const MH2O_MELT_WT& morb = kMelts[0].wt;
  for (double T_C : {1150.0, 1175.0, 1200.0}) {
    SCOPED_TRACE(T_C);
    const MH2O_SATURATION at_2kbar = MH2O_SOLUBILITY(morb, T_C + kZeroCelsius_K, 2000.0);
    EXPECT_GE(at_2kbar.h2o_wt, 4.0);
    EXPECT_LE(at_2kbar.h2o_wt, 5.0);
    const MH2O_SATURATION at_1bar = MH2O_SOLUBILITY(morb, T_C + kZeroCelsius_K, 1.0);
    EXPECT_GT(at_1bar.h2o_wt, 0.03);
    EXPECT_LT(at_1bar.h2o_wt, 0.2);
  }
}

TEST(H2oSolubility, FugacityTendsToPressureAndItsCoefficientRisesAtHighPressure) {
  for (double T_C : {900.0, 1100.0, 1300.0}) {
    SCOPED_TRACE(T_C);
    const double T = T_C + kZeroCelsius_K;
    // 1 - phi falls in proportion to P (about 1.4e-4 per bar at 900 degC)
    for (double P : {1e-6, 1e-3, 1.0}) EXPECT_NEAR(MH2O_FUGACITY_PURE(T, P).phi, 1.0, 2e-4 * P) << P;
    double phi_before = 0.0;
    for (double P : {2000.0, 3000.0, 5000.0, 8000.0, 10000.0}) {
      const double phi = MH2O_FUGACITY_PURE(T, P).phi;
      EXPECT_GT(phi, phi_before) << P << " bar";
      phi_before = phi;
    }
    EXPECT_GT(phi_before, 1.5);  // strongly non-ideal at 10 kbar
  }
}

TEST(H2oSolubility, SaturationPressureInvertsTheSolubility) {
  for (const NAMED_MELT& m : kMelts) {
    for (double T_C : {900.0, 1200.0}) {
      for (double P : {0.01, 1.0, 50.0, 1000.0, 3000.0, 9000.0}) {
        SCOPED_TRACE(testing::Message() << m.name << " at " << T_C << " degC, " << P << " bar");
        const double T = T_C + kZeroCelsius_K;
        const MH2O_SATURATION s = MH2O_SOLUBILITY(m.wt, T, P);
        const MH2O_PRESSURE back = MH2O_SATURATION_PRESSURE(m.wt, T, s.h2o_wt);
        ASSERT_EQ(back.status, kH2oOk);
        EXPECT_NEAR(back.P_bar, P, 1e-9 * P);
      }
    }
  }
  const double T = 1200.0 + kZeroCelsius_K;
  const MH2O_PRESSURE dry = MH2O_SATURATION_PRESSURE(kMelts[0].wt, T, 0.0);
  EXPECT_EQ(dry.status, kH2oOk);
  EXPECT_EQ(dry.P_bar, 0.0);
  const double top_wt = MH2O_SOLUBILITY(kMelts[0].wt, T, kH2oSearchMaxP_bar).h2o_wt;
  EXPECT_EQ(MH2O_SATURATION_PRESSURE(kMelts[0].wt, T, top_wt + 0.5).status, kH2oNoSaturation);
}

// ---- bad input and the calibration range ----------------------------------------

TEST(H2oSolubility, BadInputGivesAStatusAndZeros) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const MH2O_MELT_WT& good = kMelts[0].wt;
  const double T = 1473.15;
  struct CASE {
    const char* what;
    double T_K, P_bar;
    MH2O_STATUS expected;
  };
  const CASE conditions[] = {
      {"P = 0", T, 0.0, kH2oBadPressure},        {"P < 0", T, -5.0, kH2oBadPressure},
      {"P NaN", T, nan, kH2oBadPressure},        {"P infinite", T, inf, kH2oBadPressure},
      {"T = 0 K", 0.0, 1000.0, kH2oBadTemperature}, {"T NaN", nan, 1000.0, kH2oBadTemperature},
      {"T < 0 K", -10.0, 1000.0, kH2oBadTemperature},
  };
  for (const CASE& c : conditions) {
    SCOPED_TRACE(c.what);
    const MH2O_SATURATION s = MH2O_SOLUBILITY(good, c.T_K, c.P_bar);
    EXPECT_EQ(s.status, c.expected);
    EXPECT_EQ(s.h2o_wt, 0.0);
    EXPECT_EQ(s.x_h2o, 0.0);
    const MH2O_FUGACITY f = MH2O_FUGACITY_PURE(c.T_K, c.P_bar);
    EXPECT_EQ(f.status, c.expected);
    EXPECT_EQ(f.f_bar, 0.0);
    EXPECT_EQ(MH2O_CALIBRATION_RANGE(c.T_K, c.P_bar).status, c.expected);
  }
  const MH2O_MELT_X x = MH2O_MOLE_FRACTIONS(good);
  for (double f : {0.0, -1.0, nan}) EXPECT_EQ(MH2O_MOORE1998(x, T, 1000.0, f).status, kH2oBadFugacity) << f;

  MH2O_MELT_WT negative = good, not_a_number = good, empty;
  negative.Na2O = -0.1;
  not_a_number.Fe2O3 = nan;
  for (const MH2O_MELT_WT* m : {&negative, &not_a_number, &empty}) {
    EXPECT_EQ(MH2O_MOLE_FRACTIONS(*m).status, kH2oBadMelt);
    EXPECT_EQ(MH2O_SOLUBILITY(*m, T, 1000.0).status, kH2oBadMelt);
    EXPECT_EQ(MH2O_SATURATION_PRESSURE(*m, T, 2.0).status, kH2oBadMelt);
  }
  for (double h2o_wt : {-0.5, 100.0, nan}) {
    const MH2O_PRESSURE p = MH2O_SATURATION_PRESSURE(good, T, h2o_wt);
    EXPECT_EQ(p.status, kH2oBadContent) << h2o_wt;
    EXPECT_EQ(p.P_bar, 0.0);
  }
  EXPECT_EQ(MH2O_SATURATION_PRESSURE(good, nan, 2.0).status, kH2oBadTemperature);

  // Finite but absurd conditions: a finite answer or a refusal, never NaN.
  const double extremes[][2] = {{1e-300, 1e-300}, {1e300, 1e300}, {1.0, 1e6}, {1e6, 1e-300}};
  for (const auto& [T_K, P_bar] : extremes) {
    SCOPED_TRACE(testing::Message() << T_K << " K, " << P_bar << " bar");
    const MH2O_FUGACITY f = MH2O_FUGACITY_PURE(T_K, P_bar);
    EXPECT_TRUE(f.status == kH2oOk ? std::isfinite(f.f_bar) && f.f_bar > 0.0 : f.f_bar == 0.0);
    const MH2O_SATURATION s = MH2O_SOLUBILITY(good, T_K, P_bar);
    EXPECT_TRUE(s.status == kH2oOk ? std::isfinite(s.h2o_wt) && s.h2o_wt >= 0.0 : s.h2o_wt == 0.0);
    const MH2O_PRESSURE p = MH2O_SATURATION_PRESSURE(good, T_K, 5.0);
    EXPECT_TRUE(std::isfinite(p.P_bar));
  }
}

TEST(H2oSolubility, CalibrationRangeSaysWhereTheModelIsExtrapolated) {
  struct CASE {
    double T_C, P_bar;
    bool above_pressure, outside_temperature;
  };
  const CASE cases[] = {
      {1200.0, 2000.0, false, false}, {1200.0, 3000.0, false, false}, {1200.0, 3001.0, true, false},
      {900.0, 1.0, false, false},     {1300.0, 500.0, false, false},  {850.0, 1000.0, false, true},
      {1350.0, 5000.0, true, true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(testing::Message() << c.T_C << " degC, " << c.P_bar << " bar");
    const MH2O_RANGE r = MH2O_CALIBRATION_RANGE(c.T_C + kZeroCelsius_K, c.P_bar);
    EXPECT_EQ(r.status, kH2oOk);
    EXPECT_EQ(r.above_calibration_pressure, c.above_pressure);
    EXPECT_EQ(r.outside_checked_temperature, c.outside_temperature);
  }
}
