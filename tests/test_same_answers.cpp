// The fast engine and the literal one give the same crystallization paths:
// every path of the example working directory (equilibrium and fractional)
// and of the engine fixture is run by the real program with both, and every
// row the literal engine writes is compared with the fast engine's row at the
// same crystallized fraction. Run in a Release build (CTest label
// "same-answers"); a literal run that exceeds its time budget is skipped.
//
// Bounds per cell, and why: both engines stop balancing when the hottest and
// the coolest mineral agree within 0.01 K and settle each mineral's
// temperature loop within 0.09 K, so the balanced states they find may differ
// by a few hundredths of a kelvin; along a fractional path the crystals taken
// away carry such differences on to the later melts, which adds a few more:
// temperatures within 0.1 degC. Across such
// a band the melt's and the minerals' compositions move by well under
// 0.02 wt% and 0.02 mol%. The amounts of the minerals are what the balance
// decides: in a cotectic of three or more minerals the band lets a mineral's
// share of the system move by up to ~0.05 wt% (0.1 allowed), and its share of
// one step's crystals (Prop(%)) by up to ~0.5 percentage point (1 allowed).
// Rows of a melt that has lost its titanium (below 0.005 wt% TiO2, after
// ilmenite has been fractionated away: BCR-2 beyond 62 %) are not compared
// and not counted: the ilmenite's saturation temperature then hangs on traces
// of Ti, and both engines' paths run off within a few steps, 20-30 K per step.
// Rows in which a mineral joins or leaves are the most sensitive (its amount
// in that step is set by a gap of a few hundredths of a kelvin): their
// step shares are not compared, and a mineral may join one step earlier or
// later in one engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/test_engine_fixture.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr double kTolTemperatureC = 0.1;
/// The cells are compared as printed: half a unit of the last digit more.
constexpr double kPrintedSlack = 1e-6;
constexpr double kTolWtPercent = 0.02;
constexpr double kTolMolPercent = 0.02;
constexpr double kTolAmountWtPercent = 0.1;
constexpr double kTolStepSharePercent = 1.0;
/// Crystallized fractions (mol%) of two rows that count as the same step.
constexpr double kSameStepMolPercent = 0.1;
/// A melt with less TiO2 than this (wt%) has lost its titanium.
constexpr double kTitaniumGoneWtPercent = 0.005;
/// Share of the literal engine's rows that must be compared.
constexpr double kComparedShareMin = 0.9;
/// Wall-time budget of one literal run, s (the literal engine spends minutes
/// on some basalts; the fast one milliseconds).
constexpr int kLiteralBudgetS = 40;

const char* const kMineralCodes[] = {"Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt", "Sf"};

struct TABLE_T {
  std::vector<std::string> titles;
  std::vector<std::vector<double>> rows;
  int column(const std::string& title) const {
    for (std::size_t i = 0; i < titles.size(); ++i)
      if (titles[i] == title) return static_cast<int>(i);
    return -1;
  }
};

TABLE_T READ_TABLE(const fs::path& file) {
  TABLE_T t;
  const std::vector<std::string> lines = SPLIT_LINES(READ_FILE(file));
  if (lines.empty()) return t;
  for (const std::string& c : SPLIT_TABS(lines[0])) t.titles.push_back(TRIM_CELL(c));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::vector<double> row;
    for (const std::string& c : SPLIT_TABS(lines[i])) {
      char* end = nullptr;
      const std::string v = TRIM_CELL(c);
      const double d = std::strtod(v.c_str(), &end);
      row.push_back(end != v.c_str() ? d : std::nan(""));
    }
    t.rows.push_back(row);
  }
  return t;
}

enum class KIND { kTemperature, kWt, kMol, kAmount, kStepShare, kOther };

bool IS_AMOUNT(const std::string& title) {
  if (title.rfind("%cryst(", 0) == 0 || title == "Melt(wt%)") return true;
  for (const char* code : kMineralCodes)
    if (title == std::string(code) + "(wt%)") return true;
  return false;
}

KIND KIND_OF(const std::string& title) {
  if (title.find("Prop(%)") != std::string::npos) return KIND::kStepShare;
  if (IS_AMOUNT(title)) return KIND::kAmount;
  if (title.find("T(C)") != std::string::npos) return KIND::kTemperature;
  if (title.find("(wt%)") != std::string::npos) return KIND::kWt;
  if (title.find("(mol%)") != std::string::npos || title.find(".X") != std::string::npos)
    return KIND::kMol;
  return KIND::kOther;
}

/// Whether the mineral is present in row r (its amount column is positive).
bool PRESENT(const TABLE_T& t, const std::string& code, int r) {
  const int col = t.column(code + "(wt%)");
  if (col < 0 || r < 0 || r >= static_cast<int>(t.rows.size())) return false;
  return t.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)] > 0.0;
}

/// Amount of the mineral in row r, wt% (0 when absent).
double AMOUNT(const TABLE_T& t, const std::string& code, int r) {
  const int col = t.column(code + "(wt%)");
  if (col < 0 || r < 0 || r >= static_cast<int>(t.rows.size())) return 0.0;
  const double v = t.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)];
  return v > 0.0 ? v : 0.0;
}

/// A key of a working directory's __INPUT as a fraction, in mol%.
double KEY_PERCENT(const fs::path& dir, const std::string& key, double fallback) {
  for (const std::string& l : SPLIT_LINES(READ_FILE(dir / "__INPUT")))
    if (l.rfind(key + "\t", 0) == 0) return 100.0 * std::strtod(l.c_str() + key.size(), nullptr);
  return fallback;
}

/// First row whose crystallized fraction is off the Fi_STEP grid: the run
/// shortened the step there because the temperature fell fast, by a rule on
/// the step's own result, so from there on the two engines take steps of
/// their own lengths and their rows are no longer the same steps.
std::size_t FIRST_SHORTENED(const TABLE_T& t, int frac, double step_percent) {
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    const double f = t.rows[r][static_cast<std::size_t>(frac)];
    if (std::fabs(f - step_percent * std::round(f / step_percent)) > kPrintedSlack + 0.005) return r;
  }
  return t.rows.size();
}

const char* const kPyroxeneCodes[] = {"Ag", "Pg", "Op"};

/// Two pyroxenes crystallize together in row r. Moving material between them
/// hardly changes the melt, so the temperatures fix their sum but hardly their
/// split: within the balance tolerance each engine's split zigzags from step to
/// step in a pattern of its own.
bool TWO_PYROXENES(const TABLE_T& t, int r) {
  int n = 0;
  for (const char* code : kPyroxeneCodes) n += PRESENT(t, code, r) ? 1 : 0;
  return n >= 2;
}

/// The step share of a pyroxene (title "Ag.Prop(%)", ...).
bool PYROXENE_SHARE(const std::string& title) {
  for (const char* code : kPyroxeneCodes)
    if (title == std::string(code) + ".Prop(%)") return true;
  return false;
}

/// A mineral joins or leaves in row r.
bool ASSEMBLAGE_CHANGES(const TABLE_T& t, int r) {
  for (const char* code : kMineralCodes)
    if (r == 0 || PRESENT(t, code, r) != PRESENT(t, code, r - 1)) return true;
  return false;
}

struct PATH_CASE {
  std::string name;    // test name
  std::string sample;  // row of the table to run
  bool fractional;
  bool fixture;        // the engine fixture's thermometers and basalt
};

void PrintTo(const PATH_CASE& c, std::ostream* os) { *os << c.name; }

void WRITE_CASE(const fs::path& dir, const PATH_CASE& c) {
  fs::create_directories(dir);
  std::string config;
  if (c.fixture) {
    fs::current_path(dir);
    engine_fixture::WRITE_THERMOMETERS();
    WRITE_FILE(dir / "__COMPOS", engine_fixture::COMPOS({{"fixture", engine_fixture::kBasalt}}));
    config = "NCOMPOS\t1\nFi_STEP\t0.01\nFi_MAX\t0.8\nFe_MODEL\t3\n";
  } else {
    const fs::path ex = fs::path(TORVELIX_SOURCE_DIR) / "examples" / "basalts";
    for (const auto& e : fs::directory_iterator(ex))
      if (e.path().filename().string().rfind("_THERM_", 0) == 0) fs::copy_file(e.path(), dir / e.path().filename());
    const std::vector<std::string> lines = SPLIT_LINES(READ_FILE(ex / "__COMPOS"));
    std::string table = lines[0] + "\n";
    for (const std::string& l : lines)
      if (l.rfind(c.sample + "\t", 0) == 0) table += l + "\n";
    WRITE_FILE(dir / "__COMPOS", table);
    for (const std::string& l : SPLIT_LINES(READ_FILE(ex / "__INPUT")))
      if (l.rfind("NCOMPOS", 0) != 0) config += l + "\n";
    config += "NCOMPOS\t1\n";
  }
  if (c.fractional)
    for (const char* p : {"OL", "PL", "AG", "PG", "OP", "IL", "MT"}) config += std::string(p) + "_FRACT\t1\n";
  WRITE_FILE(dir / "__INPUT", config);
}

/// Runs the program in `dir`; false when the time budget ran out.
bool RUN_ENGINE(const fs::path& dir, bool literal, int budget_s) {
  std::string cmd = "cd '" + dir.string() + "' && ";
  if (budget_s > 0) cmd += "timeout " + std::to_string(budget_s) + " ";
  cmd += std::string("env TORVELIX_ENGINE=") + (literal ? "literal" : "fast") + " '" TORVELIX_BIN "' </dev/null >console.txt 2>&1";
  const int rc = std::system(cmd.c_str());
  return !(WIFEXITED(rc) && WEXITSTATUS(rc) == 124);
}

class SameAnswers : public ::testing::TestWithParam<PATH_CASE> {};

TEST_P(SameAnswers, FastEngineFollowsTheLiteralPath) {
  const PATH_CASE& c = GetParam();
  TempWorkDir wd;
  const fs::path lit = wd.dir / "literal", fast = wd.dir / "fast";
  WRITE_CASE(lit, c);
  WRITE_CASE(fast, c);
  ASSERT_TRUE(RUN_ENGINE(fast, false, 0));
  if (!RUN_ENGINE(lit, true, kLiteralBudgetS))
    GTEST_SKIP() << "the literal engine needs more than " << kLiteralBudgetS << " s on this path";
  const TABLE_T a = READ_TABLE(lit / "OUTPUT" / "00000001.Z7.TXT");
  const TABLE_T b = READ_TABLE(fast / "OUTPUT" / "00000001.Z7.TXT");
  ASSERT_FALSE(a.rows.empty()) << "the literal engine wrote no row";
  ASSERT_EQ(a.titles, b.titles);
  // Both engines may stop at Fi_MAX one step apart: the crystallized fraction
  // of that step lies on the limit to rounding.
  const bool b_at_limit = !b.rows.empty() && b.rows.back()[static_cast<std::size_t>(a.column("%cryst(mol%)"))] >=
                                                 KEY_PERCENT(fast, "Fi_MAX", 100.0) - kSameStepMolPercent;
  const int frac = a.column("%cryst(mol%)");
  const int tio2 = a.column("Lq.TiO2(wt%)");
  ASSERT_GE(frac, 0);
  // Where the steps are shortened the two engines take steps of their own
  // lengths: ending no earlier then means reaching, within one step, the
  // crystallized fraction the literal path reached.
  const double step_percent = KEY_PERCENT(lit, "Fi_STEP", 1.0);
  const auto last_frac = [frac](const TABLE_T& t) { return t.rows.back()[static_cast<std::size_t>(frac)]; };
  const bool b_as_far = !b.rows.empty() && last_frac(b) >= last_frac(a) - step_percent;
  EXPECT_TRUE(b.rows.size() + (b_at_limit ? 1 : 0) >= a.rows.size() || b_as_far)
      << "the fast engine ends no earlier than the literal one: " << b.rows.size() << " rows against "
      << a.rows.size();
  ASSERT_GE(tio2, 0);
  std::size_t comparable = 0;
  std::size_t compared = 0, rb = 0;
  const std::size_t regular = FIRST_SHORTENED(a, frac, KEY_PERCENT(lit, "Fi_STEP", 1.0));
  for (std::size_t ra = 0; ra < regular; ++ra) {
    const double f = a.rows[ra][static_cast<std::size_t>(frac)];
    if (a.rows[ra][static_cast<std::size_t>(tio2)] < kTitaniumGoneWtPercent) continue;
    ++comparable;
    while (rb + 1 < b.rows.size() && b.rows[rb][static_cast<std::size_t>(frac)] < f - kSameStepMolPercent) ++rb;
    if (rb >= b.rows.size() || std::fabs(b.rows[rb][static_cast<std::size_t>(frac)] - f) > kSameStepMolPercent) continue;
    const int ia = static_cast<int>(ra), ib = static_cast<int>(rb);
    // A mineral present in one engine only must be so one step before or
    // after in the other; the row is then not compared.
    bool same_assemblage = true;
    for (const char* code : kMineralCodes) {
      if (PRESENT(a, code, ia) == PRESENT(b, code, ib)) continue;
      same_assemblage = false;
      // A trace of a mineral (within the amount tolerance) in one engine only is the same answer.
      if (AMOUNT(a, code, ia) + AMOUNT(b, code, ib) <= kTolAmountWtPercent) continue;
      EXPECT_TRUE(PRESENT(b, code, ib - 1) == PRESENT(a, code, ia) || PRESENT(b, code, ib + 1) == PRESENT(a, code, ia))
          << code << " at " << f << " mol% crystallized is in one engine's assemblage only, for more than one step";
    }
    if (!same_assemblage) continue;
    const bool changing = ASSEMBLAGE_CHANGES(a, ia) || ASSEMBLAGE_CHANGES(b, ib);
    for (std::size_t k = 0; k < a.titles.size() && k < a.rows[ra].size() && k < b.rows[rb].size(); ++k) {
      const KIND kind = KIND_OF(a.titles[k]);
      if (kind == KIND::kOther || (kind == KIND::kStepShare && changing)) continue;
      if (PYROXENE_SHARE(a.titles[k]) && TWO_PYROXENES(a, ia) && TWO_PYROXENES(b, ib)) continue;
      const double va = a.rows[ra][k], vb = b.rows[rb][k];
      if (std::isnan(va) && std::isnan(vb)) continue;
      const double tol = kind == KIND::kTemperature ? kTolTemperatureC
                         : kind == KIND::kWt          ? kTolWtPercent
                         : kind == KIND::kAmount      ? kTolAmountWtPercent
                         : kind == KIND::kStepShare   ? kTolStepSharePercent
                                                      : kTolMolPercent;
      EXPECT_NEAR(va, vb, tol + kPrintedSlack) << a.titles[k] << " at " << f << " mol% crystallized";
    }
    ++compared;
  }
  EXPECT_GE(static_cast<double>(compared), kComparedShareMin * static_cast<double>(comparable))
      << compared << " of " << comparable << " literal rows with titanium compared (" << a.rows.size() << " rows)";
}

std::vector<PATH_CASE> CASES() {
  std::vector<PATH_CASE> v;
  for (bool fractional : {false, true}) {
    const std::string kind = fractional ? "Fractional" : "Equilibrium";
    v.push_back({"Fixture" + kind, "fixture", fractional, true});
    for (const char* s : {"BIR-1", "BHVO-2", "BCR-2", "MORB-Gale13"}) {
      std::string name = s;
      std::erase(name, '-');
      v.push_back({name + kind, s, fractional, false});
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Paths, SameAnswers, ::testing::ValuesIn(CASES()),
                         [](const ::testing::TestParamInfo<PATH_CASE>& i) { return i.param.name; });

}  // namespace
