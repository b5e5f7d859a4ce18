// The run configuration: fixed keys with their clamping and parsing, the
// per-phase keys, the quiet and the fatal ends of reading, the preparation of
// the result files.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "core/TORVELIX_Data.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_fe.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

}  // namespace

// The settings live in globals, CONFIG for the run, FERAT for the iron model and CHEM for the
// phases, so SetUp puts chemistry and configuration back before each test. Reading also prepares
// the result files, which therefore land in the temporary working directory.
class Config : public testing::Test {
 protected:
  TempWorkDir wd;
  void SetUp() override {
    CHEM_FRESH();
    CONFIG_RESET();
  }
  // Does not reset anything itself: a test that reads several texts calls CONFIG_RESET in between,
  // so that a key missing from one text shows its default and not the value of the text before.
  void READ(const std::string& text) {
    WRITE_FILE("__INPUT", text);
    DATA_READCONFIG();
  }
};

TEST_F(Config, RouteKeyIsExactAndNeedsItsTab) {
  struct Case {
    const char* text;
    int route;
  };
  // Route 1 is CRYST and also the default, so a line that is ignored shows up as 1. The key must
  // match in letter case and start the line, though blanks before its TAB do no harm; the value
  // may be in any case and have blanks behind it.
  const Case cases[] = {
      {"ROUTE\tTHERM\n", 2},    {"ROUTE\tTHERM   \n", 2}, {"ROUTE\ttherm\n", 2}, {"ROUTE\tCRYST\n", 1},
      {"ROUTE THERM\n", 1},     {" ROUTE\tTHERM\n", 1},  {"route\tTHERM\n", 1}, {"ROUTE  \tTHERM\r\n", 2},
      {"ROUTE\tPEC\n", 3},      {"ROUTE\tprimary\n", 4},
  };
  for (const Case& c : cases) {
    CONFIG_RESET();
    READ(c.text);
    EXPECT_EQ(CONFIG.route, c.route) << c.text;
  }
  CONFIG_RESET();
  // Values are compared whole: "THERMAL" begins with THERM but is refused, and not ignored like a
  // line without a TAB.
  const auto [status, out] = ENDING_OF([&] { READ("ROUTE\tTHERMAL\n"); });
  EXPECT_EQ(status, kExitFailure) << "a route the program does not have";
  EXPECT_EQ(out, " [ERROR] __INPUT, line 1, key \"ROUTE\": no route is called \"THERMAL\"; the routes are CRYST "
                 "(crystallization), THERM (saturation temperatures only), PEC (melt inclusions corrected to their host "
                 "olivine) and PRIMARY (primary melts)\n");
  CONFIG_RESET();
  READ("ROUTE THERM\n");
  EXPECT_EQ(CONFIG.route_text, "CRYST") << "a line without TAB is ignored";
}

TEST_F(Config, StepIsClampedAndMaximumFollowsTheStepKnownWhenRead) {
  struct Case {
    const char* text;
    double fi_step, fi_max;
  };
  // The step is held between 1e-5 and 0.02, so 0 becomes 1e-5 and 0.5 becomes 0.02. The maximum is
  // raised to the step known when its line is read: 0.005 is raised to the default step 0.01 and
  // stays there when a later line sets the step to 0.02.
  const Case cases[] = {
      {"Fi_STEP\t0\n", 1e-5, 0.8},
      {"Fi_STEP\t0.5\n", 0.02, 0.8},
      {"Fi_STEP\t-1.5E-2\n", 1e-5, 0.8},
      {"Fi_STEP\t0.005\n", 0.005, 0.8},
      {"Fi_STEP\t0.01\nFi_MAX\t0.001\n", 0.01, 0.01},
      {"Fi_STEP\t0.001\nFi_MAX\t0.0005\n", 0.001, 0.001},
      // Fi_MAX before Fi_STEP: the later, larger step does not raise it again.
      {"Fi_MAX\t0.005\nFi_STEP\t0.02\n", 0.02, 0.01},
      {"Fi_MAX\t0.5\n", 0.01, 0.5},
  };
  for (const Case& c : cases) {
    CONFIG_RESET();
    READ(c.text);
    EXPECT_DOUBLE_EQ(CONFIG.fi_step, c.fi_step) << c.text;
    EXPECT_DOUBLE_EQ(CONFIG.fi_max, c.fi_max) << c.text;
  }
}

TEST_F(Config, FixedKeysAndTheirValues) {
  // SF_SATURATED has a TAB and no value: the key with its TAB is enough to switch it on.
  READ("NCOMPOS\t3\nFCOMPOS\tMYTABLE\nNPHASE\t4\nBUF_TITLE\tNNO\nBUF_SHIFT\t1.5\nFe_MODEL\t1\nFe_RATIO\t0.6\n"
       "T,C\t1200\nP,kbar\t2.5\nSF_SATURATED\t\n");
  EXPECT_EQ(CONFIG.ncompos, 3);
  EXPECT_EQ(CONFIG.fcompos, "MYTABLE");
  EXPECT_EQ(CONFIG.buf_title, "NNO");
  EXPECT_EQ(CONFIG.buf_index, 8);
  EXPECT_DOUBLE_EQ(CONFIG.buf_shift, 1.5);
  EXPECT_EQ(FERAT.FE_MODEL, 1);
  EXPECT_DOUBLE_EQ(FERAT.FE_RATIO_FIXED, 0.6);
  EXPECT_DOUBLE_EQ(CONFIG.t_default.value_or(0.0), 1473.15) << "T,C is in Celsius; digits without a point are not scaled";
  EXPECT_DOUBLE_EQ(CONFIG.p_default, 2.5);
  EXPECT_TRUE(CONFIG.sf_saturated);
}

TEST_F(Config, DefaultsAndUnknownBuffer) {
  READ("SF_SATURATED\n");  // without its TAB the key is not seen
  EXPECT_FALSE(CONFIG.sf_saturated);
  EXPECT_EQ(CONFIG.buf_title, "QFM");
  EXPECT_EQ(CONFIG.buf_index, CHEM_BUFFERINDEX("QFM"));
  EXPECT_EQ(FERAT.FE_MODEL, 3) << "the iron model keeps its own default while Fe_MODEL is absent";
  EXPECT_DOUBLE_EQ(FERAT.FE_RATIO_FIXED, 0.7);
  EXPECT_EQ(CONFIG.ncompos, 9999);
  CONFIG_RESET();
  READ("BUF_TITLE\tqfm\n");
  EXPECT_EQ(CONFIG.buf_index, CHEM_BUFFERINDEX("QFM")) << "buffer names in any letter case";
  // The title is stored in the spelling of the buffer list, not as typed.
  EXPECT_EQ(CONFIG.buf_title, "QFM");
  CONFIG_RESET();
  READ("BUF_TITLE\tFe-FeO\n");
  EXPECT_EQ(CONFIG.buf_index, 2);
  CONFIG_RESET();
  const auto [status, out] = ENDING_OF([&] { READ("BUF_TITLE\tWRONG\nBUF_SHIFT\t2\n"); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(out, " [ERROR] __INPUT, line 1, key \"BUF_TITLE\": no oxygen buffer is called \"WRONG\"; the buffers are "
                 "IW, Fe-FeO, WM, IM, MH, QFM, IQF, NNO, CCO, Co-CoO, COC>5, COC<5, GRA, AIR, Air, CONST\n");
}

TEST_F(Config, UnreadableValueEndsTheProgramNamingTheKey) {
  // Every key alike: a run with half its settings read would be misread
  // without a word.
  struct Case {
    const char* line;
    const char* key;
  };
  // Among the refused texts are a whole number too large for an int, a decimal comma, two numbers
  // in one value and a unit behind a number. A phase switch such as OL needs a readable true or
  // false, so an empty or blank value is an error and not a default.
  const Case cases[] = {
      {"NCOMPOS\tabc", "NCOMPOS"}, {"NCOMPOS\t99999999999999", "NCOMPOS"}, {"BUF_SHIFT\tabc", "BUF_SHIFT"},
      {"Fi_STEP\t0,01", "Fi_STEP"}, {"Fi_MAX\t0.5 0.6", "Fi_MAX"},
      {"NPHASE\tx", "NPHASE"},   {"Fe_MODEL\t1.5", "Fe_MODEL"}, {"Fe_RATIO\tabc", "Fe_RATIO"},
      {"T,C\tabc", "T,C"},       {"P,kbar\t2kb", "P,kbar"},     {"OL_FRACT\thalf", "OL_FRACT"},
      {"OL_STOP\tx", "OL_STOP"}, {"OL_SHIFT\tx", "OL_SHIFT"},   {"OL_SIO2_SHIFT\tx", "OL_SIO2_SHIFT"},
      {"OL\tX", "OL"},          {"PL\t", "PL"},               {"AG\t  ", "AG"},
  };
  for (const Case& c : cases) {
    CONFIG_RESET();
    const auto [status, out] = ENDING_OF([&] { READ(std::string("ROUTE\tTHERM\n") + c.line + "\n"); });
    EXPECT_EQ(status, kExitFailure) << c.line;
    EXPECT_NE(out.find("[ERROR] __INPUT, line 2, key \"" + std::string(c.key) + "\""), std::string::npos)
        << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one console line: " << out;
  }
}

TEST_F(Config, PerPhaseKeysAreBuiltFromCodesAndOxideNamesInCapitals) {
  // A phase key is the phase code in capitals with a suffix, and an oxide shift has the oxide name
  // in capitals between them: Ol and SiO2 give OL_SIO2_SHIFT. Ol_FRACT comes after OL_FRACT on
  // purpose: if it were accepted, 0.9 would replace the 0.5 checked below. Switches take T or F,
  // with or without a leading point.
  READ("OL_FRACT\t0.5\nOL_STOP\t-1\nOL_SHIFT\t10\nOL_SIO2_SHIFT\t2\nOL_FEO_SHIFT\t-3\nOl_FRACT\t0.9\n"
       "LQ\tF\nPL\t.F\nAG\tT\nPG\t.T\nOP\tF\nMT_AL2O3_SHIFT\t4\n");
  const PHASE_T& ol = CHEM.phases(CHEM.ix.Ol);
  EXPECT_DOUBLE_EQ(ol.fract, 0.5) << "Ol_FRACT with the code not in capitals is ignored";
  EXPECT_DOUBLE_EQ(ol.stop, -1.0);
  EXPECT_DOUBLE_EQ(ol.shift, 10.0);
  EXPECT_DOUBLE_EQ(ol.oxide_shift(CHEM.ix.SiO2), 2.0);
  EXPECT_DOUBLE_EQ(ol.oxide_shift(CHEM.ix.FeO), -3.0);
  EXPECT_DOUBLE_EQ(CHEM.phases(CHEM.ix.Mt).oxide_shift(CHEM.ix.Al2O3), 4.0);
  EXPECT_FALSE(CHEM.melt().enabled);
  EXPECT_FALSE(CHEM.phases(CHEM.ix.Pl).enabled);
  EXPECT_TRUE(CHEM.phases(CHEM.ix.Ag).enabled);
  EXPECT_TRUE(CHEM.phases(CHEM.ix.Pg).enabled);
  EXPECT_FALSE(CHEM.phases(CHEM.ix.Op).enabled);
  EXPECT_TRUE(CHEM.phases(CHEM.ix.Il).enabled) << "phases without a key keep their default";

  // The configuration is read once, while this reset runs before each sample. If it cleared these
  // fields, the samples would run without the settings; ol is a reference, so the checks see the
  // phase after the reset.
  DATA_DATACLEAR();  // the per-sample reset keeps the settings of the run
  EXPECT_DOUBLE_EQ(ol.fract, 0.5);
  EXPECT_DOUBLE_EQ(ol.stop, -1.0);
  EXPECT_DOUBLE_EQ(ol.shift, 10.0);
  EXPECT_DOUBLE_EQ(ol.oxide_shift(CHEM.ix.SiO2), 2.0);
  EXPECT_FALSE(CHEM.melt().enabled);
}

TEST_F(Config, PreparesOutputDirectoryAndEmptiesTheResultFiles) {
  fs::create_directory("OUTPUT");
  WRITE_FILE(kFileAllRows, "old rows\n");
  WRITE_FILE(kFileSummary, "old summary\n");
  // A number left from earlier work shows that reading the configuration starts the sample count
  // again at 0.
  CHEM.system.sample_no = 7;
  // Even an empty configuration prepares the results: old files are emptied, so that no rows of an
  // earlier run stay in front of the new ones.
  READ("");
  EXPECT_TRUE(fs::is_regular_file(kFileAllRows));
  EXPECT_EQ(fs::file_size(kFileAllRows), 0u);
  EXPECT_EQ(fs::file_size(kFileSummary), 0u);
  EXPECT_EQ(CHEM.system.sample_no, 0);

  fs::remove_all("OUTPUT");
  READ("");
  EXPECT_TRUE(fs::is_directory("OUTPUT")) << "created when missing";
  EXPECT_EQ(fs::file_size(kFileSummary), 0u);
}

TEST_F(Config, ResultFilesThatCannotBeCreatedEndTheProgram) {
  WRITE_FILE("OUTPUT", "a file where the directory should be");
  const auto [status, out] = ENDING_OF([&] { READ(""); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(out, " [ERROR] OUTPUT: cannot be made the directory of the results (a file of that name is in the way)\n");
}

TEST_F(Config, WithoutInputFileTheLinesComeFromStandardInput) {
  WRITE_FILE("stdin.txt", "ROUTE\tTHERM\r\nT,C\t1250.5\r\n");
  {
    // The working directory has no __INPUT, so the lines are taken from standard input; READ is
    // avoided here because it would create that file. The block ends this redirection before
    // stdin.txt is written again and opened anew.
    StdinFromFile in("stdin.txt");
    DATA_READCONFIG();
  }
  EXPECT_EQ(CONFIG.route, 2);
  EXPECT_DOUBLE_EQ(CONFIG.t_default.value_or(0.0), 1250.5 + 273.15);

  CONFIG_RESET();
  WRITE_FILE("stdin.txt", "NPHASE\tbad\n");
  StdinFromFile in("stdin.txt");
  const auto [status, out] = ENDING_OF([] { DATA_READCONFIG(); });
  EXPECT_EQ(status, kExitFailure);
  // The message names standard input in place of the file, with the same line and key as for
  // __INPUT.
  EXPECT_NE(out.find("standard input, line 1, key \"NPHASE\""), std::string::npos) << out;
}

TEST_F(Config, EmptyStandardInputKeepsEveryDefault) {
  WRITE_FILE("stdin.txt", "");
  StdinFromFile in("stdin.txt");
  DATA_READCONFIG();
  EXPECT_EQ(CONFIG.route, 1);
  EXPECT_DOUBLE_EQ(CONFIG.fi_step, 0.01);
  EXPECT_DOUBLE_EQ(CONFIG.fi_max, 0.8);
  EXPECT_DOUBLE_EQ(CONFIG.p_default, 0.001);
  EXPECT_EQ(CONFIG.fcompos, "__COMPOS");
  // The result files are prepared even when not a single line was read.
  EXPECT_TRUE(fs::is_regular_file(kFileSummary));
}
