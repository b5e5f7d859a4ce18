// Run control by marker files (__PAUSE, __NEXT, __STOP) and the one-line
// progress file.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/TORVELIX_Data.h"
#include "modules/_lib_data.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string REST_OF_STDIN() {
  std::string rest;
  for (int c; (c = std::getchar()) != EOF;) rest += static_cast<char>(c);
  return rest;
}

/// The progress line as the front-ends read it, built independently of the
/// program's layout routines (values below 100 and 10000).
std::string ITERATION_LINE(double percent, int iteration) {
  char text[96];
  std::snprintf(text, sizeof text, "Calculation step - %5.2f mol.%% crystallized, iteration - %4d of 5000\n", percent,
                iteration);
  return text;
}

std::string DONE_LINE(double percent) {
  char text[64];
  std::snprintf(text, sizeof text, "Calculation step - %5.2f mol.%% crystallized;\n", percent);
  return text;
}

/// The names in OUTPUT/, sorted.
std::vector<std::string> OUTPUT_NAMES() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kOutputDir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kOnlyTheCounter = {"COUNTER.TXT"};
/// The progress lines of a run's balancing, in the order they are written:
/// nine iterations per step, then the step's own line; every line differs.
struct PROGRESS_RUN {
  std::vector<std::function<void()>> writes;
  std::vector<std::string> lines;
  explicit PROGRESS_RUN(int count) {
    constexpr int kWritesPerStep = 10;
    constexpr double kStepPercent = 0.25;  // exact in binary: no rounding question
    for (int k = 0; k < count; ++k) {
      const double percent = (k / kWritesPerStep) * kStepPercent;
      const int iteration = k % kWritesPerStep;
      if (iteration == kWritesPerStep - 1) {
        writes.emplace_back([percent] { UTIL_COUNTER_DONE(percent); });
        lines.push_back(DONE_LINE(percent));
      } else {
        writes.emplace_back([percent, iteration] { UTIL_COUNTER_ITERATION(percent, iteration); });
        lines.push_back(ITERATION_LINE(percent, iteration));
      }
    }
  }
};

/// Runs `f` in a child process in which no file may grow beyond `max_bytes`,
/// as on a full disk; returns the status it ended the program with (-100 when
/// it did not) and its console output.
std::pair<int, std::string> ENDING_WITH_FILES_LIMITED_TO(rlim_t max_bytes, const std::function<void()>& f) {
  int console[2];
  if (::pipe(console) != 0) return {-200, "no pipe"};
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(console[0]);
    ::dup2(console[1], STDOUT_FILENO);  // a pipe: the size limit does not apply
    std::signal(SIGXFSZ, SIG_IGN);      // a refused write fails instead of killing the process
    const rlimit limit{max_bytes, max_bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int status = -100;
    try {
      f();
    } catch (const ProgramEnd& e) {
      status = e.status;
    }
    std::fflush(stdout);
    ::_exit(status & 0xff);
  }
  ::close(console[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(console[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(console[0]);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  const int status = WIFEXITED(wait_status) ? static_cast<signed char>(WEXITSTATUS(wait_status)) : -300;
  return {status, out};
}

}  // namespace

/// Each case is a run of its own: the first checks look, the first line is written at once.
class ControlFiles : public testing::Test {
 protected:
  TempWorkDir wd;
  void SetUp() override { UTIL_CLEARCONTROL(); }
  void TearDown() override { UTIL_CLEARCONTROL(); }  // drops a line held back
};

/// The least wall time between two looks for a marker and between two writes
/// of the progress file, with a margin.
constexpr auto kPastTheInterval = std::chrono::milliseconds(110);

TEST_F(ControlFiles, NextIsActedOnOnceAndDeleted) {
  EXPECT_EQ(UTIL_CHECKNEXT(), 0);
  WRITE_FILE("__NEXT", "");
  UTIL_CHECK_MARKERS_NOW();
  EXPECT_EQ(UTIL_CHECKNEXT(), -1);
  EXPECT_FALSE(fs::exists("__NEXT"));
  UTIL_CHECK_MARKERS_NOW();
  EXPECT_EQ(UTIL_CHECKNEXT(), 0);
}

// Between looks a check finds nothing without touching the file system; the
// first check after a result row, and any check 0.1 s after the last look,
// looks again.
TEST_F(ControlFiles, MarkersAreLookedForAfterARowAndEveryTenthOfASecond) {
  const auto looked = std::chrono::steady_clock::now();
  EXPECT_EQ(UTIL_CHECKNEXT(), 0);
  WRITE_FILE("__NEXT", "");
  const int between = UTIL_CHECKNEXT();
  if (std::chrono::steady_clock::now() - looked < std::chrono::milliseconds(100)) {
    EXPECT_EQ(between, 0) << "a check between looks";
    EXPECT_TRUE(fs::exists("__NEXT"));
  }
  WRITE_FILE("__NEXT", "");
  std::this_thread::sleep_for(kPastTheInterval);
  EXPECT_EQ(UTIL_CHECKNEXT(), -1) << "0.1 s after the last look";

  UTIL_CHECKSTOP();  // looks: nothing yet
  WRITE_FILE("__NEXT", "");
  WRITE_FILE("__STOP", "");
  UTIL_CHECK_MARKERS_NOW();  // as after a result row: each marker's next check looks
  EXPECT_EQ(UTIL_CHECKNEXT(), -1);
  const auto [status, out] = ENDING_OF([] { UTIL_CHECKSTOP(); });
  EXPECT_EQ(status, kExitOk);
}

// A __NEXT that cannot be removed (a write-protected working directory) ends
// one sample with a warning, not every sample of the run.
TEST_F(ControlFiles, NextThatCannotBeRemovedIsActedOnOnceWithAWarning) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  WRITE_FILE("__NEXT", "");
  fs::permissions(wd.dir, fs::perms::owner_read | fs::perms::owner_exec);
  testing::internal::CaptureStdout();
  EXPECT_EQ(UTIL_CHECKNEXT(), -1);
  UTIL_CHECK_MARKERS_NOW();
  EXPECT_EQ(UTIL_CHECKNEXT(), 0);
  std::this_thread::sleep_for(kPastTheInterval);
  EXPECT_EQ(UTIL_CHECKNEXT(), 0);
  fs::permissions(wd.dir, fs::perms::owner_all);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[WARNING] __NEXT cannot be removed (Permission denied): it ends this sample only and is ignored for "
            "the rest of the run\n");
  UTIL_CLEARCONTROL();  // a new run
  WRITE_FILE("__NEXT", "");
  EXPECT_EQ(UTIL_CHECKNEXT(), -1) << "a removable marker of the next run acts again";
}

namespace {

/// Things that may stand where a marker is looked for but are not one: each
/// is put in place as `name`, with what a link points to outside it.
struct NOT_A_MARKER {
  const char* kind;
  std::function<void(const std::string& name)> plant;
};

const std::vector<NOT_A_MARKER>& NOT_MARKERS() {
  static const std::vector<NOT_A_MARKER> kinds = {
      {"a directory", [](const std::string& n) { fs::create_directories(n + "/inside"); }},
      {"a named pipe", [](const std::string& n) { ASSERT_EQ(::mkfifo(n.c_str(), 0600), 0); }},
      {"a symbolic link", [](const std::string& n) {
         WRITE_FILE("target", "kept\n");
         fs::create_symlink("target", n);
       }},
      {"a symbolic link", [](const std::string& n) { fs::create_symlink("nowhere", n); }},
  };
  return kinds;
}

}  // namespace

// Only a regular file is a marker; it is never opened (a named pipe would
// block the run for good). A directory, a pipe or a link of a marker's name
// acts on nothing, is said once per run however often it is looked for, and
// is left where it is, also by the clearing at the start of a run.
TEST_F(ControlFiles, WhatIsNotARegularFileIsNoMarkerAndIsSaidOnce) {
  WRITE_FILE("answers.txt", "line\n");
  StdinFromFile in("answers.txt");
  const std::vector<std::pair<std::string, std::function<void()>>> markers = {
      {"__NEXT", [] { EXPECT_EQ(UTIL_CHECKNEXT(), 0); }},
      {"__STOP", [] { UTIL_CHECKSTOP(); }},
      {"__PAUSE", [] { UTIL_CHECKPAUSE(); }},
  };
  for (const auto& [name, check] : markers) {
    for (const NOT_A_MARKER& thing : NOT_MARKERS()) {
      SCOPED_TRACE(name + " as " + thing.kind);
      thing.plant(name);
      UTIL_CLEARCONTROL();
      const auto [status, out] = ENDING_OF([&] {
        for (int look = 0; look < 2; ++look) {
          UTIL_CHECK_MARKERS_NOW();
          check();
        }
      });
      EXPECT_EQ(status, -100) << "the program goes on";
      EXPECT_EQ(out, "[WARNING] " + name + " is " + thing.kind +
                                   ", not a marker file: it is ignored (a marker is a regular file; remove "
                                   "this one)\n");
      EXPECT_TRUE(fs::symlink_status(name).type() != fs::file_type::not_found) << "left in place";
      if (fs::exists("target")) {
        EXPECT_EQ(READ_FILE("target"), "kept\n");
      }
      fs::remove_all(name);
      fs::remove("target");
    }
  }
  EXPECT_EQ(REST_OF_STDIN(), "line\n") << "no pause waited for a line";
}

TEST_F(ControlFiles, StopEndsTheProgramWithSuccessWritesTheHeldLineAndKeepsTheMarker) {
  fs::create_directory("OUTPUT");
  UTIL_COUNTER_ITERATION(4.0, 1);
  UTIL_COUNTER_ITERATION(4.0, 2);  // held back, or written if 0.1 s has passed
  UTIL_CHECKSTOP();                // nothing happens without the marker
  WRITE_FILE("__STOP", "");
  UTIL_CHECK_MARKERS_NOW();
  testing::internal::CaptureStdout();
  int status = -1;
  try {
    UTIL_CHECKSTOP();
  } catch (const ProgramEnd& e) {
    status = e.status;
  }
  EXPECT_EQ(status, kExitOk);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no message";
  EXPECT_TRUE(fs::exists("__STOP"));
  EXPECT_EQ(READ_FILE(kFileCounter), ITERATION_LINE(4.0, 2)) << "the latest line is written before the end";
}

TEST_F(ControlFiles, PauseWaitsForOneLineAtEveryCheckWhileTheMarkerExists) {
  WRITE_FILE("answers.txt", "go on\r\nsecond\nthird\n");
  StdinFromFile in("answers.txt");
  UTIL_CHECKPAUSE();  // no marker: standard input is not touched
  fs::create_directory("OUTPUT");
  UTIL_COUNTER_ITERATION(2.0, 1);
  UTIL_COUNTER_ITERATION(2.0, 2);  // held back, or written if 0.1 s has passed
  WRITE_FILE("__PAUSE", "");
  for (int check = 0; check < 2; ++check) {
    UTIL_CHECK_MARKERS_NOW();
    UTIL_CHECKPAUSE();
  }
  EXPECT_EQ(READ_FILE(kFileCounter), ITERATION_LINE(2.0, 2)) << "paused where the progress file says";
  EXPECT_TRUE(fs::exists("__PAUSE")) << "the front-end removes the marker";
  EXPECT_EQ(REST_OF_STDIN(), "third\n") << "one line consumed per pause";
  UTIL_CHECK_MARKERS_NOW();
  UTIL_CHECKPAUSE();  // at the end of standard input the pause returns at once
}

TEST_F(ControlFiles, ClearRemovesLeftoverMarkers) {
  WRITE_FILE("__NEXT", "");
  WRITE_FILE("__PAUSE", "");
  WRITE_FILE("__NEXT.bak", "");
  UTIL_CLEARCONTROL();  // __STOP is missing: ignored
  EXPECT_FALSE(fs::exists("__NEXT"));
  EXPECT_FALSE(fs::exists("__PAUSE"));
  EXPECT_TRUE(fs::exists("__NEXT.bak"));
  EXPECT_EQ(UTIL_CHECKNEXT(), 0) << "a marker of an earlier run has no effect";
}

// A marker is looked for, never read: one its owner cannot read counts.
TEST_F(ControlFiles, UnreadableMarkerCounts) {
  WRITE_FILE("__NEXT", "");
  WRITE_FILE("__STOP", "");
  fs::permissions("__NEXT", fs::perms::none);
  fs::permissions("__STOP", fs::perms::none);
  EXPECT_EQ(UTIL_CHECKNEXT(), -1);
  EXPECT_FALSE(fs::exists("__NEXT"));
  EXPECT_EQ(ENDING_OF([] { UTIL_CHECKSTOP(); }).first, kExitOk);
}

TEST_F(ControlFiles, ProgressFileHoldsExactlyTheLatestLineInOneOfTwoForms) {
  fs::create_directory("OUTPUT");
  struct Case {
    std::function<void()> write;
    const char* line;
  };
  // Every change of length: first line, same form, longer to shorter, shorter to longer.
  const Case cases[] = {
      {[] { UTIL_COUNTER_ITERATION(12.0, 3); },
       "Calculation step - 12.00 mol.% crystallized, iteration -    3 of 5000\n"},
      {[] { UTIL_COUNTER_ITERATION(0.0, 0); },
       "Calculation step -  0.00 mol.% crystallized, iteration -    0 of 5000\n"},
      {[] { UTIL_COUNTER_DONE(13.0); }, "Calculation step - 13.00 mol.% crystallized;\n"},
      {[] { UTIL_COUNTER_ITERATION(99.994, 5000); },
       "Calculation step - 99.99 mol.% crystallized, iteration - 5000 of 5000\n"},
      {[] { UTIL_COUNTER_DONE(100.0); }, "Calculation step - ***** mol.% crystallized;\n"},
      {[] { UTIL_COUNTER_DONE(7.5); }, "Calculation step -  7.50 mol.% crystallized;\n"},
      {[] { UTIL_COUNTER_ITERATION(100.0, 17); },
       "Calculation step - ***** mol.% crystallized, iteration -   17 of 5000\n"},
  };
  for (const Case& c : cases) {
    c.write();
    UTIL_COUNTER_FLUSH();
    EXPECT_EQ(READ_FILE(kFileCounter), c.line);
    EXPECT_EQ(OUTPUT_NAMES(), kOnlyTheCounter);
  }
}

TEST_F(ControlFiles, ManyWritesLeaveOnlyTheLastLine) {
  fs::create_directory("OUTPUT");
  WRITE_FILE(kFileCounter, "a line of an earlier run, longer than any progress line of this one\nand a second\n");
  const PROGRESS_RUN run(1000);
  for (const auto& write : run.writes) write();
  UTIL_COUNTER_FLUSH();  // the end of the sample
  EXPECT_EQ(READ_FILE(kFileCounter), run.lines.back());
  EXPECT_EQ(OUTPUT_NAMES(), kOnlyTheCounter);
}

TEST_F(ControlFiles, ReaderAlwaysFindsOneWholeWrittenLineAndNeverAnOlderOne) {
  fs::create_directory("OUTPUT");
  const PROGRESS_RUN run(2000);
  std::unordered_map<std::string, int> order;
  for (int k = 0; k < static_cast<int>(run.lines.size()); ++k) order[run.lines[k]] = k;

  run.writes[0]();
  std::atomic<bool> writing_done{false};
  std::atomic<long> reads{0};
  std::vector<std::string> wrong;  // owned by the reader until it is joined
  std::thread reader([&] {
    int latest_seen = 0;
    while (!writing_done.load() || reads.load() == 0) {
      const std::string text = READ_FILE(kFileCounter);
      reads.fetch_add(1);
      const auto found = order.find(text);
      if (found == order.end()) {
        wrong.push_back(text.empty() ? "(empty or missing)" : text);
      } else if (found->second < latest_seen) {
        wrong.push_back("older line after line " + std::to_string(latest_seen) + ": " + text);
      } else {
        latest_seen = found->second;
      }
    }
  });
  while (reads.load() == 0) std::this_thread::yield();  // the reader runs before the writes begin
  for (const auto& write : run.writes) {
    write();
    UTIL_COUNTER_FLUSH();  // every line is written
  }
  writing_done = true;
  reader.join();

  EXPECT_TRUE(wrong.empty()) << wrong.size() << " bad reads of " << reads.load() << ", first: " << wrong.front();
  EXPECT_EQ(READ_FILE(kFileCounter), run.lines.back());
  EXPECT_EQ(OUTPUT_NAMES(), kOnlyTheCounter);
}

TEST_F(ControlFiles, FileLeftByAKilledRunIsOverwrittenAndRemoved) {
  fs::create_directory("OUTPUT");
  // A run killed while writing leaves the new line's file beside the progress file.
  WRITE_FILE("OUTPUT/COUNTER.TXT.tmp", "Calculation step - 55.00 mol.% crystallized, iteration - 4999 of 5000\n");
  UTIL_COUNTER_DONE(1.0);
  EXPECT_EQ(READ_FILE(kFileCounter), DONE_LINE(1.0));
  EXPECT_EQ(OUTPUT_NAMES(), kOnlyTheCounter);
}

// The first line of a run and of each sample is written at once, later ones at
// most every 0.1 s; the line held back is written when the sample ends.
TEST_F(ControlFiles, ProgressFileGetsTheFirstLineAtOnceAndTheLatestAtTheEnd) {
  fs::create_directory("OUTPUT");
  const auto written = std::chrono::steady_clock::now();
  UTIL_COUNTER_ITERATION(1.0, 0);
  EXPECT_EQ(READ_FILE(kFileCounter), ITERATION_LINE(1.0, 0)) << "the run's first line";
  UTIL_COUNTER_ITERATION(1.0, 1);
  const std::string between = READ_FILE(kFileCounter);
  if (std::chrono::steady_clock::now() - written < std::chrono::milliseconds(100)) {
    EXPECT_EQ(between, ITERATION_LINE(1.0, 0)) << "a line within 0.1 s of the last write is held back";
  }
  UTIL_COUNTER_FLUSH();
  EXPECT_EQ(READ_FILE(kFileCounter), ITERATION_LINE(1.0, 1)) << "the sample's last line";
  UTIL_COUNTER_FLUSH();
  EXPECT_EQ(READ_FILE(kFileCounter), ITERATION_LINE(1.0, 1)) << "nothing held: nothing written";

  UTIL_COUNTER_DONE(2.0);
  EXPECT_EQ(READ_FILE(kFileCounter), DONE_LINE(2.0)) << "the next sample's first line";
  std::this_thread::sleep_for(kPastTheInterval);
  UTIL_COUNTER_ITERATION(3.0, 7);
  EXPECT_EQ(READ_FILE(kFileCounter), ITERATION_LINE(3.0, 7)) << "0.1 s after the last write";
  EXPECT_EQ(OUTPUT_NAMES(), kOnlyTheCounter);
}

TEST_F(ControlFiles, ProgressFileThatCannotBeOpenedEndsTheProgram) {
  const std::string message = " [ERROR] OUTPUT/COUNTER.TXT: cannot open the progress file for writing: ";
  const std::string in_the_way = "not a file it may write (a directory or a write-protected file)\n";
  {
    SCOPED_TRACE("no OUTPUT directory");
    const auto [status, out] = ENDING_OF([] { UTIL_COUNTER_DONE(1.0); });
    EXPECT_EQ(status, kExitFailure);
    EXPECT_EQ(out, message + "No such file or directory\n");
  }
  {
    SCOPED_TRACE("a directory in the progress file's place at the run's first line");
    UTIL_CLEARCONTROL();  // a new run
    fs::create_directories("OUTPUT/COUNTER.TXT");
    WRITE_FILE("OUTPUT/COUNTER.TXT/front-end.dat", "kept\n");
    const auto [status, out] = ENDING_OF([] { UTIL_COUNTER_ITERATION(1.0, 2); });
    EXPECT_EQ(status, kExitFailure);
    EXPECT_EQ(out, message + in_the_way);
    EXPECT_EQ(READ_FILE("OUTPUT/COUNTER.TXT/front-end.dat"), "kept\n") << "the directory is left alone";
    EXPECT_EQ(OUTPUT_NAMES(), kOnlyTheCounter);
  }
  {
    SCOPED_TRACE("a directory put in its place while the sample runs");
    fs::remove_all("OUTPUT/COUNTER.TXT");
    UTIL_CLEARCONTROL();
    UTIL_COUNTER_ITERATION(1.0, 0);
    fs::remove("OUTPUT/COUNTER.TXT");
    fs::create_directory("OUTPUT/COUNTER.TXT");
    const auto [status, out] = ENDING_OF([] {
      UTIL_COUNTER_ITERATION(1.0, 1);
      UTIL_COUNTER_FLUSH();  // the end of the sample at the latest
    });
    EXPECT_EQ(status, kExitFailure);
    EXPECT_EQ(out, message + in_the_way);
  }
}

TEST_F(ControlFiles, FailedWriteEndsTheProgramAndKeepsTheLastLine) {
  fs::create_directory("OUTPUT");
  UTIL_COUNTER_DONE(3.0);
  const auto [status, out] = ENDING_WITH_FILES_LIMITED_TO(8, [] {
    UTIL_COUNTER_ITERATION(3.0, 1);
    UTIL_COUNTER_FLUSH();
  });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(out, " [ERROR] OUTPUT/COUNTER.TXT: cannot write the progress file: File too large\n");
  EXPECT_EQ(READ_FILE(kFileCounter), DONE_LINE(3.0));
  EXPECT_EQ(OUTPUT_NAMES(), kOnlyTheCounter);
}
