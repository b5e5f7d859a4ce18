// Trace elements along real crystallization paths: the result rows must keep
// every trace element's mass, and an element that no mineral takes up must
// concentrate in the melt as 1/F.
//
// The cells are relative concentrations (1 in the starting melt) and the
// masses are wt% of the starting melt, so for every row
//   Lq.TR * Melt(wt%) + sum over minerals of CODE.TR * CODE(wt%) = 100.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_engine_fixture.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace engine_fixture;

namespace {

/// Constant mineral/melt partition coefficients written into the test
/// thermometers: La enters no mineral, Sr is compatible in plagioclase, Sc in
/// augite (olivine takes some of it).
struct PARTITION {
  const char* code;
  const char* file;
  const char* thermometer;
  double D_La, D_Sr, D_Sc;
};
const PARTITION kPartition[] = {
    {"Ol", "_THERM_Ol.DAT", kOlivineDat, 0.0, 0.0002, 0.3},
    {"Pl", "_THERM_Pl.DAT", kPlagioclaseDat, 0.0, 1.8, 0.02},
    {"Ag", "_THERM_Ag.DAT", kAugiteDat, 0.0, 0.1, 3.0},
};
const char* const kTraces[] = {"La", "Sr", "Sc"};
const char* const kMinerals[] = {"Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt", "Sf"};

/// Olivine, then olivine + plagioclase, then augite joins them near F = 0.58.
const std::string kPath = "Fi_STEP\t0.01\nFi_MAX\t0.6\n";

/// Rounding of the cells: Melt(wt%) has 2 decimals, the mineral wt% and the
/// trace cells 4, so a row's balance is good to about 1e-4 of the total.
constexpr double kBalanceTol = 5e-4;
constexpr double kStartWtPct = 100.0;

struct TABLE {
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> rows;
  double num(std::size_t row, const std::string& title) const {
    for (std::size_t i = 0; i < titles.size(); ++i)
      if (titles[i] == title) return std::stod(rows[row][i]);
    ADD_FAILURE() << "no column " << title;
    return 0.0;
  }
};

/// Runs the basalt with the partition coefficients above and reads the
/// result table back.
TABLE RUN_BASALT(const std::string& extra_config) {
  for (const PARTITION& p : kPartition) {
    std::string dat = std::string(p.thermometer) + "#\n";
    dat += "@La\t" + std::to_string(p.D_La) + "\n";
    dat += "@Sr\t" + std::to_string(p.D_Sr) + "\n";
    dat += "@Sc\t" + std::to_string(p.D_Sc) + "\n";
    WRITE_FILE(p.file, dat);
  }
  WRITE_FILE("__INPUT", kPath + extra_config);
  WRITE_FILE("__COMPOS", COMPOS({{"A", kBasalt}}));
  const RUN_RESULT r = RUN_TORVELIX(fs::current_path(), {});
  EXPECT_EQ(r.status, 0) << r.out;
  TABLE t;
  const std::vector<std::string> lines = SPLIT_LINES(READ_FILE("OUTPUT/00000001.Z7.TXT"));
  if (lines.empty()) return t;
  for (const auto& c : SPLIT_TABS(lines[0])) t.titles.push_back(TRIM_CELL(c));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> row;
    for (const auto& c : SPLIT_TABS(lines[i])) row.push_back(TRIM_CELL(c));
    t.rows.push_back(row);
  }
  return t;
}

/// Trace mass held by the minerals of row k, in wt% of the starting melt times
/// the relative concentration.
double MINERAL_TRACE(const TABLE& t, std::size_t k, const std::string& trace) {
  double sum = 0.0;
  for (const std::string code : kMinerals) sum += t.num(k, code + "." + trace) * t.num(k, code + "(wt%)");
  return sum;
}

TEST(TraceMassBalance, EquilibriumPathKeepsEveryTraceElement) {
  TempWorkDir wd;
  const TABLE t = RUN_BASALT("");
  ASSERT_GE(t.rows.size(), 55u);
  // The path must reach the minerals that hold Sr and Sc, or the balance
  // would only test the melt.
  const std::size_t last = t.rows.size() - 1;
  ASSERT_GT(t.num(last, "Pl(wt%)"), 20.0);
  ASSERT_GT(t.num(last, "Ag(wt%)"), 5.0);
  std::size_t augite_in = last;
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    const double melt_wt = t.num(k, "Melt(wt%)");
    for (const std::string tr : kTraces) {
      const double total = t.num(k, "Lq." + tr) * melt_wt + MINERAL_TRACE(t, k, tr);
      EXPECT_NEAR(total / kStartWtPct, 1.0, kBalanceTol) << tr << " in row " << k;
    }
    // A mineral's cell is the melt's times its D (both cells rounded).
    for (const PARTITION& p : kPartition) {
      if (t.num(k, std::string(p.code) + "(wt%)") == 0.0) continue;
      EXPECT_NEAR(t.num(k, std::string(p.code) + ".Sc"), p.D_Sc * t.num(k, "Lq.Sc"), 1e-4 * (1.0 + p.D_Sc))
          << p.code << " row " << k;
    }
    if (augite_in == last && t.num(k, "Ag(wt%)") > 0.0) augite_in = k;
  }
  // Sc, incompatible while olivine and plagioclase crystallize, falls in the
  // melt once augite (D = 3) joins them; La, taken up by nothing, rises most.
  ASSERT_LT(augite_in + 5, last);
  EXPECT_LT(t.num(last, "Lq.Sc"), t.num(augite_in - 1, "Lq.Sc"));
  EXPECT_GT(t.num(last, "Lq.La"), t.num(last, "Lq.Sc"));
  EXPECT_GT(t.num(last, "Lq.La"), t.num(last, "Lq.Sr"));
}

TEST(TraceMassBalance, IncompatibleElementRisesAsOneOverMeltFraction) {
  for (const std::string fract : {"", "OL_FRACT\t1\nPL_FRACT\t1\nAG_FRACT\t1\n"}) {
    SCOPED_TRACE(fract.empty() ? "equilibrium crystallization" : "fractional crystallization");
    TempWorkDir wd;
    const TABLE t = RUN_BASALT(fract);
    ASSERT_GE(t.rows.size(), 55u);
    EXPECT_NEAR(t.num(0, "Lq.La"), 1.0, 1e-4) << "the starting melt";
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
      const double F = t.num(k, "Melt(wt%)") / kStartWtPct;
      EXPECT_NEAR(t.num(k, "Lq.La") * F, 1.0, kBalanceTol) << "row " << k << ", F = " << F;
    }
    EXPECT_LT(t.num(t.rows.size() - 1, "Melt(wt%)"), 45.0) << "the path reaches F below 0.45";
  }
}

// Crystals removed at every step take their trace elements with them: the
// melt can never hold more of an element than the starting melt had, and an
// element plagioclase takes up (Sr) leaves the melt step by step once
// plagioclase crystallizes (Rayleigh fractionation).
TEST(TraceMassBalance, FractionalPathNeverCreatesTraceElements) {
  TempWorkDir wd;
  const TABLE t = RUN_BASALT("OL_FRACT\t1\nPL_FRACT\t1\nAG_FRACT\t1\n");
  ASSERT_GE(t.rows.size(), 55u);
  double previous_sr = 1.0;
  bool plagioclase_seen = false;
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    const double F = t.num(k, "Melt(wt%)") / kStartWtPct;
    for (const std::string tr : kTraces)
      EXPECT_LE(t.num(k, "Lq." + tr) * F, 1.0 + kBalanceTol) << tr << " in row " << k << ", F = " << F;
    const double sr = t.num(k, "Lq.Sr") * F;
    if (plagioclase_seen) {
      EXPECT_LT(sr, previous_sr) << "row " << k;
    }
    plagioclase_seen = plagioclase_seen || t.num(k, "Pl(wt%)") > 0.0;
    previous_sr = sr;
  }
  EXPECT_TRUE(plagioclase_seen);
}

}  // namespace
