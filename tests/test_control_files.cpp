// Run control by marker files (__PAUSE, __NEXT, __STOP) and the one-line
// progress file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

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

}  // namespace

class ControlFiles : public testing::Test {
 protected:
  TempWorkDir wd;
};

TEST_F(ControlFiles, NextIsActedOnOnceAndDeleted) {
  EXPECT_EQ(UTIL_CHECKNEXT(), 0);
  WRITE_FILE("__NEXT", "");
  EXPECT_EQ(UTIL_CHECKNEXT(), -1);
  EXPECT_FALSE(fs::exists("__NEXT"));
  EXPECT_EQ(UTIL_CHECKNEXT(), 0);
}

TEST_F(ControlFiles, StopEndsTheProgramWithSuccessAndKeepsTheMarker) {
  UTIL_CHECKSTOP();  // nothing happens without the marker
  WRITE_FILE("__STOP", "");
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
}

TEST_F(ControlFiles, PauseWaitsForOneLineAtEveryCheckWhileTheMarkerExists) {
  WRITE_FILE("answers.txt", "go on\r\nsecond\nthird\n");
  StdinFromFile in("answers.txt");
  UTIL_CHECKPAUSE();  // no marker: standard input is not touched
  WRITE_FILE("__PAUSE", "");
  UTIL_CHECKPAUSE();
  UTIL_CHECKPAUSE();
  EXPECT_TRUE(fs::exists("__PAUSE")) << "the front-end removes the marker";
  EXPECT_EQ(REST_OF_STDIN(), "third\n") << "one line consumed per pause";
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

TEST_F(ControlFiles, UnreadableMarkerCountsAsAbsent) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not apply to root";
  WRITE_FILE("__NEXT", "");
  fs::permissions("__NEXT", fs::perms::none);
  EXPECT_EQ(UTIL_CHECKNEXT(), 0);
  EXPECT_TRUE(fs::exists("__NEXT"));
}

TEST_F(ControlFiles, ProgressFileHoldsTheLatestLineInOneOfTwoForms) {
  fs::create_directory("OUTPUT");
  struct Case {
    std::function<void()> write;
    const char* line;
  };
  const Case cases[] = {
      {[] { UTIL_COUNTER_ITERATION(12.0, 3); },
       "Calculation step - 12.00 mol.% crystallized, iteration -    3 of 5000"},
      {[] { UTIL_COUNTER_ITERATION(0.0, 0); },
       "Calculation step -  0.00 mol.% crystallized, iteration -    0 of 5000"},
      {[] { UTIL_COUNTER_ITERATION(99.994, 5000); },
       "Calculation step - 99.99 mol.% crystallized, iteration - 5000 of 5000"},
      {[] { UTIL_COUNTER_DONE(13.0); }, "Calculation step - 13.00 mol.% crystallized;"},
      {[] { UTIL_COUNTER_DONE(100.0); }, "Calculation step - ***** mol.% crystallized;"},
  };
  for (const Case& c : cases) {
    c.write();
    EXPECT_EQ(READ_FILE(kFileCounter), std::string(c.line) + "\n");
  }
}

TEST_F(ControlFiles, ProgressFileThatCannotBeWrittenEndsTheProgram) {
  testing::internal::CaptureStdout();
  int status = -1;
  try {
    UTIL_COUNTER_DONE(1.0);  // no OUTPUT directory
  } catch (const ProgramEnd& e) {
    status = e.status;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kExitFailure);
  EXPECT_NE(out.find("OUTPUT/COUNTER.TXT"), std::string::npos) << out;
}
