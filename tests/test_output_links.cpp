// The result files of a run stay in the OUTPUT/ directory the run took at its
// start: an OUTPUT renamed away and replaced by a symbolic link while the run
// works gets nothing written, renamed or deleted in the folder the link names.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/TORVELIX_SampleFiles.h"
#include "modules/_lib_data.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

/// The files under `dir` with their bytes (links as their targets).
std::map<std::string, std::string> FILES_IN(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    files[e.path().filename().string()] =
        e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : READ_FILE(e.path());
  return files;
}

/// A run's hold on OUTPUT/, let go however the test ends.
struct HELD_OUTPUT {
  HELD_OUTPUT() { DATA_LOCKOUTPUT(); }
  ~HELD_OUTPUT() {
    DATA_OUTPUT.held.clear();
    UTIL_CLEARCONTROL();
    DATA_UNLOCKOUTPUT();
  }
  HELD_OUTPUT(const HELD_OUTPUT&) = delete;
  HELD_OUTPUT& operator=(const HELD_OUTPUT&) = delete;
};

}  // namespace

TEST(OutputLinks, AnOutputSwappedForALinkDuringTheRunIsNotWrittenThrough) {
  TempWorkDir wd;
  fs::create_directories("elsewhere");
  for (const char* name : {"00000001.Z7.TXT", "COUNTER.TXT", "RUN_STATE.TXT", "00000001_OLD.Z7.TXT",
                           "00000001_B1.Z7.TXT.part", "00000001_B1.Z7.TXT"})
    WRITE_FILE(fs::path("elsewhere") / name, std::string("not the run's: ") + name + "\n");
  const auto elsewhere = FILES_IN("elsewhere");
  fs::create_directories("OUTPUT");
  WRITE_FILE("OUTPUT/00000001_OLD.Z7.TXT", "an earlier run's\n");
  WRITE_FILE("OUTPUT/RUN_STATE.TXT", "state\tfinished\nfile\tOUTPUT/00000001_OLD.Z7.TXT\n");
  UTIL_CLEARCONTROL();
  const HELD_OUTPUT held;
  fs::rename("OUTPUT", "taken");
  fs::create_directory_symlink("elsewhere", "OUTPUT");

  DATA_SAMPLEFILES_BEGIN();  // the per-sample files the earlier run listed go
  DATA_WRITECLOSE(DATA_OPENRESULT(kFileAllRows, RESULT_OPEN::kTruncate, "[ERROR]"), kFileAllRows, "rows\n",
                  "[ERROR]");
  DATA_RUNSTATE_BEGIN();
  UTIL_COUNTER_ITERATION(1.0, 0);
  const std::string& part = DATA_NEW_SAMPLEFILE("B1");
  DATA_APPENDROWS(DATA_HELDRESULT(part, RESULT_OPEN::kAppend, "[error]"), "B1 row\n");
  DATA_END_SAMPLEFILE();  // the sample's file takes its name
  DATA_RUNSTATE_END(kExitOk, true);

  EXPECT_EQ(FILES_IN("elsewhere"), elsewhere);
  const auto taken = FILES_IN("taken");
  EXPECT_EQ(taken.count("00000001_OLD.Z7.TXT"), 0u);
  EXPECT_EQ(taken.at("00000001.Z7.TXT"), "rows\n");
  EXPECT_EQ(taken.at("00000001_B1.Z7.TXT"), "B1 row\n");
  EXPECT_EQ(taken.count("00000001_B1.Z7.TXT.part"), 0u);
  EXPECT_EQ(taken.at("RUN_STATE.TXT").rfind("state\tfinished\n", 0), 0u);
  EXPECT_EQ(taken.at("COUNTER.TXT").rfind("Calculation step -  1.00 mol.% crystallized, iteration -    0", 0), 0u);
}
