// Sample set-up: conditions completed from the run settings, the liquidus
// search that couples temperature and iron redox, the two-step iron split at a
// given temperature, given mineral compositions, starting totals and the
// per-sample result file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/TORVELIX_Data.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_thermometry.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

/// A two-end-member olivine thermometer, ln K = a + b/T for forsterite and
/// fayalite; liquidus of a basalt near 1400 K.
const char* kOlivineDat =
    "Test olivine: forsterite and fayalite only\n"
    "#Fo\tMgO*2+SiO2*1\n"
    "\t-5\tconst\n"
    "\t10000\t1/TK\n"
    "\t0\tP/TK\n"
    "\t0\tlogfO2\n"
    "#Fa\tFeO*2+SiO2*1\n"
    "\t-5.5\tconst\n"
    "\t9000\t1/TK\n"
    "\t0\tP/TK\n"
    "\t0\tlogfO2\n";

/// A tholeiitic basalt, oxide wt%.
const char* kBasaltTitles = "Sample\tSiO2\tTiO2\tAl2O3\tFeO\tMgO\tCaO\tNa2O\tK2O\tCr2O3";
// Nine cells in the order of the titles after Sample, with no tab at either end, so each test
// joins its own name in front and its condition cells behind. The iron is given as FeO alone, so
// Fe2O3 found in the melt later comes from the iron split.
const char* kBasaltCells = "50\t1\t15\t10\t8\t11\t3\t0.5\t0.3";

// Fraction of the iron held as FeO, the same quantity FERAT_GETRATIO returns, so the two compare
// directly. It works on x and on ml; a vector without iron would give 0/0.
double FEO_SHARE(const RVec& v) {
  return v(CHEM.ix.FeO) / (v(CHEM.ix.FeO) + v(CHEM.ix.Fe2O3));
}

}  // namespace

// Fixture that takes one table row at a time through the real input files. The chemistry,
// configuration and open data are global, so SetUp resets all three before each test; SET_UP then
// reads the settings before the first row, and NEXT carries on in the same table.
class SampleSetup : public testing::Test {
 protected:
  TempWorkDir wd;
  // Bound before CHEM_FRESH runs, so it is usable only as long as that reset keeps CHEM.system at
  // the same address.
  SYSTEM_T& s = CHEM.system;
  void SetUp() override {
    // Olivine is the only mineral given a thermometer here, which is what makes it the liquidus
    // phase in the search test.
    WRITE_FILE("_THERM_Ol.DAT", kOlivineDat);
    CHEM_FRESH();
    CONFIG_RESET();
    MLIB_DATA_CLOSE();
  }
  void TearDown() override { MLIB_DATA_CLOSE(); }
  /// Reads the configuration, writes the table and sets up its first sample.
  int SET_UP(const std::string& config, const std::string& table) {
    WRITE_FILE("__INPUT", config);
    DATA_READCONFIG();
    WRITE_FILE("__COMPOS", table);
    return NEXT();
  }
  // Sets up the next row and returns its status: 0 for a sample ready to run, kSampleSkipped for a
  // rejected row, -1 at the end of the table.
  int NEXT() {
    // No test expects 99, so a read that forgets to set the status shows up as a failure.
    int status = 99;
    DATA_DATACLEAR();
    RUN_RECORD_T run;
    DATA_DATAREAD(run, status);
    return status;
  }
  PHASE_T& melt() { return CHEM.melt(); }
  PHASE_T& ol() { return CHEM.phases(CHEM.ix.Ol); }
};

TEST_F(SampleSetup, GivenTemperatureAndLogFO2SplitIronTwiceWithoutSearch) {
  ASSERT_EQ(SET_UP("", std::string(kBasaltTitles) + "\tT(C)\tlogfO2\n" + "s1\t" + kBasaltCells + "\t1200\t-8.0\n"), 0);
  EXPECT_DOUBLE_EQ(s.t, 1473.15);
  EXPECT_DOUBLE_EQ(s.log_fo2.value_or(0.0), -8.0) << "a given log fO2 is kept";
  EXPECT_DOUBLE_EQ(s.p, 0.001);
  EXPECT_DOUBLE_EQ(ol().t, 0.0) << "no temperature search";
  EXPECT_DOUBLE_EQ(s.fe_ratio, 0.0) << "the system's ratio is not set on this branch";
  EXPECT_DOUBLE_EQ(melt().wt(CHEM.ix.Cr2O3), 0.0) << "chromium of the melt is not used";

  // The same split done by hand: r1 on the analysed x, then r2 from the changed x on ml.
  PHASE_T ref = melt();
  ref.wt(CHEM.ix.Cr2O3) = 0.0;
  // Rebuilds x and ml from the weights, which undoes the split already present in the copy;
  // without this the iron would be split a second time.
  CHEM_PHASEFROMWT(ref);
  const double r1 = FERAT_GETRATIO(FERAT.FE_MODEL, ref.x, 1473.15, -8.0, 0.001);
  FERAT_CALC(ref.x, r1);
  // Must follow the change to ref.x: the ratio depends on the composition, and the ferric iron now
  // in x is what makes r2 differ from r1.
  const double r2 = FERAT_GETRATIO(FERAT.FE_MODEL, ref.x, 1473.15, -8.0, 0.001);
  FERAT_CALC(ref.ml, r2);
  // With equal ratios the comparisons below could not tell a two-step split from a single one.
  ASSERT_NE(r1, r2);
  for (int i = 1; i <= CHEM.noxides(); ++i) {
    EXPECT_DOUBLE_EQ(melt().x(i), ref.x(i)) << CHEM.oxides(i).name;
    EXPECT_DOUBLE_EQ(melt().ml(i), ref.ml(i)) << CHEM.oxides(i).name;
  }
  EXPECT_NEAR(FEO_SHARE(melt().x), r1, 1e-12);
  EXPECT_NEAR(FEO_SHARE(melt().ml), r2, 1e-12);
  EXPECT_GT(melt().x(CHEM.ix.Fe2O3), 0.0) << "ferric iron appears";
  EXPECT_NEAR(ARR_SUM(melt().ml), 1.0, 1e-12) << "the split moves iron between FeO and Fe2O3 only";
}

TEST_F(SampleSetup, DefaultTemperatureAndBufferFromTheSettings) {
  ASSERT_EQ(SET_UP("T,C\t1200\nBUF_TITLE\tNNO\nBUF_SHIFT\t1.0\nP,kbar\t3\n",
                   std::string(kBasaltTitles) + "\n" + "s1\t" + kBasaltCells + "\n"),
            0);
  EXPECT_DOUBLE_EQ(s.t_given.value_or(0.0), 1473.15);
  EXPECT_DOUBLE_EQ(s.t, 1473.15);
  EXPECT_DOUBLE_EQ(ol().t, 0.0) << "no search with T,C";
  EXPECT_DOUBLE_EQ(s.p, 3.0);
  EXPECT_EQ(s.buffer_title, "NNO");
  EXPECT_EQ(s.buffer_index, CHEM_BUFFERINDEX("NNO"));
  double T = 1473.15, P = 3.0;
  // The shift is added in log10 units, so 1.0 means ten times the oxygen fugacity of NNO.
  EXPECT_NEAR(s.log_fo2.value_or(0.0), CHEM_LOGFO2(T, P, CHEM_BUFFERINDEX("NNO")) + 1.0, 1e-12);
}

TEST_F(SampleSetup, TableConditionsWinOverTheSettings) {
  // Each setting differs from its table cell (1100 against 1200, 3 against 0, NNO against QFM-1),
  // so one that leaked through would be seen. The logfO2 column takes a buffer with a shift as
  // well as a plain number.
  ASSERT_EQ(SET_UP("T,C\t1100\nP,kbar\t3\nBUF_TITLE\tNNO\n",
                   std::string(kBasaltTitles) + "\tT(C)\tP\tlogfO2\n" + "s1\t" + kBasaltCells + "\t1200\t0\tQFM-1\n"),
            0);
  EXPECT_DOUBLE_EQ(s.t, 1473.15);
  EXPECT_DOUBLE_EQ(s.p, 0.001) << "a pressure cell of 0 is a given pressure of 1 bar";
  EXPECT_EQ(s.buffer_title, "QFM");
  double T = 1473.15, P = 0.001;
  EXPECT_NEAR(s.log_fo2.value_or(0.0), CHEM_LOGFO2(T, P, CHEM_BUFFERINDEX("QFM")) - 1.0, 1e-12);
}

TEST_F(SampleSetup, LiquidusSearchCouplesTemperatureAndRedox) {
  ASSERT_EQ(SET_UP("", std::string(kBasaltTitles) + "\tP\n" + "s1\t" + kBasaltCells + "\t2\n"), 0);
  EXPECT_GT(ol().t, 1200.0);
  EXPECT_LT(ol().t, 1700.0);
  EXPECT_DOUBLE_EQ(s.t, ol().t) << "olivine is the liquidus phase";
  for (int i = 3; i <= CHEM.nphases(); ++i)
    EXPECT_DOUBLE_EQ(CHEM.phases(i).t, kThermoTNoModel) << CHEM.phases(i).name << " has no thermometer";
  double T = s.t, P = s.p;
  EXPECT_NEAR(s.log_fo2.value_or(0.0), CHEM_LOGFO2(T, P, CHEM_BUFFERINDEX("QFM")), 1e-12) << "default buffer at the liquidus";
  // After a search x and ml carry one common ratio, unlike the given-temperature branch, where
  // they get r1 and r2.
  EXPECT_NEAR(FEO_SHARE(melt().x), s.fe_ratio, 1e-12);
  EXPECT_NEAR(FEO_SHARE(melt().ml), s.fe_ratio, 1e-12);

  // Ten passes bring temperature and iron split to agreement: one more pass
  // moves neither noticeably.
  const double fe_ratio = FERAT_GETRATIO(FERAT.FE_MODEL, melt().x, s.t, LOGFO2_OR_ZERO(s), s.p);
  EXPECT_NEAR(fe_ratio, s.fe_ratio, 1e-6);
  int status = 0;
  // The new temperature lands in ol().t, so it is compared with s.t, which still holds the value
  // from the set-up.
  THERMO_PHASEGET(ol(), ol().t, status);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(ol().t, s.t, 1e-3);
}

TEST_F(SampleSetup, GivenMineralNeedsMoreThanHalfAPercent) {
  const std::string titles = std::string(kBasaltTitles) + "\tT(C)\tSiO2(Ol)\tMgO(Ol)\tFeO(Ol)\n";
  const std::string row = std::string("s\t") + kBasaltCells + "\t1200\t";
  // The three olivine analyses add up to 0.5, 0.4 and 99.5 wt%, so the first sits exactly on the
  // limit and shows that it is exclusive.
  ASSERT_EQ(SET_UP("", titles + row + "0.2\t0.2\t0.1\n" + row + "0.2\t0.2\t0.0\n" + row + "40.5\t49\t10\n"), 0);
  EXPECT_DOUBLE_EQ(ARR_SUM(ol().wt_given), 0.0) << "0.5 wt% is not a given composition";
  EXPECT_DOUBLE_EQ(ARR_SUM(ol().x), 0.0) << "left as reset";

  ASSERT_EQ(NEXT(), 0);
  EXPECT_DOUBLE_EQ(ARR_SUM(ol().wt_given), 0.0) << "0.4 wt% is not a given composition";

  ASSERT_EQ(NEXT(), 0);
  EXPECT_DOUBLE_EQ(ARR_SUM(ol().wt_given), 99.5);
  EXPECT_NEAR(ARR_SUM(ol().x_given), 1.0, 1e-12);
  EXPECT_NEAR(ARR_SUM(ol().ml_given), 1.0, 1e-12);
  const double mg = ol().x(CHEM.ix.MgO), fe = ol().x(CHEM.ix.FeO);
  const MINAL_T& fo = ol().minals_given(CHEM.ix.ol_Fo);
  // 49 wt% MgO and 10 wt% FeO are about 1.216 and 0.139 mol per 100 g, which gives a forsterite
  // share near 0.90.
  EXPECT_NEAR(fo.x, mg / (mg + fe), 1e-12) << "forsterite from the Mg/(Mg+Fe) of the analysis";
  EXPECT_NEAR(fo.x + ol().minals_given(CHEM.ix.ol_Fa).x, 1.0, 1e-12);
  EXPECT_EQ(fo.name, "Fo");
  // One coefficient for each term line of the file: const, 1/TK, P/TK and logfO2.
  EXPECT_EQ(fo.term_coef.size(), 4) << "the whole end-member record is copied";
  EXPECT_DOUBLE_EQ(ol().minals(CHEM.ix.ol_Fo).x, fo.x);
}

TEST_F(SampleSetup, StartingTotalsAndSampleCounter) {
  const std::string rows = std::string("a\t") + kBasaltCells + "\t1200\n" + "b\t" + kBasaltCells + "\t1150\n";
  ASSERT_EQ(SET_UP("", std::string(kBasaltTitles) + "\tT(C)\n" + rows), 0);
  EXPECT_EQ(s.sample_no, 1);
  EXPECT_DOUBLE_EQ(s.ml_start, ARR_SUM(melt().ml));
  EXPECT_DOUBLE_EQ(s.mass_start, CHEM_ML_MASS(melt().ml));
  EXPECT_DOUBLE_EQ(s.volume_start, CHEM_ML_VOLUME(melt().ml));
  // The equalities above would also hold if everything were zero; this floor rules that out.
  EXPECT_GT(s.mass_start, 40.0);
  ASSERT_EQ(NEXT(), 0);
  EXPECT_EQ(s.sample_no, 2);
  EXPECT_EQ(s.name, "b");
  EXPECT_EQ(NEXT(), -1) << "end of the table";
  EXPECT_EQ(s.sample_no, 2) << "only set-up samples are counted";
}

TEST_F(SampleSetup, RejectedRowIsSkippedWithoutAFile) {
  const std::string t = std::string(kBasaltTitles) + "\tT(C)\n";
  // The SiO2 cell is "5O" with a letter O, which is not a number, so the row is refused before it
  // is counted or gets a file.
  EXPECT_EQ(SET_UP("", t + "a\t5O\t1\t15\t10\t8\t11\t3\t0.5\t0\t1200\n"), kSampleSkipped);
  EXPECT_EQ(s.sample_no, 0);
  EXPECT_FALSE(fs::exists(DATA_SAMPLEFILE("a"))) << "no result file for a rejected row";
}

TEST_F(SampleSetup, PerSampleResultFileOnTheCrystallizationRouteOnly) {
  const std::string table = std::string(kBasaltTitles) + "\tT(C)\n" + "same\t" + kBasaltCells + "\t1200\n" +
                            "same\t" + kBasaltCells + "\t1150\n";
  ASSERT_EQ(SET_UP("", table), 0);
  const std::string file = DATA_SAMPLEFILE("same");
  EXPECT_EQ(file, "OUTPUT/00000001_same.Z7.TXT");
  EXPECT_EQ(DATA_CURRENT_SAMPLEFILE(), file + ".part") << "written under .part while the sample runs";
  ASSERT_TRUE(fs::is_regular_file(file + ".part"));
  EXPECT_EQ(fs::file_size(file + ".part"), 0u);
  EXPECT_FALSE(fs::exists(file));
  WRITE_FILE(file + ".part", "rows of the first sample\n");
  // Moves the .part file to its final name. It has to come before NEXT, so that the second sample
  // finds the name taken and moves on to the suffix _2.
  DATA_END_SAMPLEFILE();
  EXPECT_FALSE(fs::exists(file + ".part"));
  testing::internal::CaptureStdout();
  ASSERT_EQ(NEXT(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[WARNING] sample \"same\": OUTPUT/00000001_same.Z7.TXT belongs to an earlier sample of this run; its rows "
            "go to OUTPUT/00000001_same_2.Z7.TXT\n");
  EXPECT_EQ(READ_FILE(file), "rows of the first sample\n") << "a second sample of the same name keeps the first's file";
  EXPECT_TRUE(fs::is_regular_file("OUTPUT/00000001_same_2.Z7.TXT.part"));

  MLIB_DATA_CLOSE();
  // The first run left a file of this very name, so the check at the end means something only once
  // the directory is emptied.
  fs::remove_all("OUTPUT");
  CONFIG_RESET();
  ASSERT_EQ(SET_UP("ROUTE\tTHERM\n", table), 0);
  EXPECT_EQ(s.sample_no, 1);
  EXPECT_FALSE(fs::exists(file)) << "no per-sample file on the temperature-only route";
}

TEST_F(SampleSetup, SampleNamesNeverLeadOutOfTheOutputDirectory) {
  struct Case {
    const char* name;
    const char* file;
  };
  // Separators and control characters each become "_" and trailing blanks go. Dots stay inside a
  // longer name, but a name that is just "." or ".." has them replaced too.
  const Case cases[] = {
      {"Kilauea 1959  ", "OUTPUT/00000001_Kilauea 1959.Z7.TXT"},
      {"a/b", "OUTPUT/00000001_a_b.Z7.TXT"},
      {"../../evil", "OUTPUT/00000001_.._.._evil.Z7.TXT"},
      {"..", "OUTPUT/00000001___.Z7.TXT"},
      {".", "OUTPUT/00000001__.Z7.TXT"},
      {"a\\b", "OUTPUT/00000001_a_b.Z7.TXT"},
      {"bell\a\x7f", "OUTPUT/00000001_bell__.Z7.TXT"},
      {"", "OUTPUT/00000001_.Z7.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(DATA_SAMPLEFILE(c.name), c.file) << c.name;
  // Kept out of the table because a const char* would end at the NUL; the explicit length of 5
  // keeps the NUL and the x.
  EXPECT_EQ(DATA_SAMPLEFILE(std::string("nul\0x", 5)), "OUTPUT/00000001_nul_x.Z7.TXT");

  // Two levels down, so that "../../evil" taken literally would land in wd.dir, where the entry
  // count below would reveal it.
  fs::create_directories("deep/work");
  fs::current_path("deep/work");
  ASSERT_EQ(SET_UP("", std::string(kBasaltTitles) + "\tT(C)\n" + "../../evil\t" + kBasaltCells + "\t1200\n"), 0);
  EXPECT_EQ(s.name, "../../evil") << "the name in the rows stays as given";
  EXPECT_TRUE(fs::is_regular_file("OUTPUT/00000001_.._.._evil.Z7.TXT.part"));
  EXPECT_FALSE(fs::exists("../../evil.Z7.TXT"));
  EXPECT_EQ(std::distance(fs::directory_iterator(wd.dir), fs::directory_iterator()), 2)
      << "nothing is written beside the thermometer file and the work directory";
  fs::current_path(wd.dir);
}

TEST_F(SampleSetup, PerSampleFileThatCannotBeCreatedEndsTheProgram) {
  WRITE_FILE("__INPUT", "");
  DATA_READCONFIG();
  WRITE_FILE("__COMPOS", std::string(kBasaltTitles) + "\tT(C)\n" + "s\t" + kBasaltCells + "\t1200\n");
  // Has to come after DATA_READCONFIG, which creates OUTPUT; removing it earlier would let the
  // file open normally.
  fs::remove_all("OUTPUT");
  // NEXT is called on its own rather than through SET_UP, so that only the opening of the sample
  // file runs under ENDING_OF and its message is the whole output.
  const auto [status, out] = ENDING_OF([&] { NEXT(); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(out, " [ERROR] OUTPUT/00000001_s.Z7.TXT.part: cannot open the file for writing: No such file or directory\n");
}
