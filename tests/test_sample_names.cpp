// Sample names with control characters (CR, ESC sequences, NUL, DEL, the rest
// of C0): "_" for each in the result tables, OUTPUT.TXT and the per-sample
// file names, the name as read written with \xNN once per sample on the
// console, every other name and byte (non-ASCII UTF-8) kept as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "modules/_lib_names.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

TEST(SampleNames, EachKindOfCharacter) {
  const std::string nul(1, '\0');
  struct CASE {
    const char* what;
    std::string name, safe, shown;
  };
  const std::vector<CASE> cases = {
      {"plain", "BIR-1 (run 2)", "BIR-1 (run 2)", "BIR-1 (run 2)"},
      {"bare CR", "A\rB", "A_B", "A\\x0dB"},
      {"LF", "A\nB", "A_B", "A\\x0aB"},
      {"escape sequence", "C\x1b[31mD\x1b[0m", "C_[31mD_[0m", "C\\x1b[31mD\\x1b[0m"},
      {"NUL", "E" + nul + "F", "E_F", "E\\x00F"},
      {"DEL", "G\x7fH", "G_H", "G\\x7fH"},
      {"first and last of C0", "\x01K\x1f", "_K_", "\\x01K\\x1f"},
      {"TAB separates cells and is left alone", "T\tU", "T\tU", "T\tU"},
      {"UTF-8 of two and four bytes", "I\xc3\xa9J\xf0\x9f\x8c\x8b", "I\xc3\xa9J\xf0\x9f\x8c\x8b",
       "I\xc3\xa9J\xf0\x9f\x8c\x8b"},
      {"a byte that is no UTF-8, and C1's CSI as UTF-8", "\xff\xc2\x9b", "\xff\xc2\x9b", "\xff\xc2\x9b"},
      {"a backslash stays one", "a\\x41", "a\\x41", "a\\x41"},
      {"blank and tilde border the controls", " ~", " ~", " ~"},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(NAME_SAFE(c.name), c.safe) << c.what;
    EXPECT_EQ(NAME_SHOWN(c.name), c.shown) << c.what;
  }
}

/// Olivine only, so that a basalt saturates near 1200 degC and one step is quick.
const std::string kOlivineDat =
    "Olivine: Mg2SiO4 and Fe2SiO4 in single-cation units\n"
    "#Fo\tMgO*2+SiO2*1\n\t-14.72\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fa\tFeO*2+SiO2*1\n\t-15.59\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "@Sc\t0.25\n";
const std::string kOlivineOnly = "PL\tF\nAG\tF\nPG\tF\nOP\tF\nIL\tF\nMT\tF\n";
const std::string kTitles = "Sample\tSiO2\tTiO2\tAl2O3\tFe2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tH2O\n";
const std::string kBasalt = "\t50.0\t1.5\t15.0\t1.5\t8.5\t0.2\t8.0\t11.5\t2.6\t0.2\t0.1\t0\n";
const std::string kNegativeMgO = "\t50.0\t1.5\t15.0\t1.5\t8.5\t0.2\t-8.0\t11.5\t2.6\t0.2\t0.1\t0\n";
/// The program reads a file with a NUL among its first bytes as no text at all.
constexpr std::size_t kTextSniffBytes = 4096;

struct NAMED_T {
  std::string name, safe, shown;
};

/// Plain rows "P1", "P2", ... until the table is past the bytes the program
/// looks at to tell text, then the rows of `named`, then a skipped row.
std::string TABLE(const std::vector<NAMED_T>& named, const NAMED_T& skipped) {
  std::string t = kTitles;
  for (int i = 1; t.size() <= kTextSniffBytes; ++i) t += "P" + std::to_string(i) + kBasalt;
  for (const NAMED_T& n : named) t += n.name + kBasalt;
  return t + skipped.name + kNegativeMgO;
}

std::vector<std::string> LINES_AT_LF(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(text.substr(start, lf - start));
  return lines;
}

long COUNT(const std::string& text, const std::string& part) {
  long n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

/// A row of a result table with its "#" and "Sample" cells left out.
std::string AFTER_NAME(const std::string& row) {
  const std::size_t second_tab = row.find('\t', row.find('\t') + 1);
  return row.substr(second_tab);
}

/// The rows of a result table whose Sample cell is `name`.
std::vector<std::string> ROWS_OF(const std::vector<std::string>& rows, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& row : rows)
    if (SPLIT_TABS(row).size() > 1 && TRIM_CELL(SPLIT_TABS(row)[1]) == name) out.push_back(row);
  return out;
}

void EXPECT_NO_CONTROL_BYTES(const std::string& text, const std::string& where) {
  static const std::regex kControl("[\\x01-\\x08\\x0b-\\x1f\\x7f]");
  EXPECT_EQ(text.find('\0'), std::string::npos) << where;
  EXPECT_FALSE(std::regex_search(text, kControl)) << where;
}

TEST(SampleNames, ARunWritesSafeNamesAndShowsEachAsReadOnce) {
  const std::string nul(1, '\0');
  const std::vector<NAMED_T> named = {
      {"A\rB", "A_B", "A\\x0dB"},
      {"C\x1b[31mD\x1b[0m", "C_[31mD_[0m", "C\\x1b[31mD\\x1b[0m"},
      {"E" + nul + "F", "E_F", "E\\x00F"},
      {"G\x7fH", "G_H", "G\\x7fH"},
      {"K\x01L\x1f", "K_L_", "K\\x01L\\x1f"},
      {"I\xc3\xa9J", "I\xc3\xa9J", "I\xc3\xa9J"},
  };
  const NAMED_T skipped = {"S\x1b]0;T\x07", "S_]0;T_", "S\\x1b]0;T\\x07"};
  for (const std::string route : {"CRYST", "THERM"}) {
    SCOPED_TRACE(route);
    TempWorkDir wd;
    WRITE_FILE("_THERM_Ol.DAT", kOlivineDat);
    WRITE_FILE("__INPUT", "ROUTE\t" + route + "\nNCOMPOS\t0\nFi_MAX\t0.01\n" + kOlivineOnly);
    const std::string table = TABLE(named, skipped);
    ASSERT_GT(table.find(nul), kTextSniffBytes);
    WRITE_FILE("__COMPOS", table);
    const RUN_RESULT r = RUN_TORVELIX(wd.dir, {});
    EXPECT_EQ(r.status, 1) << r.out;  // the skipped row
    EXPECT_NO_CONTROL_BYTES(r.out, "console");
    EXPECT_NE(r.out.find("[error] sample \"" + skipped.shown + "\" (line"), std::string::npos) << r.out;
    EXPECT_EQ(COUNT(r.out, skipped.shown), 1);

    const std::vector<std::string> rows = LINES_AT_LF(READ_FILE("OUTPUT/00000001.Z7.TXT"));
    const std::vector<std::string> plain = ROWS_OF(rows, "P1");  // the same basalt
    ASSERT_FALSE(plain.empty());
    const std::string summary = READ_FILE("OUTPUT/OUTPUT.TXT");
    EXPECT_NO_CONTROL_BYTES(summary, "OUTPUT.TXT");
    for (const NAMED_T& n : named) {
      SCOPED_TRACE(n.safe);
      // The plain sample's rows but for their number and name; the name
      // right-aligned in its 64 bytes (counted in bytes, UTF-8 or not).
      const std::vector<std::string> mine = ROWS_OF(rows, n.safe);
      ASSERT_EQ(mine.size(), plain.size());
      for (std::size_t k = 0; k < mine.size(); ++k) EXPECT_EQ(AFTER_NAME(mine[k]), AFTER_NAME(plain[k]));
      EXPECT_EQ(SPLIT_TABS(mine[0])[1], std::string(64 - n.safe.size(), ' ') + n.safe);
      EXPECT_EQ(COUNT(r.out, "   [" + n.shown + "]\n"), 1) << r.out;  // the sample's header
      if (n.shown != n.safe) {
        EXPECT_EQ(COUNT(r.out, n.shown), 1);
      }
      const bool cryst = route == std::string("CRYST");
      EXPECT_NE(summary.find(cryst ? " " + n.safe + "\n" : "[" + n.safe + "] T = "), std::string::npos) << summary;
      const fs::path own = "OUTPUT/00000001_" + n.safe + ".Z7.TXT";
      EXPECT_EQ(fs::exists(own), cryst);
      if (cryst) {
        EXPECT_EQ(LINES_AT_LF(READ_FILE(own)).at(1), mine[0]);  // after its title line
      }
    }
    for (const auto& entry : fs::directory_iterator("OUTPUT")) {
      EXPECT_NO_CONTROL_BYTES(entry.path().filename().string(), "a file name of OUTPUT/");
      if (entry.is_regular_file()) {
        EXPECT_NO_CONTROL_BYTES(READ_FILE(entry.path()), entry.path().string());
      }
    }
  }
}

}  // namespace
