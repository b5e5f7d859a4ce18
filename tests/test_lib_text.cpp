// Fortran-style layouts and reading: Fw.d, Iw, Aw, list-directed and fixed-field
// numbers, fixed-length text and line reading with CRLF ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "modules/_lib_text.h"

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(FmtF, FortranFixedPointLayouts) {
  struct Case {
    double v;
    int w, d;
    const char* out;
  };
  const Case cases[] = {
      {1200.0, 8, 2, " 1200.00"},
      {100.0, 5, 2, "*****"},
      {99.994, 5, 2, "99.99"},
      {99.996, 5, 2, "*****"},  // rounds up to 100.00, one character too many
      {0.5, 4, 2, "0.50"},
      {0.5, 3, 2, ".50"},       // leading zero dropped only to fit
      {-0.5, 5, 2, "-0.50"},
      {-0.5, 4, 2, "-.50"},
      {-0.5, 3, 2, "***"},
      {-0.001, 5, 2, "-0.00"},  // a negative value rounding to zero keeps its sign
      {0.001, 5, 2, " 0.00"},
      {2.5, 6, 0, "    3."},    // F6.0 writes the point; ties away from zero
      {-2.5, 6, 0, "   -3."},
      {0.5, 3, 0, " 1."},
      {1.125, 6, 2, "  1.13"},  // exact binary ties round away from zero, as gfortran does
      {-0.125, 6, 2, " -0.13"},
      {1.115, 6, 2, "  1.11"},  // not a tie: the double is just below 1.115
      {1.0e20, 8, 2, "********"},
      {0.055, 25, 16, "       0.0550000000000000"},
      {-26834.7, 25, 16, "  -26834.7000000000007276"},
      {1.0e300, 25, 16, "*************************"},
      {kNaN, 8, 2, "     NaN"},
      {kInf, 8, 2, "Infinity"},
      {kInf, 5, 2, "  Inf"},
      {-kInf, 9, 2, "-Infinity"},
      {-kInf, 8, 2, "    -Inf"},
      {-kInf, 3, 2, "***"},
      {kNaN, 2, 1, "**"},
  };
  for (const Case& c : cases) EXPECT_EQ(FMT_F(c.v, c.w, c.d), c.out) << c.v << " F" << c.w << "." << c.d;
  EXPECT_EQ(FMT_COEF25(-26834.7), FMT_F(-26834.7, 25, 16));
}

// The digits of Fw.d are those C's printf gives for "%#.*f" (the exact binary
// value rounded): checked on values spread over 24 decades and every decimal
// count the result tables use, away from exact decimal ties (which Fw.d
// rounds away from zero).
TEST(FmtF, DigitsAreThoseOfPrintf) {
  unsigned long long state = 0x9E3779B97F4A7C15ull;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int k = 0; k < 200000; ++k) {
    const double mantissa = static_cast<double>(next() % 1000000007ull) / 1000000007.0;
    const int decade = static_cast<int>(next() % 24) - 10;
    const double v = (next() % 2 ? -1.0 : 1.0) * mantissa * std::pow(10.0, decade);
    const int d = static_cast<int>(next() % 9);
    if (std::fabs(v) * std::pow(10.0, d) > 1e12) continue;  // whole numbers of halves: exact ties
    char expected[512];
    std::snprintf(expected, sizeof expected, "%#.*f", d, v);
    ASSERT_EQ(FMT_F(v, 0, d), expected) << "v = " << v << ", d = " << d;
  }
}

TEST(FmtI, RightAlignedOrAsterisks) {
  struct Case {
    long long v;
    int w;
    const char* out;
  };
  const Case cases[] = {{42, 4, "  42"},   {-42, 4, " -42"}, {123, 2, "**"},
                        {-1, 1, "*"},      {0, 1, "0"},      {-9223372036854775807LL - 1, 20, "-9223372036854775808"},
                        {7, 0, "7"}};
  for (const Case& c : cases) EXPECT_EQ(FMT_I(c.v, c.w), c.out) << c.v << " I" << c.w;
}

TEST(FmtA, CutsOrPadsOnTheRight) {
  EXPECT_EQ(FMT_A("Olivine", 4), "Oliv");
  EXPECT_EQ(FMT_A("Ol", 4), "Ol  ");
  const std::string a64 = FMT_A("SiO2", 64);
  EXPECT_EQ(a64.size(), 64u);
  EXPECT_EQ(a64.substr(0, 4), "SiO2");
  EXPECT_EQ(a64.find_first_not_of(' ', 4), std::string::npos);
  EXPECT_EQ(FMT_A("x", 0), "");
}

TEST(FmtParse, DescriptorsAndTheirUse) {
  struct Case {
    const char* text;
    char kind;
    int w, d;
  };
  const Case cases[] = {{"(F8.2)", 'F', 8, 2}, {"(I4)", 'I', 4, 0},  {"(A64)", 'A', 64, 0}, {"f25.16", 'F', 25, 16},
                        {" (i6) ", 'I', 6, 0}, {"(A)", 'A', 0, 0},   {"(F8)", 0, 0, 0},     {"(X4)", 0, 0, 0},
                        {"(F8.2X)", 0, 0, 0},  {"", 0, 0, 0},        {"(I)", 0, 0, 0},      {"(F8.-2)", 0, 0, 0}};
  for (const Case& c : cases) {
    const FORMAT_T f = FMT_PARSE(c.text);
    EXPECT_EQ(f.kind, c.kind) << c.text;
    if (c.kind != 0) {
      EXPECT_EQ(f.w, c.w) << c.text;
      EXPECT_EQ(f.d, c.d) << c.text;
    }
  }
  EXPECT_EQ(FMT_REAL(FMT_PARSE("(F8.2)"), 1200.0), " 1200.00");
  EXPECT_EQ(FMT_REAL(FMT_PARSE("(I4)"), 12.6), "  13");
  EXPECT_EQ(FMT_REAL(FMT_PARSE("(I4)"), kNaN), "****");
  EXPECT_EQ(FMT_REAL(FMT_PARSE("(A8)"), 1.0), "");
  EXPECT_EQ(FMT_INT(FMT_PARSE("(I4)"), 12), "  12");
  EXPECT_EQ(FMT_INT(FMT_PARSE("(F6.1)"), 12), "  12.0");
  EXPECT_EQ(FMT_TEXT(FMT_PARSE("(A6)"), "Pl"), "Pl    ");
  EXPECT_EQ(FMT_TEXT(FMT_PARSE("(F6.1)"), "Pl"), "Pl");
}

TEST(FmtFree, ShortestRoundTrip) {
  for (const double v : {0.1, 1200.0, -26834.7, 2.220446049250313e-16, 1.0 / 3.0, 1e300, -0.0}) {
    const std::string s = FMT_FREE(v);
    double back = 12345.0;
    ASSERT_TRUE(READ_FREE_REAL(s, back)) << s;
    EXPECT_EQ(back, v) << s;
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << s;
  }
  EXPECT_EQ(FMT_FREE(0.1), "0.1");
  EXPECT_EQ(FMT_FREE(kNaN), "NaN");
}

TEST(ReadFreeReal, ListDirectedItems) {
  struct Case {
    const char* text;
    bool ok;
    double v;
  };
  const Case cases[] = {
      {"1.5E-2", true, 0.015},  {" 3", true, 3.0},       {"\t-2.5\t7", true, -2.5}, {"1,2", true, 1.0},
      {"1.0+3", true, 1000.0},  {"1.0-3", true, 0.001},  {"2.5d1", true, 25.0},     {"+.5", true, 0.5},
      {"5.", true, 5.0},        {"7/", true, 7.0},       {"1e-400", true, 0.0},     {"1200.0 C", true, 1200.0},
      {"abc", false, 0},        {"", false, 0},          {"   ", false, 0},          {"QFM+1", false, 0},
      {"NaN", false, 0},        {"Inf", false, 0},       {"1e400", false, 0},       {"1.5E", false, 0},
      {"1.5abc", false, 0},     {".", false, 0},         {"-", false, 0},           {",5", false, 0},
      {"1.2.3", false, 0},      {"O.5", false, 0},
  };
  for (const Case& c : cases) {
    double v = -777.0;
    EXPECT_EQ(READ_FREE_REAL(c.text, v), c.ok) << '"' << c.text << '"';
    if (c.ok) EXPECT_DOUBLE_EQ(v, c.v) << '"' << c.text << '"';
    else EXPECT_EQ(v, -777.0) << "unchanged on failure: \"" << c.text << '"';
  }
}

TEST(ReadFreeInt, SignAndDigitsOnly) {
  struct Case {
    const char* text;
    bool ok;
    long long v;
  };
  const Case cases[] = {{" 42", true, 42},  {"-7,3", true, -7},    {"+5", true, 5},    {"3.5", false, 0},
                        {"", false, 0},     {"x1", false, 0},      {"+-5", false, 0},  {"99999999999999999999", false, 0},
                        {"-", false, 0},    {"-9223372036854775808", true, -9223372036854775807LL - 1}};
  for (const Case& c : cases) {
    long long v = -777;
    EXPECT_EQ(READ_FREE_INT(c.text, v), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(v, c.ok ? c.v : -777) << '"' << c.text << '"';
  }
}

TEST(ReadFieldReal, BlankNullAndImpliedDecimals) {
  struct Case {
    const char* field;
    int d;
    bool implied;
    bool ok;
    double v;
  };
  const Case cases[] = {
      {"12345", 3, true, true, 12.345},
      {"12345", 3, false, true, 12345.0},
      {"1.5", 3, true, true, 1.5},           // a written point wins
      {"      ", 3, true, true, 0.0},        // all blank reads zero
      {"", 16, true, true, 0.0},             // a field beyond the end of the text
      {" 1 2 3 ", 1, true, true, 12.3},      // embedded blanks ignored
      {"1.5E2", 2, true, true, 150.0},
      {"1.5D2", 2, true, true, 150.0},
      {"1.5+2", 2, true, true, 150.0},
      {"15E1", 1, true, true, 15.0},         // 1.5 times 10
      {"-0.01", 16, true, true, -0.01},
      {"1", 16, true, true, 1e-16},          // default width, 16 implied decimals
      {"1200.0\t", 16, true, true, 1200.0},  // a TAB at the end of a value
      {"-", 2, true, true, 0.0},
      {"1\t2", 2, true, false, 0},
      {"abc", 2, true, false, 0},
      {"QFM+1", 2, true, false, 0},
      {"NaN", 2, true, false, 0},
      {"1.5E", 2, true, false, 0},
  };
  for (const Case& c : cases) {
    double v = -777.0;
    EXPECT_EQ(READ_FIELD_REAL(c.field, c.d, c.implied, v), c.ok) << '"' << c.field << '"';
    if (c.ok) {
      EXPECT_NEAR(v, c.v, 1e-12 * std::fabs(c.v) + 1e-30) << '"' << c.field << '"';
    }
  }
}

TEST(ReadFieldIntAndLogical, BlankNullFields) {
  long long i = -1;
  EXPECT_TRUE(READ_FIELD_INT("  1 2", i));
  EXPECT_EQ(i, 12);
  EXPECT_TRUE(READ_FIELD_INT("    ", i));
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(READ_FIELD_INT(" -3 ", i));
  EXPECT_EQ(i, -3);
  EXPECT_FALSE(READ_FIELD_INT("1.0", i));
  EXPECT_FALSE(READ_FIELD_INT("x", i));

  struct Case {
    const char* field;
    bool ok, v;
  };
  const Case cases[] = {{"T", true, true},         {"  .TRUE.", true, true}, {"f", true, false}, {".false.", true, false},
                        {"   ", false, false},     {"", false, false},        {"X", false, false}, {" .", false, false}};
  for (const Case& c : cases) {
    bool v = !c.v;
    EXPECT_EQ(READ_FIELD_LOGICAL(c.field, v), c.ok) << '"' << c.field << '"';
    if (c.ok) {
      EXPECT_EQ(v, c.v) << '"' << c.field << '"';
    }
  }
}

TEST(FixedText, TrimCutAndCompare) {
  EXPECT_EQ(TEXT_TRIM("  Ol  "), "  Ol");
  EXPECT_EQ(TEXT_TRIM("    "), "");
  EXPECT_EQ(TEXT_TRIM("Ol\t"), "Ol\t") << "only blanks are padding";
  EXPECT_EQ(TEXT_FIXED("Plagioclase", 4), "Plag");
  EXPECT_EQ(TEXT_FIXED("Pl  x", 4), "Pl") << "cut first, then trailing blanks dropped";
  EXPECT_EQ(TEXT_FIXED(" Aug", 8), " Aug") << "leading blanks kept";
  EXPECT_TRUE(TEXT_EQ("QFM", "QFM     "));
  EXPECT_FALSE(TEXT_EQ("QFM", " QFM"));
  EXPECT_FALSE(TEXT_EQ("qfm", "QFM")) << "case matters";
  EXPECT_TRUE(TEXT_EQ("", "   "));
}

namespace {
/// All lines READ_LINE gives for `content`, each cut to max_len.
std::vector<std::string> LINES_OF(const std::string& content, std::size_t max_len) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::rewind(f);
  std::vector<std::string> lines;
  std::string line = "stale";
  while (READ_LINE(f, line, max_len)) lines.push_back(line);
  EXPECT_TRUE(line.empty()) << "nothing left in the line at the end of the file";
  std::fclose(f);
  return lines;
}
using Lines = std::vector<std::string>;
}  // namespace

TEST(ReadLine, LineEndsAndLimits) {
  struct Case {
    const char* name;
    std::string content;
    std::size_t max_len;
    Lines lines;
  };
  const Case cases[] = {
      {"LF", "a\nbb\n", 80, {"a", "bb"}},
      {"CRLF", "SiO2\t50.1\r\nTiO2\t1.2\r\n", 80, {"SiO2\t50.1", "TiO2\t1.2"}},
      {"last line without a line end", "a\r\nlast", 80, {"a", "last"}},
      {"CR before the end of the file", "a\r\nlast\r", 80, {"a", "last"}},
      {"a lone CR inside a line stays", "a\rb\r\n", 80, {"a\rb"}},
      {"empty lines", "\n\r\n\n", 80, {"", "", ""}},
      {"empty file", "", 80, {}},
      {"NUL byte inside a line", std::string("ab\0cd\nx\n", 8), 80, {std::string("ab\0cd", 5), "x"}},
      {"over-long line cut, rest consumed", "0123456789\r\nnext\n", 4, {"0123", "next"}},
      {"cut exactly before the CR", "0123\r\nnext", 4, {"0123", "next"}},
  };
  for (const Case& c : cases) EXPECT_EQ(LINES_OF(c.content, c.max_len), c.lines) << c.name;
}

TEST(ReadLine, VeryLongLineIsCutWithoutLoss) {
  const std::string row(100000, '7');
  const Lines lines = LINES_OF(row + "\r\n" + "tail\r\n", 8192);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], row.substr(0, 8192));
  EXPECT_EQ(lines[1], "tail");
}
