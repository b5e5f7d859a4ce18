// The H2O fluid of hydrous melts along real paths: the melt never holds more
// H2O than its solubility, what exsolves is neither melt nor crystals (melt +
// crystals + fluid = 100 wt%), an equilibrium path keeps its fluid in the
// system and a fractional one loses it, and a 1-bar path degasses. Runs the
// program as a user does, on the shipped thermometers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/test_result_table.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace result_table;

namespace {

/// MORB (Gale et al. 2013 mean, rounded) with 3 wt% H2O.
constexpr const char* kWetMorb =
    "SAMPLE\tSiO2\tTiO2\tAl2O3\tFe2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tH2O\n"
    "MORB3\t50.5\t1.5\t15.2\t1.2\t8.5\t0.17\t8.0\t11.5\t2.6\t0.15\t0.12\t3.0\n";
constexpr const char* kFractional =
    "OL_FRACT\t1\nPL_FRACT\t1\nAG_FRACT\t1\nPG_FRACT\t1\nOP_FRACT\t1\nIL_FRACT\t1\nMT_FRACT\t1\n";

struct PATH_CASE {
  const char* what;
  const char* p_kbar;
  bool fractional;
  const char* extra;  // more keys
};

struct FluidPath : testing::Test {
  TempWorkDir wd;
  TABLE Run(const PATH_CASE& c, const char* compos = kWetMorb) {
    const fs::path dir = wd.dir / (std::string(c.what).substr(0, 12) + std::to_string(++runs));
    fs::create_directories(dir);
    WRITE_FILE(dir / "__INPUT", std::string("ROUTE\tCRYST\nFi_STEP\t0.02\nFi_MAX\t0.4\nP,kbar\t") + c.p_kbar + "\n" +
                                   (c.fractional ? kFractional : "") + c.extra);
    WRITE_FILE(dir / "__COMPOS", compos);
    const RUN_RESULT r = RUN_TORVELIX(dir, {});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    return READ_TABLE(dir / "OUTPUT/00000001.Z7.TXT");
  }
  int runs = 0;
};

const PATH_CASE kPaths[] = {
    {"2 kbar equilibrium", "2", false, ""},
    {"2 kbar fractional", "2", true, ""},
    {"1 bar equilibrium", "0.001", false, ""},
    {"1 bar fractional", "0.001", true, ""},
    {"2 kbar at water saturation", "2", true, "H2O_SATURATED\t1\n"},
    {"2 kbar equilibrium losing its fluid", "2", false, "FL_FRACT\t1\n"},
};

TEST_F(FluidPath, MeltHoldsAtMostItsSolubilityAndTheMassAddsUp) {
  for (const PATH_CASE& c : kPaths) {
    SCOPED_TRACE(c.what);
    const TABLE t = Run(c);
    ASSERT_GT(t.rows.size(), 10u);
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
      const double h2o = t.Num(k, "Lq.H2O(wt%)"), sat = t.Num(k, "H2Osat(wt%)");
      EXPECT_GT(sat, 0.0) << "row " << k;
      EXPECT_LE(h2o, sat + 0.0001) << "row " << k;  // both written to 4 decimals
      EXPECT_NEAR(t.Num(k, "%cryst(wt%)") + t.Num(k, "Melt(wt%)") + t.Num(k, "Fl(wt%)"), 100.0, 0.02) << "row " << k;
      if (std::string(c.p_kbar) == "0.001") {
        EXPECT_LE(h2o, 0.2) << "row " << k << ": a 1-bar melt degasses";
      }
    }
    // The first row is the liquidus: nothing has crystallized yet, whatever exsolved.
    EXPECT_EQ(t.Num(0, "%cryst(mol%)"), 0.0);
    EXPECT_EQ(t.Num(0, "%cryst(wt%)"), 0.0);
  }
}

TEST_F(FluidPath, EquilibriumKeepsItsFluidAndFractionationLosesIt) {
  const TABLE eq = Run(kPaths[2]);  // 1 bar: the fluid exsolves at once
  const TABLE fr = Run(kPaths[3]);
  const TABLE lost = Run({"1 bar equilibrium losing its fluid", "0.001", false, "FL_FRACT\t1\n"});
  const std::size_t last = eq.rows.size() - 1;
  EXPECT_GT(eq.Num(last, "Fl(wt%)"), 2.0) << "3 wt% H2O, 0.06 wt% soluble at 1 bar";
  // Every mole stays in the system of an equilibrium path, its fluid included.
  for (std::size_t k = 0; k < eq.rows.size(); ++k) EXPECT_NEAR(eq.Num(k, "SUM(mol)"), 1.0, 1e-7) << "row " << k;
  // FL_FRACT 1 removes the fluid: the system loses the fluid's moles and keeps the crystals'.
  EXPECT_LT(lost.Num(0, "SUM(mol)"), 0.99);
  EXPECT_NEAR(lost.Num(0, "Fl(wt%)"), eq.Num(0, "Fl(wt%)"), 1e-4) << "the same fluid exsolves";
  EXPECT_LT(fr.Num(fr.rows.size() - 1, "SUM(mol)"), lost.Num(lost.rows.size() - 1, "SUM(mol)"))
      << "a fractional path loses its crystals too";
}

TEST_F(FluidPath, SaturatedMeltStartsAtItsSolubility) {
  const TABLE t = Run(kPaths[4]);
  EXPECT_NEAR(t.Num(0, "Lq.H2O(wt%)"), t.Num(0, "H2Osat(wt%)"), 1e-4);
  EXPECT_EQ(t.Num(0, "Fl(wt%)"), 0.0) << "set at saturation, not above it";
  // A basalt at 2 kbar and 1100-1250 degC dissolves 4-5.5 wt% H2O: VolatileCalc
  // gives 4.76 wt% at 2 kbar and 1200 degC (Newman & Lowenstern 2002, after
  // Dixon 1997); Moore et al. (1998) give 4.8 for this melt.
  const double t_c = t.Num(0, "T(C)");
  ASSERT_GT(t_c, 1000.0);
  EXPECT_GT(t.Num(0, "Lq.H2O(wt%)"), 4.0);
  EXPECT_LT(t.Num(0, "Lq.H2O(wt%)"), 5.5);
}

TEST_F(FluidPath, DryMeltHasNoFluidAndAPerSampleColumnSaturatesOneRow) {
  const char* compos =
      "SAMPLE\tSiO2\tTiO2\tAl2O3\tFe2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tH2O\tH2O_SATURATED\n"
      "dry\t50.5\t1.5\t15.2\t1.2\t8.5\t0.17\t8.0\t11.5\t2.6\t0.15\t0.12\t0\t\n"
      "wet\t50.5\t1.5\t15.2\t1.2\t8.5\t0.17\t8.0\t11.5\t2.6\t0.15\t0.12\t0\t1\n";
  const TABLE t = Run({"dry and saturated", "2", true, ""}, compos);
  bool saw_wet = false;
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    if (t.Text(k, "Sample") == "dry") {
      EXPECT_EQ(t.Num(k, "Fl(wt%)"), 0.0);
      EXPECT_EQ(t.Num(k, "H2Osat(wt%)"), 0.0) << "no solubility is computed for a dry melt";
      EXPECT_EQ(t.Num(k, "Lq.H2O(wt%)"), 0.0);
    } else if (!saw_wet) {
      saw_wet = true;
      EXPECT_NEAR(t.Num(k, "Lq.H2O(wt%)"), t.Num(k, "H2Osat(wt%)"), 1e-4) << "the column sets it at saturation";
      EXPECT_GT(t.Num(k, "Lq.H2O(wt%)"), 4.0);
    }
  }
  EXPECT_TRUE(saw_wet);
}

TEST_F(FluidPath, BadFluidSettingsAreRefusedByName) {
  struct BAD {
    const char* config;
    const char* compos_extra_title;
    const char* compos_extra_cell;
    const char* expected;
  };
  const BAD cases[] = {
      {"FL_FRACT\t1.5\n", "", "", "key \"FL_FRACT\": 1.5 is outside 0 to 1"},
      {"FL_FRACT\tall\n", "", "", "key \"FL_FRACT\""},
      {"", "\tH2O_SATURATED", "\tyes", "column \"H2O_SATURATED\": cannot read \"yes\" as 0 or 1"},
  };
  for (const BAD& b : cases) {
    const fs::path dir = wd.dir / ("bad" + std::to_string(++runs));
    fs::create_directories(dir);
    WRITE_FILE(dir / "__INPUT", std::string("ROUTE\tCRYST\nFi_MAX\t0.1\n") + b.config);
    WRITE_FILE(dir / "__COMPOS", std::string("SAMPLE\tSiO2\tAl2O3\tFeO\tMgO\tCaO\tNa2O\tH2O") + b.compos_extra_title +
                                     "\nA\t50\t15\t10\t8\t11\t2.6\t1" + b.compos_extra_cell + "\n");
    const RUN_RESULT r = RUN_TORVELIX(dir, {});
    EXPECT_EQ(r.status, 1) << b.expected;
    EXPECT_NE(r.out.find(b.expected), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// A melt held at water saturation at 5 kbar takes up ever more H2O as it
// cools; beyond the thermometers' range (9.8 wt%) its path ends with a note
// instead of running on to basaltic melts at 500-700 degC with 15 wt% H2O.
TEST_F(FluidPath, PathEndsWhereTheMeltGrowsWetterThanTheThermometersRange) {
  std::string console;
  const fs::path dir = wd.dir / "deep";
  fs::create_directories(dir);
  WRITE_FILE(dir / "__INPUT", std::string("ROUTE\tCRYST\nFi_STEP\t0.02\nFi_MAX\t0.8\nP,kbar\t5\nH2O_SATURATED\t1\n") +
                                  kFractional);
  WRITE_FILE(dir / "__COMPOS", kWetMorb);
  const RUN_RESULT r = RUN_TORVELIX(dir, {});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[note] The melt's H2O rises above the range the thermometers were fitted on"), std::string::npos)
      << r.out;
  const TABLE t = READ_TABLE(dir / "OUTPUT/00000001.Z7.TXT");
  ASSERT_GT(t.rows.size(), 3u);
  for (std::size_t k = 0; k + 1 < t.rows.size(); ++k) EXPECT_LE(t.Num(k, "Lq.H2O(wt%)"), 9.8) << "row " << k;
  EXPECT_GT(t.Num(t.rows.size() - 1, "T(C)"), 800.0) << "the path ends before the melt is absurdly cold";
}

}  // namespace
