// Malformed input of every reader, run through the real program in a scratch
// working directory: the exact console line each bad input gives and the exit
// status, line ends and long lines, missing and unwritable files, and sample
// names that try to leave OUTPUT/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

/// Olivine only: x = a_melt exp(c1 + B/T) for forsterite and fayalite, so that
/// the basalt below saturates near 1200 degC.
const std::string kOlivineDat =
    "Olivine: Mg2SiO4 and Fe2SiO4 in single-cation units\n"
    "#Fo\tMgO*2+SiO2*1\n\t-14.72\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fa\tFeO*2+SiO2*1\n\t-15.59\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "@Sc\t0.25\n";
const std::string kTitles = "Sample\tSiO2\tTiO2\tAl2O3\tFe2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tH2O";
const std::string kBasalt = "50.0\t1.5\t15.0\t1.5\t8.5\t0.2\t8.0\t11.5\t2.6\t0.2\t0.1\t0";
const std::string kThermRoute = "ROUTE\tTHERM\n";
/// The test set has olivine only: the other minerals are left out by name.
const std::string kOlivineOnly = "PL\tF\nAG\tF\nPG\tF\nOP\tF\nIL\tF\nMT\tF\n";
/// One crystallization step per sample (the route that writes per-sample files).
const std::string kOneCrystStep = "Fi_MAX\t0.01\n";
const std::string kTimeLine = " Program has used";

using FILES = std::map<std::string, std::string>;

std::string TABLE(const std::string& titles, const std::vector<std::string>& rows) {
  std::string t = titles + "\n";
  for (const std::string& r : rows) t += r + "\n";
  return t;
}

/// Olivine thermometer, the temperature-only route and one basalt row "B1";
/// `changes` replaces or adds files.
FILES INPUTS(const FILES& changes = {}) {
  FILES f = {{"_THERM_Ol.DAT", kOlivineDat}, {"__INPUT", kThermRoute + kOlivineOnly},
             {"__COMPOS", TABLE(kTitles, {"B1\t" + kBasalt})}};
  for (const auto& [name, content] : changes) f[name] = content;
  return f;
}

/// What the program wrote on the console.
struct CONSOLE_T {
  int status = -1;
  std::vector<std::string> lines;
  bool HAS(const std::string& line) const { return std::count(lines.begin(), lines.end(), line) > 0; }
  std::string LAST() const { return lines.empty() ? std::string() : lines.back(); }
  bool FINISHED() const { return status == 0 && LAST().rfind(kTimeLine, 0) == 0; }
};

/// Runs the program in `dir` with standard input empty and a time limit
/// (status 124 when it had to be stopped); the sample headers' date lines are dropped.
CONSOLE_T RUN(const fs::path& dir, const std::vector<std::string>& args = {}) {
  // A guard against a run that hangs, not a measure of speed: far above the
  // slowest run here (10 000 samples, 40 s in the sanitizer build on an idle
  // machine, over 60 s while the whole suite runs beside it).
  constexpr int kLimitSeconds = 300;
  std::string cmd = "cd '" + dir.string() + "' && timeout " + std::to_string(kLimitSeconds) + " '" TORVELIX_BIN "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " </dev/null >.console 2>&1";
  const int rc = std::system(cmd.c_str());
  static const std::regex kDate(R"(^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}$)");
  CONSOLE_T c{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, {}};
  for (const std::string& l : SPLIT_LINES(READ_FILE(dir / ".console")))
    if (!std::regex_match(l, kDate)) c.lines.push_back(l);
  fs::remove(dir / ".console");
  return c;
}

CONSOLE_T RUN_IN(const fs::path& dir, const FILES& files) {
  for (const auto& [name, content] : files) WRITE_FILE(dir / name, content);
  return RUN(dir);
}

std::string WITH_CRLF(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string WITHOUT_FINAL_NEWLINE(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

/// One bad input that ends the program: the file, its content, and the one
/// line the program prints last.
struct FATAL_CASE {
  const char* what;
  FILES changes;
  std::string line;
};

void EXPECT_FATAL(const FATAL_CASE& c) {
  SCOPED_TRACE(c.what);
  TempWorkDir wd;
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS(c.changes));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.LAST(), c.line);
  EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), c.line), 1);
}

std::string CONFIG_LINE(const std::string& key_value) { return kThermRoute + key_value + "\n" + kOlivineOnly; }
std::string ROW_WITH(const std::string& title, const std::string& cell) {
  return TABLE(kTitles + "\t" + title, {"B1\t" + kBasalt + "\t" + cell});
}
std::string OLIVINE_WITH_FO_BLOCK(const std::string& block) {
  return "#Fo" + block + "\n#Fa\tFeO*2+SiO2*1\n\t-15.59\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
}

}  // namespace

// ---- unreadable numbers --------------------------------------------------------------

TEST(MalformedInput, UnreadableNumbersThatEndTheProgramNameFileLineAndText) {
  // the olivine file up to its second block's header, then `rest`
  auto cut_after = [](const std::string& rest) { return kOlivineDat.substr(0, kOlivineDat.find("#Fa")) + "#Fa\tFeO*2+SiO2*1\n" + rest; };
  const std::string cut = ", a term line without its whole name (is the file cut short?)";
  auto short_block = [](int n) {
    return ", after " + std::to_string(n) + " of the 4 term lines a block opens with (const, 1/TK, P/TK, logfO2; 0 "
           "for a term not used): is the file cut short? (a line \"#\" closes a block that has no equation)";
  };
  const std::vector<FATAL_CASE> cases = {
      // configuration: integer, real and logical values of every key, a number
      // with something after it included
      {"NCOMPOS", {{"__INPUT", CONFIG_LINE("NCOMPOS\tabc")}},
       " [ERROR] __INPUT, line 2, key \"NCOMPOS\": cannot read \"abc\" as an integer"},
      {"Fi_STEP decimal comma", {{"__INPUT", CONFIG_LINE("Fi_STEP\t0,01")}},
       " [ERROR] __INPUT, line 2, key \"Fi_STEP\": cannot read \"0,01\" as a number (decimal comma?)"},
      {"Fi_MAX two numbers", {{"__INPUT", CONFIG_LINE("Fi_MAX\t0.5 0.6")}},
       " [ERROR] __INPUT, line 2, key \"Fi_MAX\": cannot read \"0.5 0.6\" as a number"},
      {"BUF_SHIFT two signs", {{"__INPUT", CONFIG_LINE("BUF_SHIFT\t+-1")}},
       " [ERROR] __INPUT, line 2, key \"BUF_SHIFT\": cannot read \"+-1\" as a number"},
      {"NPHASE", {{"__INPUT", CONFIG_LINE("NPHASE\tabc")}},
       " [ERROR] __INPUT, line 2, key \"NPHASE\": cannot read \"abc\" as an integer"},
      {"Fe_MODEL real", {{"__INPUT", CONFIG_LINE("Fe_MODEL\t3.5")}},
       " [ERROR] __INPUT, line 2, key \"Fe_MODEL\": cannot read \"3.5\" as an integer"},
      {"Fe_MODEL beyond an integer", {{"__INPUT", CONFIG_LINE("Fe_MODEL\t99999999999")}},
       " [ERROR] __INPUT, line 2, key \"Fe_MODEL\": cannot read \"99999999999\" as an integer"},
      {"Fe_RATIO", {{"__INPUT", CONFIG_LINE("Fe_RATIO\tx")}},
       " [ERROR] __INPUT, line 2, key \"Fe_RATIO\": cannot read \"x\" as a number"},
      {"T,C letter O", {{"__INPUT", CONFIG_LINE("T,C\t12O0")}},
       " [ERROR] __INPUT, line 2, key \"T,C\": cannot read \"12O0\" as a number"},
      {"P,kbar two points", {{"__INPUT", CONFIG_LINE("P,kbar\t1.0.2")}},
       " [ERROR] __INPUT, line 2, key \"P,kbar\": cannot read \"1.0.2\" as a number"},
      {"T,C a range", {{"__INPUT", CONFIG_LINE("T,C\t1200-1250")}},
       " [ERROR] __INPUT, line 2, key \"T,C\": cannot read \"1200-1250\" as a number"},
      {"T,C beyond a real", {{"__INPUT", CONFIG_LINE("T,C\t1e999")}},
       " [ERROR] __INPUT, line 2, key \"T,C\": cannot read \"1e999\" as a number"},
      {"phase switch", {{"__INPUT", CONFIG_LINE("OL\tX")}},
       " [ERROR] __INPUT, line 2, key \"OL\": cannot read \"X\" as a logical"},
      {"phase fraction", {{"__INPUT", CONFIG_LINE("OL_FRACT\tone")}},
       " [ERROR] __INPUT, line 2, key \"OL_FRACT\": cannot read \"one\" as a number"},
      {"phase stop", {{"__INPUT", CONFIG_LINE("PL_STOP\t-1-")}},
       " [ERROR] __INPUT, line 2, key \"PL_STOP\": cannot read \"-1-\" as a number"},
      {"phase shift", {{"__INPUT", CONFIG_LINE("OL_SHIFT\t1,5")}},
       " [ERROR] __INPUT, line 2, key \"OL_SHIFT\": cannot read \"1,5\" as a number (decimal comma?)"},
      {"oxide shift", {{"__INPUT", CONFIG_LINE("OL_SIO2_SHIFT\t.")}},
       " [ERROR] __INPUT, line 2, key \"OL_SIO2_SHIFT\": cannot read \".\" as a number"},
      // settings outside what can be meant
      {"Fe_MODEL 7", {{"__INPUT", CONFIG_LINE("Fe_MODEL\t7")}},
       " [ERROR] __INPUT, line 2, key \"Fe_MODEL\": 7 is outside 0 to 3 (the iron models 0 to 3)"},
      {"Fe_RATIO 5", {{"__INPUT", CONFIG_LINE("Fe_RATIO\t5")}},
       " [ERROR] __INPUT, line 2, key \"Fe_RATIO\": 5 is outside 0 to 1 (Fe2+ / total Fe)"},
      {"OL_FRACT -1", {{"__INPUT", CONFIG_LINE("OL_FRACT\t-1")}},
       " [ERROR] __INPUT, line 2, key \"OL_FRACT\": -1 is outside 0 to 1 (the share of the step's crystals removed)"},
      {"PL_FRACT 1e300", {{"__INPUT", CONFIG_LINE("PL_FRACT\t1e300")}},
       " [ERROR] __INPUT, line 2, key \"PL_FRACT\": 1e+300 is outside 0 to 1 (the share of the step's crystals "
       "removed)"},
      {"OL_SHIFT 1e6", {{"__INPUT", CONFIG_LINE("OL_SHIFT\t1e6")}},
       " [ERROR] __INPUT, line 2, key \"OL_SHIFT\": 1e+06 is outside -500 to 500 K"},
      {"unknown route", {{"__INPUT", "ROUTE\tCRYS\n"}},
       " [ERROR] __INPUT, line 1, key \"ROUTE\": no route is called \"CRYS\"; the routes are CRYST (crystallization), "
       "THERM (saturation temperatures only), PEC (melt inclusions corrected to their host olivine) and PRIMARY "
       "(primary melts)"},
      // oxygen buffers that do not exist (names in any letter case are found)
      {"default buffer", {{"__INPUT", CONFIG_LINE("BUF_TITLE\tWRONG")}},
       " [ERROR] __INPUT, line 2, key \"BUF_TITLE\": no oxygen buffer is called \"WRONG\"; the buffers are IW, "
       "Fe-FeO, WM, IM, MH, QFM, IQF, NNO, CCO, Co-CoO, COC>5, COC<5, GRA, AIR, Air, CONST"},
      {"buffer of a sample", {{"__COMPOS", ROW_WITH("logfO2", "XYZ+1")}},
       " [ERROR] __COMPOS, row 1, column \"logfO2\": no oxygen buffer is called \"XYZ\" (in \"XYZ+1\"); the buffers "
       "are IW, Fe-FeO, WM, IM, MH, QFM, IQF, NNO, CCO, Co-CoO, COC>5, COC<5, GRA, AIR, Air, CONST"},
      {"a second, empty SiO2 column", {{"__COMPOS", ROW_WITH("SiO2", "")}},
       " [ERROR] __COMPOS, line 1: columns 2 (\"SiO2\") and 14 (\"SiO2\") give the same quantity; keep one of them"},
      {"buffer shift of a sample", {{"__COMPOS", ROW_WITH("logfO2", "QFM+x")}},
       " [ERROR] __COMPOS, row 1, column \"logfO2\": cannot read the shift \"+x\" as a number (in \"QFM+x\"); the "
       "buffers are IW, Fe-FeO, WM, IM, MH, QFM, IQF, NNO, CCO, Co-CoO, COC>5, COC<5, GRA, AIR, Air, CONST"},
      // composition table: condition and bookkeeping cells
      {"temperature", {{"__COMPOS", ROW_WITH("T(C)", "12x0")}},
       " [ERROR] __COMPOS, row 1, column \"T(C)\": cannot read \"12x0\" as a number"},
      {"temperature range", {{"__COMPOS", ROW_WITH("T(C)", "1200-1250")}},
       " [ERROR] __COMPOS, row 1, column \"T(C)\": cannot read \"1200-1250\" as a number"},
      {"pressure with its unit", {{"__COMPOS", ROW_WITH("P(kb)", "8kbar")}},
       " [ERROR] __COMPOS, row 1, column \"P(kb)\": cannot read \"8kbar\" as a number"},
      {"empty temperature", {{"__COMPOS", ROW_WITH("T(C)", "\t")}},
       " [ERROR] __COMPOS, row 1, column \"T(C)\": cannot read \"\" as a number"},
      {"pressure", {{"__COMPOS", ROW_WITH("P(kb)", "two")}},
       " [ERROR] __COMPOS, row 1, column \"P(kb)\": cannot read \"two\" as a number"},
      {"reference number", {{"__COMPOS", ROW_WITH("N#", "#12")}},
       " [ERROR] __COMPOS, row 1, column \"N#\": cannot read \"#12\" as a number"},
      {"run number", {{"__COMPOS", ROW_WITH("RUN", "-")}},
       " [ERROR] __COMPOS, row 1, column \"RUN\": cannot read \"-\" as a number"},
      {"duration", {{"__COMPOS", ROW_WITH("DUR", "24h")}},
       " [ERROR] __COMPOS, row 1, column \"DUR\": cannot read \"24h\" as a number"},
      {"use flag", {{"__COMPOS", ROW_WITH("USE", "1.5")}},
       " [ERROR] __COMPOS, row 1, column \"USE\": cannot read \"1.5\" as an integer"},
      // thermometer file: formula, activity digit, term coefficients, block size, term names
      {"formula coefficient", {{"_THERM_Ol.DAT", OLIVINE_WITH_FO_BLOCK("\tMgO*2x+SiO2*1\n\t-14\tconst")}},
       " [ERROR] _THERM_Ol.DAT, line 1: cannot read a formula coefficient from \"2x\""},
      {"activity digit", {{"_THERM_Ol.DAT", OLIVINE_WITH_FO_BLOCK("(x)\tMgO*2+SiO2*1\n\t-14\tconst")}},
       " [ERROR] _THERM_Ol.DAT, line 1: cannot read the activity-model digit from \"x\""},
      {"term coefficient", {{"_THERM_Ol.DAT", OLIVINE_WITH_FO_BLOCK("\tMgO*2+SiO2*1\n\t-1a4\tconst")}},
       " [ERROR] _THERM_Ol.DAT, line 2: cannot read a term coefficient from \"-1a4\""},
      {"empty term coefficient", {{"_THERM_Ol.DAT", OLIVINE_WITH_FO_BLOCK("\tMgO*2+SiO2*1\n\t-14\tconst\n\t\t1/TK")}},
       " [ERROR] _THERM_Ol.DAT, line 3: cannot read a term coefficient from \"\""},
      // a decimal comma is not the end of a number there (-14,72 was read as -14)
      {"term coefficient with a decimal comma", {{"_THERM_Ol.DAT", OLIVINE_WITH_FO_BLOCK("\tMgO*2+SiO2*1\n\t-14,72\tconst")}},
       " [ERROR] _THERM_Ol.DAT, line 2: cannot read a term coefficient from \"-14,72\" (decimal comma?)"},
      {"formula coefficient with a decimal comma", {{"_THERM_Ol.DAT", OLIVINE_WITH_FO_BLOCK("\tMgO*1,5+SiO2*1")}},
       " [ERROR] _THERM_Ol.DAT, line 1: cannot read a formula coefficient from \"1,5\" (decimal comma?)"},
      {"partition coefficient with a decimal comma", {{"_THERM_Ol.DAT", kOlivineDat + "@La\t0,85\n"}},
       " [ERROR] _THERM_Ol.DAT, line 13: cannot read a partition coefficient from \"0,85\" (decimal comma?)"},
      {"seventeen terms", {{"_THERM_Ol.DAT", OLIVINE_WITH_FO_BLOCK("\tMgO*2+SiO2*1" + [] {
                              std::string t;
                              for (int k = 0; k < 17; ++k) t += "\n\t0\tln(Si/O)";
                              return t;
                            }())}},
       " [ERROR] _THERM_Ol.DAT, line 18: more than 16 term lines in the block of end-member Fo"},
      // a file cut short in its last term line: within the coefficient, after
      // it, or within the name (with or without its line end)
      {"cut within the last coefficient", {{"_THERM_Ol.DAT", cut_after("\t-15.59\tconst\n\t250")}},
       " [ERROR] _THERM_Ol.DAT, line 9: the file ends inside the block of end-member Fa, at \"\t250\"" + cut},
      {"cut after the coefficient's TAB", {{"_THERM_Ol.DAT", cut_after("\t-15.59\tconst\n\t25000\t")}},
       " [ERROR] _THERM_Ol.DAT, line 9: the file ends inside the block of end-member Fa, at \"\t25000\t\"" + cut},
      {"cut within a name", {{"_THERM_Ol.DAT", cut_after("\t-15.59\tconst\n\t25000\t1/T")}},
       " [ERROR] _THERM_Ol.DAT, line 9: the file ends inside the block of end-member Fa, at \"\t25000\t1/T\"" + cut},
      {"cut within a name, line end kept",
       {{"_THERM_Ol.DAT", cut_after("\t-15.59\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogf\n\n")}},
       " [ERROR] _THERM_Ol.DAT, line 11: the file ends inside the block of end-member Fa, at \"\t0\tlogf\"" + cut},
      // a file cut after whole lines, before its last block has its four fixed
      // terms: after the header, after one or three of them, or before trace lines
      {"cut after the last header", {{"_THERM_Ol.DAT", cut_after("")}},
       " [ERROR] _THERM_Ol.DAT, line 7: the file ends inside the block of end-member Fa, at \"#Fa\tFeO*2+SiO2*1\"" +
           short_block(0)},
      {"cut after the constant", {{"_THERM_Ol.DAT", cut_after("\t-15.59\tconst\n")}},
       " [ERROR] _THERM_Ol.DAT, line 8: the file ends inside the block of end-member Fa, at \"\t-15.59\tconst\"" +
           short_block(1)},
      {"cut before logfO2", {{"_THERM_Ol.DAT", cut_after("\t-15.59\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\n")}},
       " [ERROR] _THERM_Ol.DAT, line 10: the file ends inside the block of end-member Fa, at \"\t0\tP/TK\"" +
           short_block(3)},
      {"short block before trace lines", {{"_THERM_Ol.DAT", cut_after("\t-15.59\tconst\n\t25000\t1/TK\n@Sc\t0.25\n")}},
       " [ERROR] _THERM_Ol.DAT, line 10: the file ends inside the block of end-member Fa, at \"@Sc\t0.25\"" +
           short_block(2)},
      {"unknown term name",
       {{"_THERM_Ol.DAT", OLIVINE_WITH_FO_BLOCK("\tMgO*2+SiO2*1\n\t-14.72\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
                                                "\t1\tln(Bogus)abcdefghijklmnopqrstuvwxyz0123456789")}},
       // refused as the file is read, named whole (past 32 characters)
       " [ERROR] Unknown parameter: ln(Bogus)abcdefghijklmnopqrstuvwxyz0123456789 [_THERM_Ol.DAT, line 6, end-member "
       "Fo]"},
  };
  for (const FATAL_CASE& c : cases) EXPECT_FATAL(c);
}

// A thermometer file whose last line is a whole term line is read, with or
// without its line end, and so is one whose last header, without an equation,
// is closed by a lone "#".
TEST(MalformedInput, ThermometerFileEndingInAWholeTermLineIsRead) {
  const std::string without_traces = kOlivineDat.substr(0, kOlivineDat.find("@Sc"));
  for (const std::string& dat : {without_traces, WITHOUT_FINAL_NEWLINE(without_traces),
                                 kOlivineDat + "#Ni\tNiO*2+SiO2*1\n#\n"}) {
    TempWorkDir wd;
    EXPECT_TRUE(RUN_IN(wd.dir, INPUTS({{"_THERM_Ol.DAT", dat}})).FINISHED());
  }
}

TEST(MalformedInput, MalformedThermometerFileEndsEvenTheDescriptionReport) {
  TempWorkDir wd;
  WRITE_FILE("_THERM_Ol.DAT", OLIVINE_WITH_FO_BLOCK("\tMgO*2+SiO2*1\n\t-1a4\tconst"));
  const CONSOLE_T out = RUN(wd.dir, {"-info"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.lines, std::vector<std::string>{" [ERROR] _THERM_Ol.DAT, line 2: cannot read a term coefficient from \"-1a4\""});
}

// ---- line ends, NUL bytes, long lines --------------------------------------------------

/// A table and a configuration that exercise every reader: a given
/// temperature with a buffer, a given log fO2, and a liquidus search.
FILES LINE_END_INPUTS() {
  const std::string titles = kTitles + "\tT(C)\tlogfO2";
  return INPUTS({{"__INPUT", kThermRoute + "BUF_TITLE\tNNO\nBUF_SHIFT\t0.5\n"},
                 {"__COMPOS", TABLE(titles, {"B1\t" + kBasalt + "\t1210\tQFM+1", "B2\t" + kBasalt + "\t1190\t-8.5",
                                             "B3\t" + kBasalt})}});
}

TEST(MalformedInput, CrlfLineEndsAndMissingFinalNewlinesReadAsPlainLines) {
  TempWorkDir wd;
  const fs::path plain = wd.dir / "plain", crlf = wd.dir / "crlf", open_end = wd.dir / "open_end";
  FILES as_crlf, without_newline;
  for (const auto& [name, content] : LINE_END_INPUTS()) {
    as_crlf[name] = WITH_CRLF(content);
    without_newline[name] = WITHOUT_FINAL_NEWLINE(content);
  }
  for (const fs::path& d : {plain, crlf, open_end}) fs::create_directory(d);
  const CONSOLE_T a = RUN_IN(plain, LINE_END_INPUTS());
  const CONSOLE_T b = RUN_IN(crlf, as_crlf);
  const CONSOLE_T c = RUN_IN(open_end, without_newline);
  ASSERT_TRUE(a.FINISHED());
  EXPECT_TRUE(a.HAS("   [B3]"));
  for (const char* file : {"OUTPUT/00000001.Z7.TXT", "OUTPUT/OUTPUT.TXT"}) {
    const std::string expected = READ_FILE(plain / file);
    EXPECT_FALSE(expected.empty()) << file;
    EXPECT_EQ(READ_FILE(crlf / file), expected) << file;
    EXPECT_EQ(READ_FILE(open_end / file), expected) << file;
  }
  // The same console, up to the time line.
  const std::vector<std::string> console(a.lines.begin(), a.lines.end() - 1);
  for (const CONSOLE_T* other : {&b, &c}) {
    ASSERT_TRUE(other->FINISHED());
    EXPECT_EQ(std::vector<std::string>(other->lines.begin(), other->lines.end() - 1), console);
  }
}

TEST(MalformedInput, LoneCarriageReturnIsNoLineEnd) {
  // A file written with CR alone is one long line: the table has only its
  // title line, so no sample runs.
  TempWorkDir wd;
  std::string table = TABLE(kTitles, {"B1\t" + kBasalt});
  std::replace(table.begin(), table.end(), '\n', '\r');
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", table}}));
  EXPECT_TRUE(out.FINISHED());
  EXPECT_EQ(std::count_if(out.lines.begin(), out.lines.end(), [](const std::string& l) { return l.rfind("   [", 0) == 0; }),
            0) << "no sample";
  EXPECT_TRUE(out.HAS("[WARNING] __COMPOS: column \"H2O\rB1\" is not a title the program reads; its cells are ignored"))
      << "the titles run into the row, which the console shows";
}

// A UTF-16 or binary input (a NUL byte among its first bytes: UTF-16 without
// a byte-order mark, a spreadsheet, a stray NUL) is refused with one line
// that names the file and says what it is; it is never read as text.
TEST(MalformedInput, Utf16AndBinaryInputsAreRefusedByName) {
  using namespace std::string_literals;
  const std::string kBinary = ": the file is not text (it holds NUL bytes); is it UTF-16 or a spreadsheet? save it "
                              "as TAB-separated UTF-8 or ASCII text";
  const std::string kUtf16 = ": the file is UTF-16 text; save it as UTF-8 or ASCII text";
  auto utf16le = [](const std::string& text) {
    std::string out = "\xFF\xFE";
    for (char c : text) out += std::string(1, c) + "\0"s;
    return out;
  };
  const std::vector<FATAL_CASE> cases = {
      {"configuration with a NUL line", {{"__INPUT", kThermRoute + "\0\0\0\nNCOM\0POS\t0\n"s}}, "[ERR] __INPUT" + kBinary},
      {"oxide cell with a NUL", {{"__COMPOS", TABLE(kTitles, {"B1\t" + kBasalt, "B2\t50\0\t1.5"s})}},
       "[ERR] __COMPOS" + kBinary},
      {"sample name with a NUL", {{"__COMPOS", TABLE(kTitles, {"A\0B\t"s + kBasalt})}}, "[ERR] __COMPOS" + kBinary},
      {"thermometer file with a NUL", {{"_THERM_Ol.DAT", "\0comment\0\n"s + kOlivineDat}},
       "[ERR] _THERM_Ol.DAT" + kBinary},
      {"UTF-16 composition table", {{"__COMPOS", utf16le(TABLE(kTitles, {"B1\t" + kBasalt}))}},
       "[ERR] __COMPOS" + kUtf16},
      {"UTF-16 configuration", {{"__INPUT", utf16le(kThermRoute)}}, "[ERR] __INPUT" + kUtf16},
      {"UTF-16 thermometer file", {{"_THERM_Ol.DAT", utf16le(kOlivineDat)}}, "[ERR] _THERM_Ol.DAT" + kUtf16},
  };
  for (const FATAL_CASE& c : cases) EXPECT_FATAL(c);
}

// A UTF-8 byte-order mark (as some editors and spreadsheets save it) is not
// part of the first key, title or thermometer line.
TEST(MalformedInput, Utf8ByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::vector<std::pair<const char*, FILES>> cases = {
      {"configuration", {{"__INPUT", bom + kThermRoute + kOlivineOnly}}},
      {"composition table", {{"__COMPOS", bom + TABLE(kTitles, {"B1\t" + kBasalt})}}},
      {"thermometer file", {{"_THERM_Ol.DAT", bom + "#Fo" + kOlivineDat.substr(kOlivineDat.find("#Fo") + 3)}}},
  };
  TempWorkDir plain;
  const CONSOLE_T expected = RUN_IN(plain.dir, INPUTS());
  ASSERT_TRUE(expected.FINISHED());
  for (const auto& [what, changes] : cases) {
    SCOPED_TRACE(what);
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS(changes));
    EXPECT_TRUE(out.FINISHED()) << out.LAST();
    EXPECT_EQ(READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT"), READ_FILE(plain.dir / "OUTPUT" / "00000001.Z7.TXT"));
  }
}

// Lines of any length are read whole: a pressure column whose title lies past
// thousands of characters of the title line is read (8 kbar was computed at
// 1 bar), a padded cell keeps the cells after it, a key padded past 1024
// characters is still its key, and a long comment line of a thermometer file
// changes nothing. Each result is the one of the same input written short.
TEST(MalformedInput, LinesOfAnyLengthAreReadWhole) {
  const std::string pad(5000, ' ');
  auto liquidus = [](const FILES& changes) {
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS(changes));
    EXPECT_TRUE(out.FINISHED()) << out.LAST();
    std::vector<std::string> t;
    for (const std::string& l : out.lines)
      if (l.find("] T = ") != std::string::npos) t.push_back(l);
    return t;
  };
  const auto at_8kbar = liquidus({{"__COMPOS", TABLE(kTitles + "\tP(kb)", {"B1\t" + kBasalt + "\t8"})}});
  const auto at_1bar = liquidus({});
  ASSERT_EQ(at_8kbar.size(), 1u);
  ASSERT_NE(at_8kbar, at_1bar) << "the pressure changes the liquidus";

  std::string padded = kBasalt;
  padded.replace(padded.find("\t0.1\t"), 5, "\t0.1" + pad + "\t");
  const std::string long_title = kTitles + "\tComment" + pad + "\tP(kb)";
  EXPECT_EQ(liquidus({{"__COMPOS", TABLE(long_title, {"B1\t" + padded + "\tnote\t8"})}}), at_8kbar);
  EXPECT_EQ(liquidus({{"__INPUT", kOlivineOnly + "ROUTE" + pad + "\tTHERM\n"},
                      {"__COMPOS", TABLE(kTitles + "\tP(kb)", {"B1\t" + kBasalt + "\t8"})},
                      {"_THERM_Ol.DAT", std::string(5000, 'c') + "\n" + kOlivineDat}}),
            at_8kbar)
      << "the ROUTE key padded past 1024 characters";
}

// Text held in a fixed width is never cut into another value: a long column
// title is a title the program does not read (a temperature in K was read as
// the T column in degC), an oxygen buffer or a route is read whole, and a name
// past what the result table holds is said with the part that is kept.
TEST(MalformedInput, LongTextIsNotCutIntoAnotherValue) {
  const std::string kelvin = "T" + std::string(40, ' ') + "(K)";
  TempWorkDir wd;
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", ROW_WITH(kelvin, "1500")}}));
  EXPECT_TRUE(out.FINISHED());
  EXPECT_TRUE(out.HAS("[WARNING] __COMPOS: column \"" + kelvin + "\" is not a title the program reads; its cells are "
                      "ignored"));
  TempWorkDir plain;
  const CONSOLE_T liquidus = RUN_IN(plain.dir, INPUTS());
  ASSERT_GE(liquidus.lines.size(), 2u);
  EXPECT_TRUE(out.HAS(liquidus.lines[liquidus.lines.size() - 2])) << "the liquidus, not 1500 degC";

  const std::string buffers = "; the buffers are IW, Fe-FeO, WM, IM, MH, QFM, IQF, NNO, CCO, Co-CoO, COC>5, COC<5, GRA, "
                              "AIR, Air, CONST";
  const std::vector<FATAL_CASE> cases = {
      {"buffer title padded to a longer text", {{"__INPUT", CONFIG_LINE("BUF_TITLE\tQFM" + std::string(20, ' ') + "x")}},
       " [ERROR] __INPUT, line 2, key \"BUF_TITLE\": no oxygen buffer is called \"QFM" + std::string(20, ' ') + "x\"" +
           buffers},
      {"route with words after it", {{"__INPUT", "ROUTE\tTHERM    x\n"}},
       " [ERROR] __INPUT, line 1, key \"ROUTE\": no route is called \"THERM    x\"; the routes are CRYST "
       "(crystallization), THERM (saturation temperatures only), PEC (melt inclusions corrected to their host "
       "olivine) and PRIMARY (primary melts)"},
      {"buffer of a sample past 8 characters", {{"__COMPOS", ROW_WITH("logfO2", "QFM     x")}},
       " [ERROR] __COMPOS, row 1, column \"logfO2\": no oxygen buffer is called \"QFM     x\" (in \"QFM     x\")" +
           buffers},
      {"log fO2 with a blank inside", {{"__COMPOS", ROW_WITH("logfO2", "-8 5")}},
       " [ERROR] __COMPOS, row 1, column \"logfO2\": cannot read the shift \"-8 5\" as a number (in \"-8 5\")" +
           buffers},
      {"use flag of two numbers", {{"__COMPOS", ROW_WITH("USE", "1 2")}},
       " [ERROR] __COMPOS, row 1, column \"USE\": cannot read \"1 2\" as an integer"},
  };
  for (const FATAL_CASE& c : cases) EXPECT_FATAL(c);

  const std::string name(70, 'n');
  TempWorkDir named;
  const CONSOLE_T long_name = RUN_IN(named.dir, INPUTS({{"__COMPOS", TABLE(kTitles, {name + "\t" + kBasalt})}}));
  EXPECT_TRUE(long_name.FINISHED());
  EXPECT_TRUE(long_name.HAS("[WARNING] __COMPOS, line 2, column \"Sample\": the sample name has 70 characters; its first "
                            "64 name the sample: \"" + name.substr(0, 64) + "\""));
  EXPECT_TRUE(long_name.HAS("   [" + name.substr(0, 64) + "]"));
}

// Cells past the last titled column belong to no column: said once, at the
// first row that has them (empty cells after the last title are not).
TEST(MalformedInput, CellsPastTheLastTitleAreSaidOnce) {
  TempWorkDir wd;
  const std::vector<std::string> rows = {"B1\t" + kBasalt + "\t\t ", "B2\t" + kBasalt + "\t8\t\tx",
                                         "B3\t" + kBasalt + "\t8"};
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", TABLE(kTitles, rows)}}));
  EXPECT_TRUE(out.FINISHED()) << out.LAST();
  std::vector<std::string> warnings;
  for (const std::string& l : out.lines)
    if (l.rfind("[WARNING]", 0) == 0) warnings.push_back(l);
  EXPECT_EQ(warnings, std::vector<std::string>{"[WARNING] __COMPOS, line 3: 2 cells after column 13 (\"H2O\"), the last "
                                               "with a title, are not read (said once for the table): is a title "
                                               "missing?"});
}

// A long log fO2 cell is read whole (a cell past 25 characters was cut), and
// a shift may have blanks after its sign.
TEST(MalformedInput, LogFO2CellsAreReadWhole) {
  auto dqfm = [](const std::string& cell) {
    TempWorkDir wd;
    EXPECT_TRUE(RUN_IN(wd.dir, INPUTS({{"__COMPOS", ROW_WITH("logfO2", cell)}})).FINISHED()) << cell;
    const std::vector<std::string> rows = SPLIT_LINES(READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT"));
    const std::vector<std::string> titles = SPLIT_TABS(rows.at(0)), cells = SPLIT_TABS(rows.at(1));
    const auto at = std::find_if(titles.begin(), titles.end(), [](const std::string& t) { return TRIM_CELL(t) == "log(fO2)"; });
    return TRIM_CELL(cells.at(static_cast<std::size_t>(at - titles.begin())));
  };
  EXPECT_EQ(dqfm(std::string(30, ' ') + "-10.25"), dqfm("-10.25"));
  EXPECT_EQ(dqfm("QFM + 1"), dqfm("QFM+1"));
}

// The end-member name field of an .INF file is two characters: a longer name
// is said, with the end-member it is read as.
TEST(MalformedInput, LongEndMemberNamesOfAnInfFileAreSaid) {
  TempWorkDir wd;
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"_THERM_Ol.INF", "#Fo site mixing\n#Fox\n"}}));
  EXPECT_TRUE(out.FINISHED());
  EXPECT_TRUE(out.HAS("[WARNING] _THERM_Ol.INF, line 2: the end-member \"Fox\" is read as \"Fo\": this file names "
                      "end-members by 2 characters; give it the activity model in the header of the .DAT file, as "
                      "#Fox(1)"));
  EXPECT_EQ(std::count_if(out.lines.begin(), out.lines.end(), [](const std::string& l) { return l.find("INF") != std::string::npos; }), 1);
}

// Column titles: the usual ways of giving the melt's total iron are read as
// total iron (split by the iron model, as FeO would be), P(b) gives the
// pressure in bar, a title the program does not read is named once, and a
// table that gives the iron twice is refused.
TEST(MalformedInput, ColumnTitlesTotalIronPressureInBarAndUnknownTitles) {
  const std::string feo_titles = "Sample\tSiO2\tTiO2\tAl2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5";
  const std::string feo_row = "B1\t50.0\t1.5\t15.0\t9.85\t0.2\t8.0\t11.5\t2.6\t0.2\t0.1";
  TempWorkDir as_feo;
  ASSERT_TRUE(RUN_IN(as_feo.dir, INPUTS({{"__COMPOS", TABLE(feo_titles, {feo_row})}})).FINISHED());
  const std::string expected = READ_FILE(as_feo.dir / "OUTPUT" / "00000001.Z7.TXT");
  for (const char* title : {"FeOt", "FeOT", "FeO*"}) {
    SCOPED_TRACE(title);
    std::string titles = feo_titles;
    titles.replace(titles.find("\tFeO\t"), 5, std::string("\t") + title + "\t");
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", TABLE(titles, {feo_row})}}));
    EXPECT_TRUE(out.FINISHED()) << out.LAST();
    const std::string table = READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT");
    EXPECT_EQ(table.substr(table.find('\n')), expected.substr(expected.find('\n'))) << "the same melt as FeO";
  }
  TempWorkDir both;
  const CONSOLE_T refused = RUN_IN(both.dir, INPUTS({{"__COMPOS", TABLE(feo_titles + "\tFeOt", {feo_row + "\t9.85"})}}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.LAST(), " [ERROR] __COMPOS, line 1: column \"FeOt\" gives the melt's total iron and column \"FeO\" "
                            "a part of it; give either the total iron or FeO and Fe2O3");
  TempWorkDir unknown;
  const CONSOLE_T warned = RUN_IN(unknown.dir, INPUTS({{"__COMPOS", ROW_WITH("Mg0", "8")}}));
  EXPECT_TRUE(warned.FINISHED());
  EXPECT_EQ(std::count(warned.lines.begin(), warned.lines.end(),
                       "[WARNING] __COMPOS: column \"Mg0\" is not a title the program reads; its cells are ignored"),
            1);
  TempWorkDir in_bar, in_kbar;
  ASSERT_TRUE(RUN_IN(in_bar.dir, INPUTS({{"__COMPOS", ROW_WITH("P(b)", "5000")}})).FINISHED());
  ASSERT_TRUE(RUN_IN(in_kbar.dir, INPUTS({{"__COMPOS", ROW_WITH("P(kb)", "5")}})).FINISHED());
  const std::string bar = READ_FILE(in_bar.dir / "OUTPUT" / "00000001.Z7.TXT");
  const std::string kbar = READ_FILE(in_kbar.dir / "OUTPUT" / "00000001.Z7.TXT");
  EXPECT_EQ(bar.substr(bar.find('\n')), kbar.substr(kbar.find('\n'))) << "P(b) 5000 is P(kb) 5";
}

// Configuration lines the program cannot use: each is said once, naming the
// line and the key (with the key most likely meant), and the run goes on with
// the other settings.
TEST(MalformedInput, ConfigurationLinesThatAreNotUsedAreWarnedOnce) {
  struct WARNED_CASE {
    const char* what;
    std::string lines;  // after ROUTE THERM on line 1
    std::vector<std::string> warnings;
  };
  const std::string not_used = "\" is not used by the program and is ignored";
  const std::vector<WARNED_CASE> cases = {
      {"misspelt key", "Fi_MAXX\t0.5\n", {"[WARNING] __INPUT, line 2: the key \"Fi_MAXX" + not_used + " (did you mean \"Fi_MAX\"?)"}},
      {"misspelt phase key", "OL_FRAKT\t1\n",
       {"[WARNING] __INPUT, line 2: the key \"OL_FRAKT" + not_used + " (did you mean \"OL_FRACT\"?)"}},
      {"other letter case", "fe_model\t1\n",
       {"[WARNING] __INPUT, line 2: the key \"fe_model" + not_used + " (did you mean \"Fe_MODEL\"?)"}},
      {"leading blank", " NCOMPOS\t1\n",
       {"[WARNING] __INPUT, line 2: the key \" NCOMPOS" + not_used + " (did you mean \"NCOMPOS\"?)"}},
      {"nothing near", "COLOUR\tred\n", {"[WARNING] __INPUT, line 2: the key \"COLOUR" + not_used}},
      {"blanks for a TAB", "Fi_STEP 0.01\n",
       {"[WARNING] __INPUT, line 2: \"Fi_STEP 0.01\" has no TAB after its key and is ignored; write Fi_STEP, a "
        "TAB, then the value"}},
      {"the same key twice", "Fi_MAXX\t0.5\nFi_MAXX\t0.6\n",
       {"[WARNING] __INPUT, line 2: the key \"Fi_MAXX" + not_used + " (did you mean \"Fi_MAX\"?)"}},
      {"empty lines and a value without key", "\n   \n\t0.5\n", {}},
  };
  for (const WARNED_CASE& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", kThermRoute + c.lines + kOlivineOnly}}));
    EXPECT_TRUE(out.FINISHED()) << out.LAST();
    std::vector<std::string> warnings;
    for (const std::string& l : out.lines)
      if (l.rfind("[WARNING]", 0) == 0) warnings.push_back(l);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_TRUE(out.HAS("   [B1]")) << "the run goes on";
  }
  // a table name is cut to 16 characters: said before the table is not found
  TempWorkDir wd;
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", kThermRoute + "FCOMPOS\t__COMPOS_and_more\n"}}));
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.HAS("[WARNING] __INPUT, line 2, key \"FCOMPOS\": only the first 16 characters of "
                      "\"__COMPOS_and_more\" name the table: \"__COMPOS_and_mor\""));
  EXPECT_TRUE(out.HAS("[ERR] Cannot open file __COMPOS_and_mor (no such file)"));
}

TEST(MalformedInput, EveryKeyTheProgramReadsIsTakenWithoutWarning) {
  const std::string config =
      "ROUTE\tTHERM\nNCOMPOS\t1\nFCOMPOS\t__COMPOS\nNPHASE\t1\nBUF_TITLE\tQFM\nBUF_SHIFT\t0\nFi_STEP\t0.01\n"
      "Fi_MAX\t0.5\nFe_MODEL\t3\nFe_RATIO\t0.7\nT,C\t1200\nP,kbar\t1\nSF_SATURATED\t\nOL_FRACT\t0\nOL_STOP\t0\n"
      "OL_SHIFT\t0\nOL_SIO2_SHIFT\t0\nMT_H2O_SHIFT\t0\nSF_FRACT\t0\nLQ\tT\nOL\tT\n" + kOlivineOnly;
  TempWorkDir wd;
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", config}}));
  EXPECT_TRUE(out.FINISHED()) << out.LAST();
  for (const std::string& l : out.lines) EXPECT_EQ(l.rfind("[WARNING]", 0), std::string::npos) << l;
}

// An enabled mineral without its equations would only show as a strange
// path: the start of the run names its file.
TEST(MalformedInput, MineralsWithoutThermometerAreNamedAtTheStart) {
  struct THERMO_CASE {
    const char* what;
    FILES changes;
    std::string warning;
  };
  const std::string end = ": these minerals cannot crystallize in this run; ";
  const std::vector<THERMO_CASE> cases = {
      {"plagioclase and augite missing", {{"__INPUT", kThermRoute + "PG\tF\nOP\tF\nIL\tF\nMT\tF\n"}},
       "[WARNING] no thermometer for Plagioclase (_THERM_Pl.DAT is missing); Augite (_THERM_Ag.DAT is missing)" + end +
           "PL, AG with the value F in __INPUT leaves them out without this warning"},
      {"olivine file without equations",
       {{"_THERM_Ol.DAT", "Olivine: nothing but a comment\n@Sc\t0.25\n"}, {"__INPUT", kThermRoute + kOlivineOnly}},
       "[WARNING] no thermometer for Olivine (_THERM_Ol.DAT gives no end-member an equation)" + end +
           "OL with the value F in __INPUT leaves them out without this warning"},
  };
  for (const THERMO_CASE& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS(c.changes));
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines.front(), c.warning);
    EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), c.warning), 1);
  }
}

// ---- missing, empty and unwritable files --------------------------------------------

TEST(MalformedInput, MissingOrEmptyCompositionTable) {
  {
    TempWorkDir wd;
    FILES f = INPUTS();
    f.erase("__COMPOS");
    const CONSOLE_T out = RUN_IN(wd.dir, f);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{"[ERR] Cannot open file __COMPOS (no such file)", "[mLIB_DATA_READ_FILE]"}));
  }
  {
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", CONFIG_LINE("FCOMPOS\tNO_SUCH_TABLE")}}));
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"[ERR] Cannot open file NO_SUCH_TABLE (no such file)",
                                                   "[mLIB_DATA_READ_FILE]"}));
  }
  {
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", ""}}));
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.lines,
              std::vector<std::string>{" [ERROR] __COMPOS, line 1: cannot read the title line (the file is empty)"});
  }
  {
    // Only the title line: no sample, empty result files, a normal end.
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", kTitles + "\n"}}));
    EXPECT_TRUE(out.FINISHED());
    EXPECT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(READ_FILE(wd.dir / "OUTPUT/00000001.Z7.TXT"), "");
    EXPECT_EQ(READ_FILE(wd.dir / "OUTPUT/OUTPUT.TXT"), "");
  }
}

TEST(MalformedInput, UnwritableOutputEndsTheProgram) {
  struct OUTPUT_CASE {
    const char* what;
    const char* directory_in_the_way;  // a directory where a result file should be
    bool output_is_a_file;
    std::string config;
    std::vector<std::string> lines;
  };
  const std::vector<OUTPUT_CASE> cases = {
      {"OUTPUT is a file", nullptr, true, kThermRoute + kOlivineOnly,
       {" [ERROR] OUTPUT: cannot be made the directory of the results (a file of that name is in the way)"}},
      {"all-rows file", "OUTPUT/00000001.Z7.TXT", false, kThermRoute + kOlivineOnly,
       {" [ERROR] OUTPUT/00000001.Z7.TXT: cannot open the file for writing: Is a directory"}},
      {"summary file", "OUTPUT/OUTPUT.TXT", false, kThermRoute + kOlivineOnly,
       {" [ERROR] OUTPUT/OUTPUT.TXT: cannot open the file for writing: Is a directory"}},
      {"per-sample file", "OUTPUT/00000001_B1.Z7.TXT", false, kOneCrystStep + kOlivineOnly,
       {"   [B1]", " [ERROR] OUTPUT/00000001_B1.Z7.TXT: cannot give the finished sample's rows this name (they are in "
        "OUTPUT/00000001_B1.Z7.TXT.part): Is a directory"}},
      {"progress file", "OUTPUT/COUNTER.TXT", false, kThermRoute + kOlivineOnly,
       {"   [B1]", " [ERROR] OUTPUT/COUNTER.TXT: cannot open the progress file for writing: not a file it may write (a directory or a write-protected file)"}},
  };
  for (const OUTPUT_CASE& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkDir wd;
    if (c.output_is_a_file) WRITE_FILE(wd.dir / "OUTPUT", "not a directory\n");
    if (c.directory_in_the_way != nullptr) fs::create_directories(wd.dir / c.directory_in_the_way);
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", c.config}}));
    EXPECT_EQ(out.status, 1);
    std::vector<std::string> lines;  // the step lines of a sample aside
    for (const std::string& l : out.lines)
      if (!std::regex_search(l, std::regex(R"(^ *[0-9.]+% )"))) lines.push_back(l);
    EXPECT_EQ(lines, c.lines);
    if (c.output_is_a_file) {
      EXPECT_EQ(READ_FILE(wd.dir / "OUTPUT"), "not a directory\n");
    }
  }
}

namespace {

/// Everything under `dir`, not following links: each name with its kind and
/// permissions, a file's bytes, a link's target.
std::map<std::string, std::string> TREE(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status st = e.symlink_status();
    std::string what = std::to_string(static_cast<int>(st.type())) + " " + std::to_string(static_cast<int>(st.permissions()));
    if (fs::is_symlink(st)) what += " -> " + fs::read_symlink(e.path()).string();
    else if (fs::is_regular_file(st)) what += " " + READ_FILE(e.path());
    tree[fs::relative(e.path(), dir).string()] = what;
  }
  return tree;
}

/// A working directory "work" beside a directory "outside" that holds files
/// of every name a run writes or deletes in OUTPUT/, and a directory of them.
struct LINKED_T {
  TempWorkDir wd;
  fs::path work = wd.dir / "work";
  fs::path outside = wd.dir / "outside";
  LINKED_T() {
    fs::create_directories(work);
    fs::create_directories(outside / "folder");
    for (const char* name : {"00000001.Z7.TXT", "OUTPUT.TXT", "COUNTER.TXT", "COUNTER.TXT.tmp", "RUN_STATE.TXT",
                             ".lock", "00000001_B1.Z7.TXT", "00000001_B1.Z7.TXT.part", "00000001_OLD.Z7.TXT"}) {
      WRITE_FILE(outside / name, std::string("not the run's: ") + name + "\n");
      WRITE_FILE(outside / "folder" / name, std::string("not the run's either: ") + name + "\n");
    }
    fs::permissions(outside / "RUN_STATE.TXT", fs::perms::owner_read | fs::perms::owner_write);
  }
};

}  // namespace

// An OUTPUT that is a symbolic link is refused with one line before anything
// is written or deleted: neither the folder it points to (whose files have the
// names of results and of an earlier run's per-sample files) nor a file it
// points to is touched, and a link to nothing makes nothing.
TEST(MalformedInput, AnOutputThatIsASymbolicLinkIsRefusedAndWhatItNamesIsUntouched) {
  const std::string refused = " [ERROR] OUTPUT: cannot be made the directory of the results (a symbolic link; the "
                              "results go only into a directory of the working directory itself: remove the link or "
                              "make OUTPUT a directory)";
  for (const char* target : {"folder", "OUTPUT.TXT", "nothing-there"}) {
    SCOPED_TRACE(target);
    LINKED_T d;
    fs::create_symlink(d.outside / target, d.work / "OUTPUT");
    const auto before = TREE(d.outside);
    for (const std::string& config : {kOneCrystStep + kOlivineOnly, kThermRoute + kOlivineOnly}) {
      const CONSOLE_T out = RUN_IN(d.work, INPUTS({{"__INPUT", config}}));
      EXPECT_EQ(out.status, 1);
      EXPECT_EQ(out.lines, std::vector<std::string>{refused});
      EXPECT_EQ(TREE(d.outside), before);
    }
    EXPECT_EQ(fs::read_symlink(d.work / "OUTPUT"), d.outside / target) << "the link is left as it is";
  }
}

// A result file is never written, renamed onto or deleted through a symbolic
// link planted in OUTPUT/: a link in place of a file the run writes ends it
// naming the file; one in place of the progress file or of a finished
// per-sample file is itself replaced; one that an earlier run listed as its
// per-sample file is removed as a link; one no run listed is left. Whatever
// the link names, a file or a folder, stays as it was.
TEST(MalformedInput, ResultFilesAreNotWrittenThroughSymbolicLinks) {
  enum class AFTER { kRefused, kReplaced, kRemoved, kLeft };
  struct LINK_CASE {
    const char* name;
    const char* target;  // in the outside directory
    AFTER after;
  };
  const std::string kLoop = "Too many levels of symbolic links";
  const std::string kListed = "state\tfinished\nfile\tOUTPUT/00000001_OLD.Z7.TXT\n";
  for (const LINK_CASE c : {LINK_CASE{"00000001.Z7.TXT", "00000001.Z7.TXT", AFTER::kRefused},
                            LINK_CASE{"OUTPUT.TXT", "OUTPUT.TXT", AFTER::kRefused},
                            LINK_CASE{"RUN_STATE.TXT", "RUN_STATE.TXT", AFTER::kRefused},
                            LINK_CASE{".lock", ".lock", AFTER::kRefused},
                            LINK_CASE{"COUNTER.TXT.tmp", "COUNTER.TXT.tmp", AFTER::kRefused},
                            LINK_CASE{"00000001_B1.Z7.TXT.part", "00000001_B1.Z7.TXT.part", AFTER::kRefused},
                            LINK_CASE{"COUNTER.TXT", "COUNTER.TXT", AFTER::kReplaced},
                            LINK_CASE{"00000001_B1.Z7.TXT", "00000001_B1.Z7.TXT", AFTER::kReplaced},
                            LINK_CASE{"00000001_OLD.Z7.TXT", "00000001_OLD.Z7.TXT", AFTER::kRemoved},
                            LINK_CASE{"00000001_OLD.Z7.TXT", "folder", AFTER::kRemoved},
                            LINK_CASE{"00000001_OLD.Z7.TXT", "00000001_OLD.Z7.TXT", AFTER::kLeft},
                            LINK_CASE{"00000001_OLD.Z7.TXT", "folder", AFTER::kLeft}}) {
    SCOPED_TRACE(std::string(c.name) + " -> " + c.target);
    LINKED_T d;
    fs::create_directories(d.work / "OUTPUT");
    fs::create_symlink(d.outside / c.target, d.work / "OUTPUT" / c.name);
    if (c.after == AFTER::kRemoved) WRITE_FILE(d.work / "OUTPUT" / "RUN_STATE.TXT", kListed);
    const auto before = TREE(d.outside);
    const CONSOLE_T out = RUN_IN(d.work, INPUTS({{"__INPUT", kOneCrystStep + kOlivineOnly}}));
    EXPECT_EQ(TREE(d.outside), before);
    const fs::path in_output = d.work / "OUTPUT" / c.name;
    if (c.after == AFTER::kRefused) {
      EXPECT_EQ(out.status, 1);
      const std::string file = std::string(c.name) == ".lock" ? "OUTPUT/.lock: cannot open the lock file of the results: "
                               : std::string(c.name) == "COUNTER.TXT.tmp"
                                   ? "OUTPUT/COUNTER.TXT: cannot open the progress file for writing: "
                                   : "OUTPUT/" + std::string(c.name) + ": cannot open the file for writing: ";
      EXPECT_EQ(out.LAST(), " [ERROR] " + file + kLoop);
      EXPECT_TRUE(fs::is_symlink(in_output)) << "the link is left for the user";
      continue;
    }
    EXPECT_TRUE(out.FINISHED()) << out.LAST();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.work / "OUTPUT" / "00000001_B1.Z7.TXT")));
    if (c.after == AFTER::kReplaced) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(in_output)));
    }
    if (c.after == AFTER::kRemoved) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(in_output)));
    }
    if (c.after == AFTER::kLeft) {
      EXPECT_TRUE(fs::is_symlink(in_output));
    }
  }
}

// A run removes the per-sample files the earlier run's state lists ("file"
// lines while it ran or after it ended early, the files of its "sample"
// lines when it finished), and nothing else: not a file of a per-sample name
// that no run listed, nor a listed name that is no per-sample file of OUTPUT/
// or leads out of it.
TEST(MalformedInput, ARunRemovesExactlyThePerSampleFilesTheEarlierRunListed) {
  TempWorkDir wd;
  fs::create_directories(wd.dir / "OUTPUT" / "sub");
  const std::vector<std::string> listed = {"00000001_A.Z7.TXT.part", "00000001_A.Z7.TXT", "00000001_S.Z7.TXT"};
  const std::vector<std::string> kept = {"00000001_NOT-LISTED.Z7.TXT", "00000001_NOT-LISTED.Z7.TXT.part", "notes.txt",
                                         "sub/00000001_DEEP.Z7.TXT"};
  for (const std::string& name : listed) WRITE_FILE(wd.dir / "OUTPUT" / name, "an earlier run's\n");
  for (const std::string& name : kept) WRITE_FILE(wd.dir / "OUTPUT" / name, "the user's\n");
  WRITE_FILE(wd.dir / "00000001_UP.Z7.TXT", "beside OUTPUT\n");
  WRITE_FILE(wd.dir / "OUTPUT" / "RUN_STATE.TXT",
             "state\tended early\nprocess\t1\nstarted\t-\n"
             "file\tOUTPUT/00000001_A.Z7.TXT.part\nfile\tOUTPUT/00000001_A.Z7.TXT\n"
             "sample\t1\tOUTPUT/00000001_S.Z7.TXT\tOUTPUT/00000001_S.Z7.TXT\n"
             "sample\t2\tOUTPUT/00000001_T.Z7.TXT\t-\n"
             "file\tOUTPUT/notes.txt\nfile\tOUTPUT/sub/00000001_DEEP.Z7.TXT\nfile\tOUTPUT/../00000001_UP.Z7.TXT\n"
             "file\t00000001_UP.Z7.TXT\nfile\tOUTPUT/sub\n");
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", kOneCrystStep + kOlivineOnly}}));
  EXPECT_TRUE(out.FINISHED()) << out.LAST();
  for (const std::string& name : listed) EXPECT_FALSE(fs::exists(wd.dir / "OUTPUT" / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(READ_FILE(wd.dir / "OUTPUT" / name), "the user's\n") << name;
  EXPECT_EQ(READ_FILE(wd.dir / "00000001_UP.Z7.TXT"), "beside OUTPUT\n");
  // this run's state lists the file it made, so that the next run removes it
  const std::string state = READ_FILE(wd.dir / "OUTPUT" / "RUN_STATE.TXT");
  EXPECT_NE(state.find("\nsample\t1\tOUTPUT/00000001_B1.Z7.TXT\tOUTPUT/00000001_B1.Z7.TXT\n"), std::string::npos)
      << state;
  WRITE_FILE(wd.dir / "__COMPOS", TABLE(kTitles, {"B2\t" + kBasalt}));
  EXPECT_TRUE(RUN(wd.dir).FINISHED());
  EXPECT_FALSE(fs::exists(wd.dir / "OUTPUT" / "00000001_B1.Z7.TXT"));
  EXPECT_TRUE(fs::exists(wd.dir / "OUTPUT" / "00000001_B2.Z7.TXT"));
}

// An OUTPUT directory of another user is refused before anything in it is
// written or deleted (only root can make one here).
TEST(MalformedInput, AnOutputOfAnotherUserIsRefusedAndUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "a directory of another user can only be made by root";
  constexpr uid_t kOtherUser = 4242;
  TempWorkDir wd;
  fs::create_directories(wd.dir / "OUTPUT");
  WRITE_FILE(wd.dir / "OUTPUT" / "00000001_OLD.Z7.TXT", "an earlier run's\n");
  WRITE_FILE(wd.dir / "OUTPUT" / "OUTPUT.TXT", "its summary\n");
  ASSERT_EQ(::chown((wd.dir / "OUTPUT").c_str(), kOtherUser, kOtherUser), 0);
  const auto before = TREE(wd.dir / "OUTPUT");
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", kOneCrystStep + kOlivineOnly}}));
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.lines, std::vector<std::string>{" [ERROR] OUTPUT: cannot be made the directory of the results (owned "
                                                "by another user (uid 4242); the results go only into a directory of "
                                                "your own)"});
  EXPECT_EQ(TREE(wd.dir / "OUTPUT"), before);
}

// Markers left behind as something else than a file (a directory with
// content, a named pipe, a link) once stopped every later run at its start or
// blocked it in open() for good: now the run computes every sample and says
// once of each what it ignored.
TEST(MalformedInput, MarkersThatAreNoFilesNeitherStopNorBlockARun) {
  TempWorkDir wd;
  fs::create_directories(wd.dir / "__STOP" / "kept");
  ASSERT_EQ(::mkfifo((wd.dir / "__NEXT").c_str(), 0600), 0);
  WRITE_FILE(wd.dir / "pause-target", "kept\n");
  fs::create_symlink(wd.dir / "pause-target", wd.dir / "__PAUSE");
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", kOneCrystStep + kOlivineOnly},
                                               {"__COMPOS", TABLE(kTitles, {"B1\t" + kBasalt, "B2\t" + kBasalt})}}));
  EXPECT_TRUE(out.FINISHED()) << out.LAST();
  EXPECT_TRUE(out.HAS("   [B2]"));
  EXPECT_TRUE(fs::exists(wd.dir / "OUTPUT" / "00000001_B2.Z7.TXT"));
  const std::string advice = ", not a marker file: it is ignored (a marker is a regular file; remove this one)";
  for (const std::string& warning : {"[WARNING] __STOP is a directory" + advice,
                                     "[WARNING] __NEXT is a named pipe" + advice,
                                     "[WARNING] __PAUSE is a symbolic link" + advice})
    EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), warning), 1) << warning;
  EXPECT_TRUE(fs::is_directory(wd.dir / "__STOP" / "kept"));
  EXPECT_TRUE(fs::is_fifo(wd.dir / "__NEXT"));
  EXPECT_EQ(READ_FILE(wd.dir / "pause-target"), "kept\n");
}

// A row that cannot be computed costs only itself: it is named by line and
// sample with the reason, each error line of the sample is printed once, the
// row after it is computed as if the bad one had not been there, and the run
// ends with status 1.
TEST(MalformedInput, RowsThatCannotBeComputedAreSkippedAndTheRunGoesOn) {
  struct SKIP_CASE {
    const char* what;
    std::string column;     // a column after the oxides ("" for none)
    std::string good_cell;  // its cell in the rows around the bad one
    std::string row;        // the bad row, its name "Z"
    std::string line;
  };
  const std::string skipped = "; the sample is skipped, the run goes on and ends with status 1";
  const std::string zeros = "Z\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
  const std::string basalt = "Z\t" + kBasalt;
  const std::string at = "[error] sample \"Z\" (line 3 of __COMPOS): ";
  auto with_sio2 = [](const std::string& cell) { return "Z\t" + cell + kBasalt.substr(kBasalt.find('\t')); };
  const std::vector<SKIP_CASE> cases = {
      {"no liquidus", "", "", zeros, at + "no liquidus: no saturation temperature for Olivine" + skipped},
      {"negative oxide", "", "", "Z\t50.0\t1.5\t15.0\t1.5\t8.5\t0.2\t-5\t11.5\t2.6\t0.2\t0.1\t0",
       at + "negative MgO -5 wt%" + skipped},
      {"below absolute zero", "T(C)", "1200", basalt + "\t-300",
       at + "T(C) -300 is outside -273.15 (absolute zero) to 2500 degC" + skipped},
      {"hotter than 2500 degC", "T(C)", "1200", basalt + "\t1e6",
       at + "T(C) 1e+06 is outside -273.15 (absolute zero) to 2500 degC" + skipped},
      {"negative pressure", "P(kb)", "1", basalt + "\t-1", at + "P -1 kbar is outside 0 to 100 kbar" + skipped},
      {"pressure above 100 kbar", "P(kb)", "1", basalt + "\t150", at + "P 150 kbar is outside 0 to 100 kbar" + skipped},
      // an oxide or stop cell that is not a number as a person writes one:
      // never read as its first part, nor as a Fortran exponent (7-8 is no 7e-8)
      {"letter O for a zero", "", "", with_sio2("5O.0"), at + "column \"SiO2\": cannot read \"5O.0\" as a number" + skipped},
      {"decimal comma", "", "", with_sio2("47,96"),
       at + "column \"SiO2\": cannot read \"47,96\" as a number (decimal comma?)" + skipped},
      {"blank inside a number", "", "", with_sio2("5 0"), at + "column \"SiO2\": cannot read \"5 0\" as a number" + skipped},
      {"cell of blanks", "", "", with_sio2("  "), at + "column \"SiO2\": cannot read \"  \" as a number" + skipped},
      {"range", "", "", with_sio2("49-51"), at + "column \"SiO2\": cannot read \"49-51\" as a number" + skipped},
      {"range with a plus", "", "", with_sio2("50+1"), at + "column \"SiO2\": cannot read \"50+1\" as a number" + skipped},
      {"date", "", "", with_sio2("2024-01-05"), at + "column \"SiO2\": cannot read \"2024-01-05\" as a number" + skipped},
      {"date with slashes", "", "", with_sio2("05/01/2024"),
       at + "column \"SiO2\": cannot read \"05/01/2024\" as a number" + skipped},
      {"unit suffix", "", "", with_sio2("50wt%"), at + "column \"SiO2\": cannot read \"50wt%\" as a number" + skipped},
      {"infinity", "", "", with_sio2("inf"), at + "column \"SiO2\": cannot read \"inf\" as a number" + skipped},
      {"not a number", "", "", with_sio2("nan"), at + "column \"SiO2\": cannot read \"nan\" as a number" + skipped},
      {"beyond a real", "", "", with_sio2("1e999"), at + "column \"SiO2\": cannot read \"1e999\" as a number" + skipped},
      {"Fortran exponent", "", "", with_sio2("5.0D1"), at + "column \"SiO2\": cannot read \"5.0D1\" as a number" + skipped},
      {"range in a later column", "", "", "Z\t50.0\t1.5\t15.0\t1.5\t8.5\t0.2\t7-8\t11.5\t2.6\t0.2\t0.1\t0",
       at + "column \"MgO\": cannot read \"7-8\" as a number" + skipped},
      {"empty stop cell", "STOP=Ol.Fo", "80", basalt + "\t\t",
       at + "column \"STOP=Ol.Fo\": cannot read \"\" as a number" + skipped},
      {"stop cell that is a range", "STOP=Ol.Fo", "80", basalt + "\t80-85",
       at + "column \"STOP=Ol.Fo\": cannot read \"80-85\" as a number" + skipped},
  };
  for (const SKIP_CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string titles = c.column.empty() ? kTitles : kTitles + "\t" + c.column;
    const std::string good = c.column.empty() ? "" : "\t" + c.good_cell;
    TempWorkDir clean, wd;
    ASSERT_TRUE(RUN_IN(clean.dir, INPUTS({{"__COMPOS", TABLE(titles, {"B1\t" + kBasalt + good, "B3\t" + kBasalt + good})}}))
                    .FINISHED());
    const CONSOLE_T out =
        RUN_IN(wd.dir, INPUTS({{"__COMPOS", TABLE(titles, {"B1\t" + kBasalt + good, c.row, "B3\t" + kBasalt + good})}}));
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(out.HAS(c.line)) << out.LAST();
    EXPECT_EQ(out.LAST().rfind(kTimeLine, 0), 0u) << "the run ends as usual, with its time line";
    std::vector<std::string> errors;
    for (const std::string& l : out.lines)
      if (l.rfind("[ERROR]", 0) == 0) errors.push_back(l);
    for (const std::string& e : errors)
      EXPECT_NE(e.find(" [sample \"Z\", line 3 of __COMPOS]"), std::string::npos) << "names the sample: " << e;
    std::vector<std::string> unique = errors;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    EXPECT_EQ(errors.size(), unique.size()) << "an error line printed twice for one sample";
    EXPECT_EQ(READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT"), READ_FILE(clean.dir / "OUTPUT" / "00000001.Z7.TXT"))
        << "B1 and B3 as without the bad row";
  }
}

// An analysis whose oxides other than H2O do not sum to 90-105 wt% (ppm for
// wt%, a missing oxide, a total read as an oxide) is computed as normalised,
// with one note giving the sum; water is not counted.
TEST(MalformedInput, AnalysesSummingFarFrom100AreComputedWithOneNoteOfTheSum) {
  struct SUM_CASE {
    const char* what;
    std::string cells;  // after the name, as kBasalt (which sums to 99.1 wt%)
    std::string sum;    // the sum in the note ("" for no note)
  };
  auto with_sio2 = [](const std::string& sio2) { return sio2 + kBasalt.substr(kBasalt.find('\t')); };
  const std::vector<SUM_CASE> cases = {
      {"three times an analysis", "150\t4.5\t45\t4.5\t25.5\t0.6\t24\t34.5\t7.8\t0.6\t0.3\t0", "297.3"},
      {"a tenth of an analysis", "5\t0.15\t1.5\t0.15\t0.85\t0.02\t0.8\t1.15\t0.26\t0.02\t0.01\t0", "9.91"},
      {"just below 90", with_sio2("40.8"), "89.9"},
      {"just above 90", with_sio2("41"), ""},
      {"just below 105", with_sio2("55.8"), ""},
      {"just above 105", with_sio2("56"), "105.1"},
      {"water is not counted", kBasalt.substr(0, kBasalt.rfind('\t')) + "\t20", ""},
  };
  for (const SUM_CASE& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", TABLE(kTitles, {"B1\t" + kBasalt, "Z\t" + c.cells})}}));
    EXPECT_TRUE(out.FINISHED()) << "a note, not an error: " << out.LAST();
    EXPECT_TRUE(out.HAS("   [Z]"));
    std::vector<std::string> notes;
    for (const std::string& l : out.lines)
      if (l.find("sum to") != std::string::npos) notes.push_back(l);
    const std::vector<std::string> expected =
        c.sum.empty() ? std::vector<std::string>{}
                      : std::vector<std::string>{"[WARNING] sample \"Z\" (line 3 of __COMPOS): its oxides other than H2O sum to " +
                                                 c.sum + " wt%, outside 90 to 105 wt%; it is computed as normalised to 100 wt%"};
    EXPECT_EQ(notes, expected);
  }
  // normalised: a multiple of an analysis saturates where the analysis does
  TempWorkDir wd;
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", TABLE(kTitles, {"B1\t" + kBasalt, "Z\t" + cases[0].cells})}}));
  auto t_line = [&](const std::string& name) {
    for (const std::string& l : out.lines)
      if (l.rfind("[" + name + "] T =", 0) == 0) return l.substr(name.size() + 2);
    return std::string("(none)");
  };
  EXPECT_EQ(t_line("Z"), t_line("B1"));
}

// Pressures beyond the thermometers' experiments are computed; the console
// says so once, at the first such sample.
TEST(MalformedInput, PressuresAboveTheCalibrationAreComputedWithOneNote) {
  TempWorkDir wd;
  const std::string titles = kTitles + "\tP(kb)";
  const CONSOLE_T out = RUN_IN(
      wd.dir, INPUTS({{"__COMPOS", TABLE(titles, {"B1\t" + kBasalt + "\t5", "B2\t" + kBasalt + "\t12", "B3\t" + kBasalt + "\t15"})}}));
  EXPECT_TRUE(out.FINISHED()) << out.LAST();
  std::vector<std::string> warnings;
  for (const std::string& l : out.lines)
    if (l.rfind("[WARNING]", 0) == 0) warnings.push_back(l);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "[WARNING] sample \"B2\" (line 3 of __COMPOS): P 12 kbar is above 10 kbar, the highest pressure "
                          "of the experiments behind the thermometers; it is computed, and so are later samples above "
                          "it without this line"});
  EXPECT_TRUE(out.HAS("   [B3]"));
}

// A sample whose step cannot be computed ends with its message, the sample and
// the step appended, and the run with status 1; so does one that ends before
// its first result row, whatever the ending (here too cold at its start).
TEST(MalformedInput, SampleEndingsThatAreFailuresEndTheRunWithStatus1) {
  TempWorkDir no_melt, cold;
  const std::string titles = kTitles + "\tT(C)";
  const CONSOLE_T failed = RUN_IN(
      no_melt.dir, INPUTS({{"__INPUT", kOneCrystStep + kOlivineOnly},
                           {"__COMPOS", TABLE(titles, {"Z\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t1200", "B2\t" + kBasalt + "\t1200"})}}));
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(failed.HAS(" [error] Can't extract phases. Stop calculation for current sample. [sample Z; step from "
                         "0.00 mol.% crystallized]"))
      << failed.LAST();
  EXPECT_TRUE(failed.HAS("   [B2]")) << "the run goes on";
  const std::string cold_melt = "60.0\t10.0\t15.0\t0\t1e-7\t0\t1e-7\t1e-7\t1e-7\t3.0\t0\t6.0";
  const CONSOLE_T too_cold =
      RUN_IN(cold.dir, INPUTS({{"__INPUT", kOneCrystStep + kOlivineOnly}, {"__COMPOS", TABLE(kTitles, {"C\t" + cold_melt})}}));
  EXPECT_TRUE(too_cold.HAS(" [error] Temperature too low. Stop calculation for current sample. [sample C; step from "
                           "0.00 mol.% crystallized]"))
      << too_cold.LAST();
  EXPECT_EQ(too_cold.status, 1) << "no row for the sample";
  EXPECT_TRUE(too_cold.HAS("[error] sample \"C\" (line 2 of __COMPOS): no result row: it ended before its first row "
                           "(the line above says why); the run goes on and ends with status 1"));
}

// Every row of the table gives a result row or a line saying why not, and the
// run ends with status 1 when one gives none: on the temperature-only route a
// row given a temperature below 500 degC is named between the rows computed
// before and after it (it was dropped with status 0).
TEST(MalformedInput, EveryRowGivesAResultRowOrALineSayingWhyNot) {
  TempWorkDir wd;
  const std::string titles = kTitles + "\tT(C)";
  const CONSOLE_T out = RUN_IN(
      wd.dir, INPUTS({{"__COMPOS", TABLE(titles, {"A\t" + kBasalt + "\t1200", "LOW\t" + kBasalt + "\t400",
                                                  "C\t" + kBasalt + "\t1250"})}}));
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.HAS(" [error] Temperature too low. Stop calculation for current sample. [sample LOW]"));
  EXPECT_TRUE(out.HAS("[error] sample \"LOW\" (line 3 of __COMPOS): no result row: it ended before its first row "
                      "(the line above says why); the run goes on and ends with status 1"));
  EXPECT_TRUE(out.HAS("[C] T =   1250.0")) << "the rows after it are computed";
  const std::vector<std::string> rows = SPLIT_LINES(READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT"));
  ASSERT_EQ(rows.size(), 3u) << "titles, A and C";
  EXPECT_EQ(TRIM_CELL(SPLIT_TABS(rows[1]).at(1)), "A");
  EXPECT_EQ(TRIM_CELL(SPLIT_TABS(rows[2]).at(1)), "C");
  EXPECT_EQ(out.LAST().rfind(kTimeLine, 0), 0u) << "the run goes through its table";

  // A line of one character is no row: said, and the rows after it computed.
  TempWorkDir short_line;
  const CONSOLE_T one_char =
      RUN_IN(short_line.dir, INPUTS({{"__COMPOS", TABLE(kTitles, {"A\t" + kBasalt, "x ", "C\t" + kBasalt})}}));
  EXPECT_EQ(one_char.status, 1);
  EXPECT_TRUE(one_char.HAS("[WARNING] __COMPOS, line 3: \"x\" is read as an empty line, not as a row (a row has at "
                           "least 2 characters); the run ends with status 1"));
  EXPECT_TRUE(one_char.HAS("   [C]"));
  EXPECT_EQ(std::count_if(one_char.lines.begin(), one_char.lines.end(),
                          [](const std::string& l) { return l.rfind("[WARNING]", 0) == 0; }),
            1);

  // A log fO2 of exactly 0 (the buffer CONST without a shift) skips its sample alone.
  TempWorkDir zero;
  const CONSOLE_T zero_fo2 = RUN_IN(
      zero.dir, INPUTS({{"__COMPOS", TABLE(kTitles + "\tlogfO2", {"A\t" + kBasalt + "\tQFM", "Z\t" + kBasalt + "\tCONST",
                                                                  "C\t" + kBasalt + "\tCONST-8"})}}));
  EXPECT_EQ(zero_fo2.status, 1);
  EXPECT_TRUE(zero_fo2.HAS(" [error] Can't use zero logfO2 value. Stop calculation!"));
  EXPECT_TRUE(zero_fo2.HAS("[error] sample \"Z\" (line 3 of __COMPOS): log fO2 of exactly 0 (the buffer CONST without "
                           "a shift); the sample is skipped, the run goes on and ends with status 1"));
  EXPECT_TRUE(zero_fo2.HAS("   [A]") && zero_fo2.HAS("   [C]")) << "the others are computed";
  EXPECT_EQ(zero_fo2.LAST().rfind(kTimeLine, 0), 0u);
}

// A melt with several wt% S cannot be brought back to sulfide saturation by a
// FeS-NiS liquid (its iron runs out first): said by sample, instead of a path
// with no sulfide and bare temperatures on the console.
TEST(MalformedInput, SulfurFarAboveSaturationIsReportedBySample) {
  const std::string titles = kTitles + "\tS\tNiO";
  for (const char* sulfur : {"5", "8"}) {
    SCOPED_TRACE(sulfur);
    TempWorkDir wd;
    const CONSOLE_T out = RUN_IN(
        wd.dir, INPUTS({{"__INPUT", kOneCrystStep + kOlivineOnly},
                        {"__COMPOS", TABLE(titles, {"S\t" + kBasalt + "\t" + sulfur + "\t0.02", "B2\t" + kBasalt + "\t0.1\t0.02"})}}));
    EXPECT_EQ(out.status, 1);
    const auto reason = std::find_if(out.lines.begin(), out.lines.end(), [](const std::string& l) {
      return l.rfind("[ERROR] Calculation error: sulfur solubility: the melt holds ", 0) == 0;
    });
    ASSERT_NE(reason, out.lines.end());
    EXPECT_NE(reason->find("no FeS-NiS liquid leaves it saturated (its FeO and NiO run out first) [sample \"S\", line 2 "
                           "of __COMPOS]"),
              std::string::npos)
        << *reason;
    EXPECT_TRUE(out.HAS(" [error] Can't calculate phases solubility. Stop calculation for current sample. [sample S; "
                        "step from 0.00 mol.% crystallized]"));
    for (const std::string& l : out.lines)
      EXPECT_FALSE(std::regex_match(l, std::regex(R"( *[0-9.]+)"))) << "a bare temperature: " << l;
    EXPECT_TRUE(out.HAS("   [B2]")) << "the next sample is computed";
  }
  // So much sulfur that the melt's liquidus falls below the sulfide model's
  // 1000 degC: the run says once that its sulfur is not followed there.
  TempWorkDir cold;
  const CONSOLE_T out = RUN_IN(
      cold.dir, INPUTS({{"__INPUT", kOneCrystStep + kOlivineOnly},
                        {"__COMPOS", TABLE(titles, {"S\t" + kBasalt + "\t60\t0.02", "S2\t" + kBasalt + "\t60\t0.02"})}}));
  EXPECT_TRUE(out.FINISHED()) << out.LAST();
  EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(),
                       "[WARNING] below 1000 degC the sulfide model is not applied: from here on the melt's sulfur is "
                       "carried without sulfide saturation (said once per run) [sample \"S\", line 2 of __COMPOS]"),
            1);
}

// Two empty lines end the table; rows after them are counted on the console
// and the run ends with status 1 (a single empty line is skipped).
TEST(MalformedInput, RowsAfterTwoEmptyLinesAreCountedAndTheRunFails) {
  TempWorkDir wd;
  const std::string table = kTitles + "\nB1\t" + kBasalt + "\n\nB2\t" + kBasalt + "\n\n \nB3\t" + kBasalt + "\nB4\t" + kBasalt + "\n";
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", table}}));
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.HAS("   [B2]")) << "one empty line does not end the table";
  EXPECT_FALSE(out.HAS("   [B3]"));
  EXPECT_TRUE(out.HAS("[WARNING] 2 rows of __COMPOS after the two empty lines at its line 6 were not computed: two "
                      "empty lines end the table"))
      << out.LAST();
  EXPECT_EQ(out.LAST().rfind(kTimeLine, 0), 0u);
}

// A table longer than a run's own limit (9999 samples without NCOMPOS) is not
// cut without a word: the console says how many rows were left, and the run
// ends with status 1. A limit the configuration sets is the user's choice.
TEST(MalformedInput, RowsBeyondTheSampleLimitAreCountedAndTheRunFails) {
  constexpr int kDefaultLimit = 9999;
  std::vector<std::string> rows;
  for (int k = 1; k <= kDefaultLimit + 2; ++k) rows.push_back("S" + std::to_string(k) + "\t" + kBasalt);
  TempWorkDir wd;
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__COMPOS", TABLE(kTitles, rows)}}));
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.HAS("[WARNING] 2 rows of __COMPOS after its first 9999 samples were not computed: one run "
                      "computes at most 9999 (NCOMPOS not given); split the table and run the parts one by one, or in "
                      "parallel (scripts/torvelix-batch)"));
  EXPECT_EQ(SPLIT_LINES(READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT")).size(), 1u + kDefaultLimit);
  TempWorkDir chosen;
  const CONSOLE_T three = RUN_IN(chosen.dir, INPUTS({{"__INPUT", CONFIG_LINE("NCOMPOS\t3")}, {"__COMPOS", TABLE(kTitles, rows)}}));
  EXPECT_TRUE(three.FINISHED()) << "NCOMPOS 3 computes three rows, as asked";
  EXPECT_TRUE(three.HAS("[NOTE] NCOMPOS 3: 9998 more rows of __COMPOS were not computed"));
  // NCOMPOS 0 computes 10 000: the number past 9 999 is written whole, wider
  // than the column's four characters (as a merged batch writes it), never ****
  TempWorkDir all;
  RUN_IN(all.dir, INPUTS({{"__INPUT", CONFIG_LINE("NCOMPOS\t0")}, {"__COMPOS", TABLE(kTitles, rows)}}));
  const std::vector<std::string> table = SPLIT_LINES(READ_FILE(all.dir / "OUTPUT" / "00000001.Z7.TXT"));
  ASSERT_EQ(table.size(), 1u + kDefaultLimit + 1);
  EXPECT_EQ(table[kDefaultLimit].substr(0, 5), "9999\t");
  EXPECT_EQ(table[kDefaultLimit + 1].substr(0, 6), "10000\t");
  EXPECT_NE(table[kDefaultLimit + 1].find(" S10000\t"), std::string::npos) << "its own row";
}

// Samples whose names repeat, agree in the first 64 bytes that a name keeps,
// or map to the same file name never share a per-sample file: the first keeps
// its name, later ones get "_2", "_3", ..., each said on the console. A name
// cut inside a UTF-8 character loses that character's part.
TEST(MalformedInput, PerSampleFilesNeverOverwriteEachOther) {
  const std::string long_name(64, 'x');
  const std::string e_acute = "\xC3\xA9";
  const std::vector<std::string> names = {"a/b", "a\\b", "same", "same", long_name + "1", long_name + "2",
                                          std::string(63, 'y') + e_acute};
  std::vector<std::string> rows;
  for (const std::string& n : names) rows.push_back(n + "\t" + kBasalt);
  TempWorkDir wd;
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", kOneCrystStep}, {"__COMPOS", TABLE(kTitles, rows)}}));
  ASSERT_TRUE(out.FINISHED()) << out.LAST();
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(wd.dir / "OUTPUT"))
    if (e.path().filename().string().rfind("00000001_", 0) == 0) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  const std::vector<std::string> expected = {
      "00000001_" + long_name + ".Z7.TXT",   "00000001_" + long_name + "_2.Z7.TXT", "00000001_a_b.Z7.TXT",
      "00000001_a_b_2.Z7.TXT",               "00000001_same.Z7.TXT",               "00000001_same_2.Z7.TXT",
      "00000001_" + std::string(63, 'y') + ".Z7.TXT"};
  std::vector<std::string> sorted_expected = expected;
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(files, sorted_expected);
  const auto warnings = std::count_if(out.lines.begin(), out.lines.end(),
                                      [](const std::string& l) { return l.rfind("[WARNING] sample \"", 0) == 0; });
  EXPECT_EQ(warnings, 3);
  for (const std::string& f : files)
    EXPECT_EQ(SPLIT_LINES(READ_FILE(wd.dir / "OUTPUT" / f)).size(), 3u) << f << ": a title line and one sample's two rows";
}

// Two runs in one working directory would splice their rows into the same
// tables: while one holds OUTPUT/, a second ends at once, and its files are
// not touched.
TEST(MalformedInput, ASecondRunInTheSameDirectoryEndsAtOnce) {
  TempWorkDir wd;
  ASSERT_TRUE(RUN_IN(wd.dir, INPUTS()).FINISHED());
  const std::string table = READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT");
  const int fd = ::open((wd.dir / "OUTPUT" / ".lock").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the finished run keeps no lock";
  const CONSOLE_T second = RUN(wd.dir);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.LAST(), " [ERROR] OUTPUT/ is in use by another run in this working directory (OUTPUT/.lock is "
                           "locked); wait for it to end, or run in another directory");
  EXPECT_EQ(READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT"), table);
  ::close(fd);
  EXPECT_TRUE(RUN(wd.dir).FINISHED());
}

// A full disk (here a file-size limit, which makes writes fail as a full
// disk does) ends the run with the file's name and the system's reason and
// status 1; the rows written before stay whole.
TEST(MalformedInput, AFailedWriteEndsTheRunNamingTheFile) {
  TempWorkDir wd;
  std::vector<std::string> rows;
  for (int k = 1; k <= 40; ++k) rows.push_back("B" + std::to_string(k) + "\t" + kBasalt);
  for (const auto& [name, content] : INPUTS({{"__COMPOS", TABLE(kTitles, rows)}})) WRITE_FILE(wd.dir / name, content);
  constexpr int kLimitBlocks = 64;  // 512-byte blocks: a few rows of the all-rows table
  const std::string cmd = "cd '" + wd.dir.string() + "' && (ulimit -f " + std::to_string(kLimitBlocks) +
                          "; timeout 60 '" TORVELIX_BIN "' </dev/null 2>&1; echo $? >.status) | cat >.console";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(READ_FILE(wd.dir / ".status"), "1\n");
  const std::vector<std::string> lines = SPLIT_LINES(READ_FILE(wd.dir / ".console"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " [error] OUTPUT/00000001.Z7.TXT: cannot write: File too large");
  const std::string table = READ_FILE(wd.dir / "OUTPUT" / "00000001.Z7.TXT");
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back(), '\n') << "a row cut in half";
}

/// A small tmpfs, mounted where the machine lets the tests mount one (root).
struct SMALL_DISK {
  fs::path dir;
  bool mounted = false;
  explicit SMALL_DISK(const fs::path& where) : dir(where) {
    fs::create_directories(dir);
    mounted = std::system(("mount -t tmpfs -o size=64k tmpfs '" + dir.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~SMALL_DISK() {
    if (mounted) static_cast<void>(std::system(("umount '" + dir.string() + "'").c_str()));
  }
};

// A full disk, as a user meets it: the run names the file and the system's
// reason and ends with status 1; the table keeps its whole rows.
TEST(MalformedInput, AFullDiskEndsTheRunNamingTheFile) {
  TempWorkDir wd;
  SMALL_DISK disk(wd.dir / "disk");
  if (!disk.mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  std::vector<std::string> rows;
  for (int k = 1; k <= 200; ++k) rows.push_back("B" + std::to_string(k) + "\t" + kBasalt);
  const CONSOLE_T out = RUN_IN(disk.dir, INPUTS({{"__COMPOS", TABLE(kTitles, rows)}}));
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(std::regex_match(out.LAST(), std::regex(R"( \[(error|ERROR)\] OUTPUT/[^:]+: cannot write[^:]*: No space left on device)")))
      << out.LAST();
  const std::string table = READ_FILE(disk.dir / "OUTPUT" / "00000001.Z7.TXT");
  if (!table.empty()) {
    EXPECT_EQ(table.back(), '\n') << "a row cut in half";
  }
}

TEST(MalformedInput, SampleNamesNeverLeaveTheOutputDirectory) {
  TempWorkDir wd;
  const fs::path work = wd.dir / "work";
  fs::create_directory(work);
  const std::vector<std::string> names = {"../../evil", "/tmp/abs", "..\\..\\bs", "..", ".", "a/../../b"};
  std::vector<std::string> rows;
  for (const std::string& n : names) rows.push_back(n + "\t" + kBasalt);
  const CONSOLE_T out =
      RUN_IN(work, INPUTS({{"__INPUT", kOneCrystStep + "NCOMPOS\t9\n"}, {"__COMPOS", TABLE(kTitles, rows)}}));
  EXPECT_TRUE(out.FINISHED());
  for (const std::string& n : names) EXPECT_TRUE(out.HAS("   [" + n + "]")) << n;
  // Nothing beside the working directory, and in it only the inputs and OUTPUT/.
  std::vector<std::string> beside, inside;
  for (const auto& e : fs::directory_iterator(wd.dir)) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"work"});
  for (const auto& e : fs::directory_iterator(work)) inside.push_back(e.path().filename().string());
  std::sort(inside.begin(), inside.end());
  EXPECT_EQ(inside, (std::vector<std::string>{"OUTPUT", "_THERM_Ol.DAT", "__COMPOS", "__INPUT"}));
  // Every per-sample file is a plain file directly in OUTPUT/.
  int sample_files = 0;
  for (const auto& e : fs::recursive_directory_iterator(work / "OUTPUT")) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    EXPECT_EQ(e.path().parent_path(), work / "OUTPUT");
    sample_files += e.path().filename().string().rfind("00000001_", 0) == 0;
  }
  EXPECT_EQ(sample_files, static_cast<int>(names.size()));
}

// ---- faults found while hardening ------------------------------------------------------

TEST(MalformedInput, SixteenCharacterTableNameEndsTheRunNormally) {
  // The run settings were once defined twice (a placeholder beside the real
  // record), so a table name long enough to live on the heap was freed twice
  // when the program ended.
  TempWorkDir wd;
  const CONSOLE_T out = RUN_IN(wd.dir, INPUTS({{"__INPUT", CONFIG_LINE("FCOMPOS\tCOMPOSITIONS.TXT")},
                                               {"COMPOSITIONS.TXT", TABLE(kTitles, {"B1\t" + kBasalt})}}));
  EXPECT_TRUE(out.FINISHED()) << out.status;
  EXPECT_TRUE(out.HAS("   [B1]"));
}

TEST(MalformedInput, InputsThatAreNoRegularFilesCountAsMissing) {
  // A device never comes to an end of file: a table, configuration or
  // thermometer file that names one once kept the program reading for ever.
  // Directories, devices and pipes are now treated like missing files.
  auto cannot_open = [](const std::string& file) {
    return std::vector<std::string>{
        "[ERR] Cannot open file " + file + " (not a regular file: a directory, a device or a pipe)",
        "[mLIB_DATA_READ_FILE]"};
  };
  {
    TempWorkDir wd;
    for (const auto& [name, content] : INPUTS({{"__INPUT", CONFIG_LINE("FCOMPOS\t/dev/zero")}})) WRITE_FILE(name, content);
    const CONSOLE_T out = RUN(wd.dir);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.lines, cannot_open("/dev/zero"));
  }
  {
    TempWorkDir wd;
    for (const auto& [name, content] : INPUTS({{"__INPUT", CONFIG_LINE("FCOMPOS\tTABLES")}})) WRITE_FILE(name, content);
    fs::create_directory("TABLES");
    const CONSOLE_T out = RUN(wd.dir);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.lines, cannot_open("TABLES"));
  }
  {
    // Configuration and thermometer file linked to a device: the
    // configuration comes from standard input (empty: every default), the
    // olivine has no thermometer and saturates at its fixed low temperature.
    TempWorkDir wd;
    WRITE_FILE("__COMPOS", TABLE(kTitles, {"B1\t" + kBasalt}));
    fs::create_symlink("/dev/zero", "__INPUT");
    fs::create_symlink("/dev/zero", "_THERM_Ol.DAT");
    const CONSOLE_T info = RUN(wd.dir, {"-info"});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.lines.front(), "[PARAMETERS-INPUT]");
    fs::remove("__INPUT");
    WRITE_FILE("__INPUT", kThermRoute + kOlivineOnly);
    const CONSOLE_T run = RUN(wd.dir);
    EXPECT_EQ(run.status, 1) << "at that low temperature the sample gives no row";
    EXPECT_TRUE(run.HAS(" [error] Temperature too low. Stop calculation for current sample. [sample B1]"));
    EXPECT_EQ(run.lines.back().rfind(kTimeLine, 0), 0u);
  }
  {
    TempWorkDir wd;
    FILES f = INPUTS();
    f.erase("__INPUT");
    for (const auto& [name, content] : f) WRITE_FILE(name, content);
    fs::create_directory("__INPUT");
    const CONSOLE_T out = RUN(wd.dir);
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(fs::exists("OUTPUT/00000001_B1.Z7.TXT"));  // the default crystallization route
  }
}

