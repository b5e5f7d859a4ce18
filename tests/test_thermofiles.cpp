// Thermometer data files: headers, term blocks, trace partition models, the
// derived formula data, and the read errors that end the run.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "modules/_lib_chemistry.h"
#include "tests/test_support.h"

namespace {

/// Pressure-term factor applied to the "P/TK" coefficient when it is stored.
constexpr double kPTScale = 0.01203423967774421;

/// A working directory with the given thermometer files and freshly built tables.
struct ThermoFiles {
  TempWorkDir wd;
  explicit ThermoFiles(std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [name, text] : files) WRITE_FILE(wd.dir / name, text);
    CHEM_RESET();
    CHEM_INIT();
  }
  ~ThermoFiles() { CHEM_RESET(); }
  static PHASE_T& Ol() { return CHEM.phases(CHEM.ix.Ol); }
  static MINAL_T& OlM(int k) { return Ol().minals(k); }
};

const std::string kOlInf =
    "Activity models of olivine\n"
    "#Fo\n"
    "#Mn site mixing\n"
    "#Ca\r\n"
    "Ni not a header\n"
    "#Zz unknown\n";

// Fo: digit 2 over the ".INF" 1; Fa: "(12)" reads only the 1; an unknown
// end-member's block in between; the last block is closed by the end of file.
const std::string kOlDat =
    "Olivine thermometer written for the tests\r\n"
    "#Fo(2)\tMgO*2+SiO2*1\r\n"
    "\t-2.5\tconstant\r\n"
    "\t1000\t1/TK\r\n"
    "\t10\tP/TK\r\n"
    "\t0.05\tlogfO2\r\n"
    "\t1.5\tln(Si/O)\r\n"
    "\t-0.25 trailing words\tln(1-(Na+K)/(Si+Al))\r\n"
    "\n"
    "#Fa(12) fayalite\tSiO2*1+FeO*2+CaO*7-\n"
    "\t-3\tconstant\n"
    "#Xx\tMgO*5+CaO*9\n"
    "\t9\tconstant\n"
    "\tnot a number\tthe block of an unknown end-member is not read\n"
    "#Mn\tMnO*2+SiO2*1+ CaO*1+NoOx*3+NiO\n"
    "\t4\tconstant\n\t0\t1/TK\n\t0\tP/TK\n\t0\tlogfO2";

TEST(ThermoFiles, HeadersBlocksAndActivityDigits) {
  ThermoFiles f({{"_THERM_Ol.INF", kOlInf}, {"_THERM_Ol.DAT", kOlDat}});
  const CHEM_INDEX_T& ix = CHEM.ix;
  MINAL_T& fo = ThermoFiles::OlM(ix.ol_Fo);
  MINAL_T& fa = ThermoFiles::OlM(ix.ol_Fa);
  MINAL_T& mn = ThermoFiles::OlM(ix.ol_Mn);
  MINAL_T& ca = ThermoFiles::OlM(ix.ol_Ca);
  MINAL_T& ni = ThermoFiles::OlM(ix.ol_Ni);

  EXPECT_EQ(fo.activity_model, 2);  // header digit overrides the ".INF" file
  EXPECT_EQ(fa.activity_model, 1);  // "(12)": one character is read
  EXPECT_EQ(mn.activity_model, 1);  // from the ".INF" file
  EXPECT_EQ(ca.activity_model, 1);
  EXPECT_EQ(ni.activity_model, 0);

  ASSERT_EQ(fo.term_coef.size(), 6);
  const double coefs[] = {-2.5, 1000, 10, 0.05, 1.5, -0.25};
  const char* names[] = {"constant", "1/TK", "P/TK", "logfO2", "ln(Si/O)", "ln(1-(Na+K)/(Si+Al))"};
  const int ids[] = {0, 0, 0, kSlotLogfO2, kSlotLnSiO, kSlotLnAlkSiAl};
  for (int k = 1; k <= 6; ++k) {
    EXPECT_DOUBLE_EQ(fo.term_coef(k), coefs[k - 1]) << k;
    EXPECT_EQ(fo.term_name(k), names[k - 1]) << k;
    EXPECT_EQ(fo.term_id(k), ids[k - 1]) << k;
  }
  // Each term is resolved to its melt parameter as it is read (the four fixed
  // ones go by their place); a name that is no parameter is refused as the file
  // is read (tests/test_malformed_input.cpp).
  ASSERT_EQ(fo.term_row.size(), 6);
  const bool resolved[] = {false, true, false, true, true, true};
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(fo.term_row(k) != 0, resolved[k - 1]) << fo.term_name(k);
  EXPECT_DOUBLE_EQ(fo.coef_inv_t, 1000.0);
  EXPECT_DOUBLE_EQ(fo.coef_p_t, 10.0 * kPTScale);
  EXPECT_DOUBLE_EQ(fo.coef_logfo2, 0.05);

  ASSERT_EQ(fa.term_coef.size(), 1);  // the unknown end-member's lines count for nothing
  EXPECT_DOUBLE_EQ(fa.term_coef(1), -3.0);
  ASSERT_EQ(mn.term_coef.size(), 4);  // closed by the end of the file
  EXPECT_DOUBLE_EQ(mn.term_coef(1), 4.0);
  EXPECT_TRUE(ca.term_coef.empty());

  // Formulas: terms that end at "-" are read but not kept; " CaO" (leading blank), an
  // unknown oxide and a term without "*" are skipped.
  EXPECT_DOUBLE_EQ(fo.stoich(ix.MgO), 2.0);
  EXPECT_DOUBLE_EQ(fo.stoich(ix.SiO2), 1.0);
  EXPECT_DOUBLE_EQ(fa.stoich(ix.FeO), 2.0);
  EXPECT_DOUBLE_EQ(fa.stoich(ix.SiO2), 1.0);
  EXPECT_DOUBLE_EQ(fa.stoich(ix.CaO), 0.0);  // the term ends at a minus
  EXPECT_DOUBLE_EQ(mn.stoich(ix.MnO), 2.0);
  EXPECT_DOUBLE_EQ(mn.stoich(ix.CaO), 0.0);
  EXPECT_DOUBLE_EQ(mn.stoich(ix.NiO), 0.0);

  // Normalised formulas sum to one; each end-member's characteristic oxide is
  // the one no other end-member contains (SiO2 is shared).
  EXPECT_NEAR(fo.stoich_norm(ix.MgO), 2.0 / 3.0, 1e-15);
  for (const MINAL_T* m : {&fo, &fa, &mn}) EXPECT_NEAR(ARR_SUM(m->stoich_norm), 1.0, 1e-15) << m->name;
  EXPECT_EQ(fo.own_oxide, ix.MgO);
  EXPECT_EQ(fa.own_oxide, ix.FeO);
  EXPECT_EQ(mn.own_oxide, ix.MnO);
  EXPECT_EQ(ca.own_oxide, 0);
  EXPECT_DOUBLE_EQ(ARR_SUM(ca.stoich_norm), 0.0);
}

TEST(ThermoFiles, SecondBlockReplacesTermsAndOverwritesNamedOxidesOnly) {
  ThermoFiles f({{"_THERM_Ol.DAT",
                  "#Fo\tMgO*2+SiO2*1\n\t1\tc\n\t500\t1/TK\n"
                  "#Fo( )\tMgO*4\n\t7\tc\n#\n"}});  // a lone "#" closes a one-term block
  const MINAL_T& fo = ThermoFiles::OlM(CHEM.ix.ol_Fo);
  ASSERT_EQ(fo.term_coef.size(), 1);
  EXPECT_EQ(fo.term_row.size(), 1);  // resolved again with the new terms
  EXPECT_DOUBLE_EQ(fo.term_coef(1), 7.0);
  EXPECT_DOUBLE_EQ(fo.coef_inv_t, 500.0);  // kept from the first block
  EXPECT_DOUBLE_EQ(fo.stoich(CHEM.ix.MgO), 4.0);
  EXPECT_DOUBLE_EQ(fo.stoich(CHEM.ix.SiO2), 1.0);
  EXPECT_EQ(fo.activity_model, 0);  // a blank between the parentheses reads 0
}

TEST(ThermoFiles, TraceLinesOfTheThreeKinds) {
  const std::string kind2 = "EXP([   -1234] + [12345.67]/T + [-0.5000]*logfO2)";
  const std::string kind3 = "EXP([  1.25] + [-3000.5]/T + [ 0.0012]*P/T + [ 0.50]*ln(SiO2) + [-0.25]*ln([ 150])";
  ThermoFiles f({{"_THERM_Ol.DAT", "@La\t0.85\n"
                                   "@Sr \t" + kind2 + "\n"
                                   "@Ce\t" + kind3 + "\n"
                                   "@Nd\txxxxxhello, world\n"
                                   "@Xy\t0.5\n"}});
  const RTable& d = ThermoFiles::Ol().trace_d;
  const CHEM_INDEX_T& ix = CHEM.ix;
  EXPECT_DOUBLE_EQ(d(ix.La, kTraceCols), 1.0);
  EXPECT_DOUBLE_EQ(d(ix.La, 1), 0.85);
  EXPECT_DOUBLE_EQ(d(ix.Sr, kTraceCols), 2.0);
  EXPECT_DOUBLE_EQ(d(ix.Sr, 2), -1.234);  // implied decimal point before the last 3 digits
  EXPECT_DOUBLE_EQ(d(ix.Sr, 3), 12345.67);
  EXPECT_DOUBLE_EQ(d(ix.Sr, 4), -0.5);
  EXPECT_DOUBLE_EQ(d(ix.Ce, kTraceCols), 3.0);
  const double ce[] = {1.25, -3000.5, 0.0012, 0.5, -0.25, 1.5};
  for (int c = 2; c <= 7; ++c) EXPECT_DOUBLE_EQ(d(ix.Ce, c), ce[c - 2]) << c;
  EXPECT_DOUBLE_EQ(d(ix.Nd, kTraceCols), 3.0);  // neither layout: kind 3 with what it read
  for (int c = 1; c <= 8; ++c) EXPECT_DOUBLE_EQ(d(ix.Nd, c), 0.0);
  EXPECT_DOUBLE_EQ(d(ix.Sc, kTraceCols), 0.0);  // untouched rows stay zero
}

TEST(ThermoFiles, PhaseWithBothFilesMissing) {
  ThermoFiles f({});
  for (const PHASE_T& p : CHEM.phases)
    for (const MINAL_T& m : p.minals) {
      EXPECT_TRUE(m.term_coef.empty() && m.term_name.empty() && m.term_id.empty());
      EXPECT_DOUBLE_EQ(ARR_SUM(m.stoich), 0.0);
      EXPECT_DOUBLE_EQ(ARR_SUM(m.stoich_norm), 0.0);
      EXPECT_EQ(m.own_oxide, 0);
      EXPECT_EQ(m.activity_model, 0);
    }
}

// A formula past 1024 characters keeps its later oxides (they were cut off).
TEST(ThermoFiles, LongLinesAreReadWhole) {
  std::string header = "#Fo\tMgO*1+";
  header.resize(5000, 'x');
  header += "+SiO2*1";
  ThermoFiles f({{"_THERM_Ol.DAT", header + "\n\t2\tc\n\t0\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"}});
  const MINAL_T& fo = ThermoFiles::OlM(CHEM.ix.ol_Fo);
  EXPECT_DOUBLE_EQ(fo.stoich(CHEM.ix.MgO), 1.0);
  EXPECT_DOUBLE_EQ(fo.stoich(CHEM.ix.SiO2), 1.0);
  ASSERT_EQ(fo.term_coef.size(), 4);
}

struct BadDat {
  const char* what;
  std::string dat;
  const char* line_ref;  // "file, line n" the message must name
  const char* text;      // the text that could not be read
};

TEST(ThermoFiles, MalformedNumbersEndTheRunNamingFileAndLine) {
  std::string seventeen = "#Fo\tMgO*1\n";
  for (int k = 1; k <= 17; ++k) seventeen += "\t1\tMgO\n";  // a melt parameter, past the fixed four too
  const BadDat cases[] = {
      {"activity digit", "text\n#Fo(x)\tMgO*1\n", "_THERM_Ol.DAT, line 2", "x"},
      {"formula coefficient", "#Fo\tMgO*two+SiO2*1\n", "_THERM_Ol.DAT, line 1", "two"},
      {"dropped formula term", "#Fo\tMgO*1x-SiO2*1\n", "_THERM_Ol.DAT, line 1", "1x"},
      {"empty formula coefficient", "#Fo\tMgO*+SiO2*1\n", "_THERM_Ol.DAT, line 1", "\"\""},
      {"term coefficient", "#Fo\tMgO*1\n\t1\tc\n\tabc\tc\n", "_THERM_Ol.DAT, line 3", "abc"},
      {"empty term coefficient", "#Fo\tMgO*1\n\t\tc\n", "_THERM_Ol.DAT, line 2", "\"\""},
      {"seventeen term lines", seventeen, "_THERM_Ol.DAT, line 18", "16"},
  };
  for (const BadDat& c : cases) {
    TempWorkDir wd;
    WRITE_FILE(wd.dir / "_THERM_Ol.DAT", c.dat);
    CHEM_RESET();
    testing::internal::CaptureStdout();
    int status = -1;
    try {
      CHEM_INIT();
    } catch (const ProgramEnd& e) {
      status = e.status;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kExitFailure) << c.what;
    EXPECT_EQ(SPLIT_LINES(out).size(), 1u) << c.what << ": " << out;
    EXPECT_NE(out.find(c.line_ref), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.what << ": " << out;
    CHEM_RESET();
  }
}

TEST(ThermoFiles, ArbitraryFilesLoadOrEndTheRunCleanly) {
  // Lines built from the characters the reader looks at; every file either
  // loads or ends the run with the failure status (run under the sanitizers).
  const std::string alphabet = "#\t@()*+- .0123456789eEFoaMgOSiLa/TK12\r";
  std::mt19937 rng(20240611);
  for (int file = 0; file < 300; ++file) {
    std::string text;
    const int lines = 1 + static_cast<int>(rng() % 12);
    for (int l = 0; l < lines; ++l) {
      const char* starts[] = {"#Fo", "#Fa(", "\t", "@La\t", "@Ce\tEXP([", "#"};
      text += starts[rng() % 6];
      const int n = static_cast<int>(rng() % 90);
      for (int c = 0; c < n; ++c) text += alphabet[rng() % alphabet.size()];
      text += '\n';
    }
    TempWorkDir wd;
    WRITE_FILE(wd.dir / "_THERM_Ol.DAT", text);
    WRITE_FILE(wd.dir / "_THERM_Ol.INF", text);
    CHEM_RESET();
    testing::internal::CaptureStdout();
    int status = kExitOk;
    try {
      CHEM_INIT();
    } catch (const ProgramEnd& e) {
      status = e.status;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(status == kExitOk || status == kExitFailure) << text;
    CHEM_RESET();
  }
}

}  // namespace
