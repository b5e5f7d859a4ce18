// End-to-end runs of the real program: crystallization paths of test basalts
// with the test thermometers, result files, console, limits, endings and the
// control files.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_engine_fixture.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace engine_fixture;

namespace {

/// A result table read back: titles and rows of trimmed cells.
struct TABLE {
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> lines;

  int col(const std::string& title) const {
    for (std::size_t i = 0; i < titles.size(); ++i)
      if (titles[i] == title) return static_cast<int>(i);
    ADD_FAILURE() << "no column " << title;
    return 0;
  }
  bool has(const std::string& title) const {
    for (const auto& t : titles)
      if (t == title) return true;
    return false;
  }
  double num(std::size_t row, const std::string& title) const { return std::stod(rows[row][col(title)]); }
  std::string text(std::size_t row, const std::string& title) const { return rows[row][col(title)]; }
  /// Rows of one sample, in file order.
  std::vector<std::size_t> of(const std::string& sample) const {
    std::vector<std::size_t> r;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (text(i, "Sample") == sample) r.push_back(i);
    return r;
  }
};

TABLE READ_TABLE(const fs::path& file) {
  TABLE t;
  t.lines = SPLIT_LINES(READ_FILE(file));
  if (t.lines.empty()) return t;
  for (const auto& c : SPLIT_TABS(t.lines[0])) t.titles.push_back(TRIM_CELL(c));
  for (std::size_t i = 1; i < t.lines.size(); ++i) {
    std::vector<std::string> row;
    for (const auto& c : SPLIT_TABS(t.lines[i])) row.push_back(TRIM_CELL(c));
    t.rows.push_back(row);
  }
  return t;
}

const fs::path kAll = "OUTPUT/00000001.Z7.TXT";
const fs::path kSummary = "OUTPUT/OUTPUT.TXT";
const fs::path kCounter = "OUTPUT/COUNTER.TXT";
fs::path SAMPLE_FILE(const std::string& name) { return "OUTPUT/00000001_" + name + ".Z7.TXT"; }

const std::regex kDateLine(R"(^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 0-9][0-9] \d\d:\d\d:\d\d \d{4}$)");
const std::regex kTimeLine(R"(^ Program has used +[-0-9.E+]+ +seconds of CPU time\.$)");

/// Sets up the thermometers, the configuration and the table in the current
/// (temporary) directory and runs the program.
RUN_RESULT RUN(const std::string& config, const std::string& compos, const std::string& stdin_text = "") {
  WRITE_THERMOMETERS();
  WRITE_FILE("__INPUT", config);
  WRITE_FILE("__COMPOS", compos);
  return RUN_TORVELIX(fs::current_path(), {}, stdin_text);
}

int COUNT_LINES(const std::string& out, const std::string& line) {
  int n = 0;
  for (const auto& l : SPLIT_LINES(out)) n += l == line;
  return n;
}

const std::string kPath = "Fi_STEP\t0.01\nFi_MAX\t0.155\n";

TEST(Run, BasaltPathWritesRowsUntilFiMaxInEveryFile) {
  TempWorkDir wd;
  const RUN_RESULT r = RUN(kPath, COMPOS({{"A", kBasalt}, {"B", kBasalt}}));
  ASSERT_EQ(r.status, 0) << r.out;
  const TABLE all = READ_TABLE(kAll);
  ASSERT_FALSE(all.rows.empty()) << r.out;
  for (const auto& line : all.lines) {
    if (&line != &all.lines[0]) {
      EXPECT_NE(line, all.lines[0]) << "title line written twice";
    }
    EXPECT_EQ(line.back(), '\t');
  }
  const std::vector<std::string> summary = SPLIT_LINES(READ_FILE(kSummary));
  EXPECT_EQ(summary.size(), all.rows.size());
  for (const std::string name : {"A", "B"}) {
    const auto rows = all.of(name);
    // The first step writes the row at 0 % (the liquidus phase is seeded);
    // fi_max 0.155 lies between multiples of fi_step, so the last row is the
    // first at or beyond it: 16 steps of 1 mol% follow.
    ASSERT_EQ(rows.size(), 17u) << name;
    EXPECT_NEAR(all.num(rows[0], "%cryst(mol%)"), 0.0, 1e-9);
    for (std::size_t k = 0; k + 1 < rows.size(); ++k) EXPECT_LT(all.num(rows[k], "%cryst(mol%)"), 15.5);
    EXPECT_GE(all.num(rows.back(), "%cryst(mol%)"), 15.5);
    EXPECT_NEAR(all.num(rows.back(), "%cryst(mol%)"), 16.0, 0.011);
    const TABLE own = READ_TABLE(SAMPLE_FILE(name));
    ASSERT_EQ(own.rows.size(), rows.size());
    EXPECT_EQ(own.lines[0], all.lines[0]);
    for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(own.lines[k + 1], all.lines[rows[k] + 1]);
  }
  for (const auto& line : summary) EXPECT_TRUE(line.ends_with(" A") || line.ends_with(" B")) << line;
  EXPECT_TRUE(summary[0].starts_with(" 0.00% 1")) << summary[0];
  EXPECT_TRUE(summary[1].starts_with(" 1.00% 1")) << summary[1];
  EXPECT_NE(summary[0].find("Fo"), std::string::npos) << summary[0];
  // Console: header per sample, one summary line per row, the time line last.
  const std::vector<std::string> out = SPLIT_LINES(r.out);
  int headers = 0;
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == "   [A]" || out[i] == "   [B]") {
      ++headers;
      EXPECT_TRUE(std::regex_match(out[i + 1], kDateLine)) << out[i + 1];
    }
  }
  EXPECT_EQ(headers, 2);
  for (const auto& line : summary) EXPECT_EQ(COUNT_LINES(r.out, line), 1) << line;
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(std::regex_match(out.back(), kTimeLine)) << out.back();
}

TEST(Run, BasaltCrystallizesOlivineThenPlagioclaseAndConservesMatter) {
  TempWorkDir wd;
  const RUN_RESULT r = RUN(kPath, COMPOS({{"A", kBasalt}}));
  ASSERT_EQ(r.status, 0) << r.out;
  const TABLE t = READ_TABLE(kAll);
  ASSERT_EQ(t.rows.size(), 17u) << r.out;
  EXPECT_EQ(t.num(0, "ID(SQ)"), 2.0) << "olivine is the liquidus phase";
  EXPECT_EQ(t.num(t.rows.size() - 1, "ID(SQ)"), 6.0) << "olivine and plagioclase crystallize together";
  double t_prev = 1e9;
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    // Equilibrium crystallization keeps every single-cation mole in the system
    // (the cell has 8 decimals).
    EXPECT_NEAR(t.num(k, "SUM(mol)"), 1.0, 5e-9 + 1e-12) << k;
    EXPECT_NEAR(t.num(k, "%cryst(wt%)") + t.num(k, "Melt(wt%)"), 100.0, 0.0101) << k;
    double minerals = 0.0;
    for (const std::string code : {"Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt", "Sf"})
      minerals += t.num(k, code + "(wt%)");
    // Up to the oxygen of the melt's iron re-split (checked exactly in-process)
    // and the rounding of the cells.
    EXPECT_NEAR(t.num(k, "Melt(wt%)") + minerals, 100.0, 0.02) << k;
    const double T = t.num(k, "T(C)");
    EXPECT_LT(T, t_prev);
    t_prev = T;
    // While olivine alone crystallizes it sets the system temperature.
    // Present minerals share the system temperature (within the balance
    // tolerance and the rounding of the cells).
    if (t.num(k, "Ol(SQ)") != 0.0) {
      EXPECT_NEAR(t.num(k, "Ol.dT"), 0.0, 0.0151) << k;
    }
    if (t.num(k, "Pl(SQ)") != 0.0) {
      EXPECT_NEAR(t.num(k, "Pl.dT"), 0.0, 0.0151) << k;
    }
    EXPECT_GT(t.num(k, "Ol.XFo"), 78.0);
    EXPECT_NEAR(t.num(k, "Ol.XFo") + t.num(k, "Ol.XFa"), 100.0, 0.011);
  }
}

TEST(Run, NcomposLimitsTheSamples) {
  struct Case {
    const char* ncompos;
    int samples;
  };
  for (const Case c : {Case{"2", 2}, Case{"0", 3}, Case{"-5", 3}}) {
    TempWorkDir wd;
    const RUN_RESULT r =
        RUN(std::string("NCOMPOS\t") + c.ncompos + "\nFi_STEP\t0.01\nFi_MAX\t0.015\n",
            COMPOS({{"A", kBasalt}, {"B", kBasalt}, {"C", kBasalt}}));
    ASSERT_EQ(r.status, 0) << r.out;
    const TABLE t = READ_TABLE(kAll);
    EXPECT_EQ(t.of("B").size(), 3u) << c.ncompos;  // rows at 0, 1 and 2 mol%
    EXPECT_EQ(t.of("C").size(), c.samples == 3 ? 3u : 0u) << c.ncompos;
    EXPECT_EQ(COUNT_LINES(r.out, "   [C]"), c.samples == 3 ? 1 : 0) << c.ncompos;
    EXPECT_EQ(fs::exists(SAMPLE_FILE("C")), c.samples == 3) << c.ncompos;
  }
}

TEST(Run, EmptyTableRunsNoSampleAndLeavesEmptyResultFiles) {
  TempWorkDir wd;
  const RUN_RESULT r = RUN(kPath, COMPOS({}));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto out = SPLIT_LINES(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0].rfind("[WARNING] no thermometer for Pigeonite (_THERM_Pg.DAT is missing)", 0), 0u)
      << "the test set has three minerals only: " << out[0];
  EXPECT_TRUE(std::regex_match(out[1], kTimeLine));
  EXPECT_EQ(READ_FILE(kAll), "");
  EXPECT_EQ(READ_FILE(kSummary), "");
}

TEST(Run, FiMaxZeroIsRaisedToOneStep) {
  // The configuration never lets fi_max fall below fi_step: "Fi_MAX 0" runs
  // the seeding step at 0 % and one step of 1 % (or two, when round-off
  // leaves frac a hair below the step).
  TempWorkDir wd;
  const RUN_RESULT r = RUN("Fi_STEP\t0.01\nFi_MAX\t0\n", COMPOS({{"A", kBasalt}, {"B", kBasalt}}));
  ASSERT_EQ(r.status, 0) << r.out;
  const TABLE t = READ_TABLE(kAll);
  for (const std::string name : {"A", "B"}) {
    const auto rows = t.of(name);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_LE(rows.size(), 3u);
    EXPECT_NEAR(t.num(rows[0], "%cryst(mol%)"), 0.0, 1e-9);
    EXPECT_NEAR(t.num(rows[1], "%cryst(mol%)"), 1.0, 0.011);
  }
}

TEST(Run, TemperatureOnlyRouteWritesOneRowPerSampleAndNoSampleFile) {
  TempWorkDir wd;
  const RUN_RESULT r = RUN("ROUTE\tTHERM\n", COMPOS({{"A", kBasalt}, {"B", kColdMelt}}));
  ASSERT_EQ(r.status, 1) << "the cold melt gives no row: " << r.out;
  EXPECT_EQ(COUNT_LINES(r.out, "[error] sample \"B\" (line 3 of __COMPOS): no result row: it ended before its first row "
                               "(the line above says why); the run goes on and ends with status 1"),
            1);
  const TABLE t = READ_TABLE(kAll);
  ASSERT_EQ(t.rows.size(), 1u) << r.out;  // the cold melt fails its temperature check
  EXPECT_FALSE(t.has("%cryst(mol%)"));
  EXPECT_FALSE(t.has("SUM(mol)"));
  EXPECT_NEAR(t.num(0, "T(C)"), 1200.0, 1.0);
  EXPECT_NEAR(t.num(0, "Ol.T(C)"), 1200.0, 1.0);
  EXPECT_NEAR(t.num(0, "Ol.XFo"), 87.0, 1.0);
  EXPECT_FALSE(fs::exists(SAMPLE_FILE("A")));
  const auto summary = SPLIT_LINES(READ_FILE(kSummary));
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_TRUE(std::regex_match(summary[0], std::regex(R"(^\[A\] T =   1[12]\d\d\.\d$)")))
      << summary[0];
  EXPECT_EQ(COUNT_LINES(r.out, summary[0]), 1);
}

TEST(Run, StopLimitsEndTheSample) {
  {
    // OL_STOP -1: the first row with olivine present ends the sample.
    TempWorkDir wd;
    const RUN_RESULT r = RUN(kPath + "OL_STOP\t-1\n", COMPOS({{"A", kBasalt}, {"B", kBasalt}}));
    ASSERT_EQ(r.status, 0) << r.out;
    const TABLE t = READ_TABLE(kAll);
    EXPECT_EQ(t.of("A").size(), 1u);
    EXPECT_EQ(t.of("B").size(), 1u);
  }
  {
    // STOP=Ol.Fo 86: the sample ends with the first row at or below Fo86.
    TempWorkDir wd;
    std::string table = std::string(kComposTitles) + "\tSTOP=Ol.Fo\n";
    table += "A\t" + std::string(kBasalt) + "\t86\n";
    const RUN_RESULT r = RUN("Fi_STEP\t0.01\nFi_MAX\t0.8\n", table);
    ASSERT_EQ(r.status, 0) << r.out;
    const TABLE t = READ_TABLE(kAll);
    ASSERT_GE(t.rows.size(), 2u) << r.out;
    ASSERT_LT(t.rows.size(), 80u) << r.out;
    for (std::size_t k = 0; k + 1 < t.rows.size(); ++k) EXPECT_GT(t.num(k, "Ol.XFo"), 85.995) << k;
    EXPECT_LE(t.num(t.rows.size() - 1, "Ol.XFo"), 86.005);
  }
}

TEST(Run, FailedSampleKeepsItsRowsAndTheRunGoesOn) {
  TempWorkDir wd;
  const RUN_RESULT r = RUN(kPath, COMPOS({{"A", kBasalt}, {"cold", kColdMelt}, {"B", kBasalt}}));
  ASSERT_EQ(r.status, 1) << "the cold melt gives no row: " << r.out;
  EXPECT_EQ(COUNT_LINES(r.out, " [error] Temperature too low. Stop calculation for current sample. [sample cold; step from "
                                "0.00 mol.% crystallized]"),
            1)
      << r.out;
  const TABLE t = READ_TABLE(kAll);
  EXPECT_EQ(t.of("A").size(), 17u);
  EXPECT_EQ(t.of("cold").size(), 0u);
  EXPECT_EQ(t.of("B").size(), 17u);
  EXPECT_TRUE(fs::exists(SAMPLE_FILE("cold")));
  EXPECT_EQ(READ_FILE(SAMPLE_FILE("cold")), "");
  EXPECT_EQ(COUNT_LINES(r.out, "   [cold]"), 1);
}

TEST(Run, FractionatedOlivineLeavesTheSystem) {
  TABLE eq;
  TABLE fr;
  {
    TempWorkDir wd;
    ASSERT_EQ(RUN(kPath, COMPOS({{"A", kBasalt}})).status, 0);
    eq = READ_TABLE(kAll);
  }
  {
    TempWorkDir wd;
    ASSERT_EQ(RUN(kPath + "OL_FRACT\t1\n", COMPOS({{"A", kBasalt}})).status, 0);
    fr = READ_TABLE(kAll);
  }
  ASSERT_EQ(eq.rows.size(), fr.rows.size());
  ASSERT_GE(eq.rows.size(), 5u);
  for (std::size_t k = 3; k < eq.rows.size(); ++k) {
    EXPECT_LT(fr.num(k, "Lq.MgO(wt%)"), eq.num(k, "Lq.MgO(wt%)")) << k;
    EXPECT_LT(fr.num(k, "SUM(mol)"), 0.999) << k;
  }
  // Each row shows only the olivine of its own step; the rest has gone.
  EXPECT_LT(fr.num(5, "Ol(wt%)"), eq.num(5, "Ol(wt%)") / 3.0);
}

// ---- control files -----------------------------------------------------------------

/// The program started in the background with a pipe on its standard input.
struct BACKGROUND_RUN {
  std::FILE* in = nullptr;
  fs::path out_file;
  explicit BACKGROUND_RUN(const fs::path& dir) {
    out_file = dir / ".bg_stdout";
    const std::string cmd = "cd '" + dir.string() + "' && exec '" TORVELIX_BIN "' > '" + out_file.string() + "' 2>&1";
    in = popen(cmd.c_str(), "w");
  }
  void line() {
    std::fputs("\n", in);
    std::fflush(in);
  }
  int wait() {
    const int rc = pclose(in);
    if (rc == -1) ADD_FAILURE() << "pclose: " << std::strerror(errno);
    in = nullptr;
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string out() const { return READ_FILE(out_file); }
  ~BACKGROUND_RUN() {
    if (in) pclose(in);
  }
};

bool WAIT_FOR(const fs::path& p, int seconds = 30) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

/// A long path, so that the markers arrive while the first sample runs.
const std::string kLongPath = "Fi_STEP\t0.0005\nFi_MAX\t0.8\n";

// What the engine keeps from one balancing move to the next (the minerals'
// temperatures and compositions it starts from, the gap it is closing) never
// reaches the next sample: a basalt's path is the same, byte for byte, run
// alone or after another sample, with the shipped thermometers and both
// crystallization modes.
TEST(Run, ASamplesPathDoesNotDependOnTheSamplesBeforeIt) {
  const fs::path example = fs::path(TORVELIX_SOURCE_DIR) / "examples" / "basalts";
  const std::vector<std::string> lines = SPLIT_LINES(READ_FILE(example / "__COMPOS"));
  auto row = [&](const std::string& name) {
    for (const std::string& l : lines)
      if (l.rfind(name + "\t", 0) == 0) return l + "\n";
    return std::string();
  };
  for (const char* fract : {"", "OL_FRACT\t1\nPL_FRACT\t1\nAG_FRACT\t1\nOP_FRACT\t1\nIL_FRACT\t1\n"}) {
    SCOPED_TRACE(*fract ? "fractional" : "equilibrium");
    std::string sample_file[2];
    for (int k = 0; k < 2; ++k) {
      TempWorkDir wd;
      for (const auto& e : fs::directory_iterator(example))
        if (e.path().filename().string().rfind("_THERM_", 0) == 0) fs::copy_file(e.path(), wd.dir / e.path().filename());
      WRITE_FILE("__INPUT", std::string("NCOMPOS\t0\nFi_STEP\t0.01\nFi_MAX\t0.4\nFe_MODEL\t3\nP,kbar\t1\n") + fract);
      WRITE_FILE("__COMPOS", lines[0] + "\n" + (k == 0 ? row("MORB-Gale13") : "") + row("BIR-1"));
      ASSERT_EQ(RUN_TORVELIX(wd.dir, {}).status, 0);
      sample_file[k] = READ_FILE(SAMPLE_FILE("BIR-1"));
    }
    // Every cell but the first, the sample's number in the table.
    const std::vector<std::string> after = SPLIT_LINES(sample_file[0]), alone = SPLIT_LINES(sample_file[1]);
    EXPECT_GT(after.size(), 30u);
    ASSERT_EQ(after.size(), alone.size());
    for (std::size_t i = 0; i < after.size(); ++i)
      ASSERT_EQ(after[i].substr(after[i].find('\t')), alone[i].substr(alone[i].find('\t'))) << "row " << i;
  }
}

TEST(RunControl, PauseWaitsForALineAndNextSkipsTheSample) {
  TempWorkDir wd;
  WRITE_THERMOMETERS();
  WRITE_FILE("__INPUT", kLongPath);
  WRITE_FILE("__COMPOS", COMPOS({{"A", kBasalt}, {"B", kColdMelt}}));
  BACKGROUND_RUN bg(fs::current_path());
  ASSERT_NE(bg.in, nullptr);
  ASSERT_TRUE(WAIT_FOR(kCounter));
  WRITE_FILE("__PAUSE", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string held = READ_FILE(kCounter);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(READ_FILE(kCounter), held) << "the run goes on during a pause";
  WRITE_FILE("__NEXT", "");
  fs::remove("__PAUSE");
  bg.line();
  // A acts on the marker at its next iteration, deletes it and ends; B starts.
  const int status = bg.wait();
  EXPECT_EQ(status, 1) << "B, too cold, gives no row";
  EXPECT_FALSE(fs::exists("__NEXT"));
  const TABLE t = READ_TABLE(kAll);
  const auto a = t.of("A");
  ASSERT_FALSE(a.empty());
  EXPECT_LT(t.num(a.back(), "%cryst(mol%)"), 79.0);
  const std::string out = bg.out();
  EXPECT_NE(out.find("   [B]"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_match(SPLIT_LINES(out).back(), kTimeLine));
}

TEST(RunControl, StopEndsTheProgramWithoutTimeLine) {
  TempWorkDir wd;
  WRITE_THERMOMETERS();
  WRITE_FILE("__INPUT", kLongPath);
  WRITE_FILE("__COMPOS", COMPOS({{"A", kBasalt}, {"B", kBasalt}}));
  BACKGROUND_RUN bg(fs::current_path());
  ASSERT_TRUE(WAIT_FOR(kCounter));
  WRITE_FILE("__STOP", "");
  EXPECT_EQ(bg.wait(), 0);
  EXPECT_EQ(bg.out().find("Program has used"), std::string::npos) << bg.out();
  EXPECT_TRUE(fs::exists("__STOP"));
  EXPECT_EQ(READ_TABLE(kAll).of("B").size(), 0u);
  const std::string state = READ_FILE("OUTPUT/RUN_STATE.TXT");
  EXPECT_EQ(state.rfind("state\tended early\n", 0), 0u) << state;
  EXPECT_TRUE(fs::exists("OUTPUT/00000001_A.Z7.TXT.part")) << "the stopped sample is not finished";
}

/// The program started in `dir` as its own process (standard input a pipe
/// left open, the console to a file), so that the test can kill it.
struct KILLABLE_RUN {
  pid_t pid = -1;
  int stdin_write = -1;
  explicit KILLABLE_RUN(const fs::path& dir) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[0], STDIN_FILENO);
      std::freopen((dir / ".console").c_str(), "w", stdout);
      if (chdir(dir.c_str()) == 0) execl(TORVELIX_BIN, TORVELIX_BIN, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    stdin_write = fds[1];
  }
  int kill_and_wait() {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(stdin_write);
    return status;
  }
};

std::vector<std::string> OUTPUT_FILES() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("OUTPUT")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A killed run leaves its unfinished sample under ".part" and its state
// "running"; a rerun removes the earlier run's per-sample files, so that only
// finished files of this run carry a sample's name.
TEST(RunControl, KilledRunLeavesNothingThatLooksFinishedAndARerunNoStaleFiles) {
  TempWorkDir wd;
  WRITE_THERMOMETERS();
  WRITE_FILE("__INPUT", kLongPath);
  WRITE_FILE("__COMPOS", COMPOS({{"Cold", kColdMelt}, {"Long", kBasalt}}));
  KILLABLE_RUN run(fs::current_path());
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(WAIT_FOR("OUTPUT/00000001_Long.Z7.TXT.part"));
  ASSERT_TRUE(WIFSIGNALED(run.kill_and_wait()));
  EXPECT_TRUE(fs::exists("OUTPUT/00000001_Cold.Z7.TXT")) << "the sample that ended has its name";
  EXPECT_FALSE(fs::exists("OUTPUT/00000001_Long.Z7.TXT")) << "the sample that was running has not";
  EXPECT_EQ(READ_FILE("OUTPUT/RUN_STATE.TXT").rfind("state\trunning\n", 0), 0u) << READ_FILE("OUTPUT/RUN_STATE.TXT");

  WRITE_FILE("__INPUT", kPath);
  WRITE_FILE("__COMPOS", COMPOS({{"Other", kBasalt}}));
  const RUN_RESULT r = RUN_TORVELIX(fs::current_path(), {}, "");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(OUTPUT_FILES(), (std::vector<std::string>{".lock", "00000001.Z7.TXT", "00000001_Other.Z7.TXT", "COUNTER.TXT",
                                                      "OUTPUT.TXT", "RUN_STATE.TXT"}));
  const std::string state = READ_FILE("OUTPUT/RUN_STATE.TXT");
  EXPECT_EQ(state.rfind("state\tfinished\n", 0), 0u) << state;
  EXPECT_NE(state.find("\nexit status\t0\nunconverged steps\t0\nsample\t1\tOUTPUT/00000001_Other.Z7.TXT\t"
                       "OUTPUT/00000001_Other.Z7.TXT\n"),
            std::string::npos)
      << "the finished run lists its samples and their files: " << state;
}

TEST(RunControl, StaleMarkersAreDeletedAndCounterHoldsTheLastStep) {
  {
    TempWorkDir wd;
    for (const char* m : {"__NEXT", "__STOP", "__PAUSE"}) WRITE_FILE(m, "");
    const RUN_RESULT r = RUN(kPath, COMPOS({{"A", kBasalt}}));
    EXPECT_EQ(r.status, 0);
    for (const char* m : {"__NEXT", "__STOP", "__PAUSE"}) EXPECT_FALSE(fs::exists(m)) << m;
    EXPECT_EQ(READ_TABLE(kAll).of("A").size(), 17u);
    EXPECT_EQ(SPLIT_LINES(READ_FILE(kCounter)), std::vector<std::string>{"Calculation step - 16.00 mol.% crystallized;"});
  }
  {
    // A last sample that ends during its balance leaves the iteration form.
    TempWorkDir wd;
    const RUN_RESULT r = RUN(kPath, COMPOS({{"A", kBasalt}, {"cold", kColdMelt}}));
    EXPECT_EQ(r.status, 1) << "the cold melt gives no row";
    EXPECT_EQ(SPLIT_LINES(READ_FILE(kCounter)),
              std::vector<std::string>{"Calculation step -  0.00 mol.% crystallized, iteration -    0 of 5000"});
  }
}

}  // namespace
