// Step control of the fast engine: how far a step goes, and a path that never
// runs back, from the increments alone and on a whole evolved-melt path.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/TORVELIX_StepControl.h"
#include "modules/_lib_chemistry.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr double kStep = 0.01;  // single-cation moles

struct SCALE_CASE {
  const char* what;
  std::vector<double> dx;      // increments of the minerals, phases 2, 3, ...
  std::vector<double> amount;  // what they hold
};

class StepScale : public ::testing::TestWithParam<SCALE_CASE> {
 protected:
  void SetUp() override { CHEM_FRESH(); }
};

void PrintTo(const SCALE_CASE& c, std::ostream* os) { *os << c.what; }

/// Whatever the previous step left, the scaled step crystallizes exactly one
/// step net, no mineral gives more than it holds, and what resorbs takes back
/// at most three quarters of what grows.
TEST_P(StepScale, CrystallizesOneStepNetAndNeverRunsBack) {
  const SCALE_CASE& c = GetParam();
  for (std::size_t k = 0; k < c.dx.size(); ++k) {
    CHEM.phases(static_cast<int>(k) + 2).dx = c.dx[k];
    CHEM.phases(static_cast<int>(k) + 2).amount = c.amount[k];
  }
  ASSERT_TRUE(STEP_SCALE(kStep));
  double grown = 0.0, resorbed = 0.0;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    EXPECT_GE(ph.amount + ph.dx, 0.0) << ph.name;
    (ph.dx > 0.0 ? grown : resorbed) += std::fabs(ph.dx);
  }
  EXPECT_NEAR(grown - resorbed, kStep, 1e-15);
  EXPECT_LE(resorbed, 0.75 * grown * (1.0 + 1e-12));
}

INSTANTIATE_TEST_SUITE_P(
    Increments, StepScale,
    ::testing::Values(
        SCALE_CASE{"two minerals in cotectic proportions", {0.004, 0.006}, {0.1, 0.1}},
        SCALE_CASE{"a peritectic: one resorbs a third of what the other gains", {-0.001, 0.003}, {0.1, 0.1}},
        // 0.011 grown against 0.010 resorbed: scaled by its net the step
        // would move ten steps of crystals back and forth.
        SCALE_CASE{"increments that nearly cancel", {0.011, -0.010}, {0.2, 0.2}},
        SCALE_CASE{"a step that ran back", {0.002, -0.005, 0.001}, {0.1, 0.1, 0.1}},
        // Fractional crystallization leaves nothing to resorb.
        SCALE_CASE{"resorption with nothing left to give", {0.004, -0.003}, {0.004, 0.0}},
        SCALE_CASE{"resorption a little more than a mineral holds", {0.006, -0.004}, {0.1, 0.002}},
        SCALE_CASE{"every mineral resorbing", {-0.002, -0.001}, {0.1, 0.1}}));

TEST(StepScaleLimits, NoGrowthToScaleIsRefused) {
  CHEM_FRESH();
  CHEM.phases(2).dx = std::nan("");
  EXPECT_FALSE(STEP_SCALE(kStep));
}

/// A path of the example's thermometers through a dacitic melt at
/// equilibrium: pyroxene has little MgO to take, while magnetite and ilmenite
/// trade places. The crystallized fraction must rise row by row and the path
/// end within twice the rows of a regular path. (The dacite of the BCR-2 melt
/// two thirds crystallized, with 4 wt% each of Na2O and K2O, on which the path
/// once ran back and forth about 25 % for hundreds of rows, is in the residua
/// system at 2 % crystallized and ends there now; this one has a third less
/// alkali, two more wt% CaO and one more of Al2O3, and stays out of it.)
TEST(StepControlPath, AnEvolvedMeltNeverRunsBack) {
  TempWorkDir wd;
  const fs::path ex = fs::path(TORVELIX_SOURCE_DIR) / "examples" / "basalts";
  for (const auto& e : fs::directory_iterator(ex))
    if (e.path().filename().string().rfind("_THERM_", 0) == 0) fs::copy_file(e.path(), wd.dir / e.path().filename());
  WRITE_FILE(wd.dir / "__COMPOS",
             "SAMPLE\tSiO2\tTiO2\tAl2O3\tFe2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tP,kbar\n"
             "dacite\t64.51\t1.00\t14.49\t1.07\t3.48\t0.13\t0.70\t5.80\t3.55\t2.45\t0.82\t1\n");
  WRITE_FILE(wd.dir / "__INPUT", "ROUTE\tCRYST\nBUF_TITLE\tQFM\nFe_MODEL\t3\nFi_STEP\t0.01\nFi_MAX\t0.3\n");
  const RUN_RESULT r = RUN_TORVELIX(wd.dir, {});
  const std::vector<std::string> lines = SPLIT_LINES(READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT"));
  ASSERT_GE(lines.size(), 2u) << r.out;
  const std::vector<std::string> titles = SPLIT_TABS(lines[0]);
  std::size_t col = 0;
  while (col < titles.size() && TRIM_CELL(titles[col]) != "%cryst(mol%)") ++col;
  ASSERT_LT(col, titles.size());
  double before = -1.0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const double f = std::stod(SPLIT_TABS(lines[k])[col]);
    EXPECT_GT(f, before) << "row " << k << " crystallized " << f << " mol% after " << before;
    before = f;
  }
  EXPECT_LE(lines.size() - 1, 60u) << "rows";
  EXPECT_GE(before, 30.0 - 1e-9) << r.out;
}

/// A basalt with olivine alone (Fo and Fa, x = a exp(c + B/T)): its steps
/// shorten as the melt's FeO and MgO run out near 600 degC, until a step
/// crystallizes next to nothing. Such a step writes no row (it once wrote the
/// same row six times before the path ended), and the path still ends with
/// the line of its cause.
TEST(StepControlPath, AMeltRunningOutOfAComponentRepeatsNoRow) {
  TempWorkDir wd;
  WRITE_FILE(wd.dir / "_THERM_Ol.DAT",
             "#Fo\tMgO*2+SiO2*1\n\t-14.72\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
             "#Fa\tFeO*2+SiO2*1\n\t-15.59\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n");
  WRITE_FILE(wd.dir / "__COMPOS",
             "Sample\tSiO2\tTiO2\tAl2O3\tFe2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\n"
             "B1\t50.0\t1.5\t15.0\t1.5\t8.5\t0.2\t8.0\t11.5\t2.6\t0.2\t0.1\n");
  WRITE_FILE(wd.dir / "__INPUT", "PL\tF\nAG\tF\nPG\tF\nOP\tF\nIL\tF\nMT\tF\n");
  const RUN_RESULT r = RUN_TORVELIX(wd.dir, {});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<std::string> lines = SPLIT_LINES(READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT"));
  ASSERT_GE(lines.size(), 10u) << r.out;
  for (std::size_t k = 2; k < lines.size(); ++k) EXPECT_NE(lines[k], lines[k - 1]) << "row " << k;
  EXPECT_NE(r.out.find("Stop calculation for current sample."), std::string::npos) << r.out;
}

}  // namespace
