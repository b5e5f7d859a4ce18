// The command line as a user meets it: --help, --version, an unknown option,
// a working directory as the first argument, and the default thermometer set
// for a working directory without any.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = TORVELIX_SOURCE_DIR;
const fs::path kExample = kSource / "examples" / "basalts";
const fs::path kThermometers = kSource / "data" / "thermometers";

struct OUTCOME {
  int status = -1;
  std::string out, err;
};

/// Runs the program in `dir` with `args` (already quoted as needed) and
/// environment assignments `env`, standard input empty.
OUTCOME RUN(const fs::path& dir, const std::string& args, const std::string& env = "") {
  const std::string cmd = "cd '" + dir.string() + "' && " + env + " '" TORVELIX_BIN "' " + args +
                          " </dev/null >.out 2>.err";
  const int rc = std::system(cmd.c_str());
  OUTCOME o{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, READ_FILE(dir / ".out"), READ_FILE(dir / ".err")};
  fs::remove(dir / ".out");
  fs::remove(dir / ".err");
  return o;
}

/// The example's configuration and table, without its thermometer files.
void COPY_EXAMPLE_INPUTS(const fs::path& to, bool with_thermometers) {
  fs::create_directories(to);
  for (const auto& f : fs::directory_iterator(kExample)) {
    const std::string name = f.path().filename().string();
    const bool thermometer = name.rfind("_THERM_", 0) == 0;
    if (name.rfind("__", 0) == 0 || (thermometer && with_thermometers)) fs::copy_file(f.path(), to / name);
  }
}

std::string FIRST_WORD_AFTER(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  return text.substr(start, text.find('\n', start) - start);
}

}  // namespace

TEST(CommandLine, HelpAndVersionAnswerWithoutTouchingTheDirectory) {
  TempWorkDir wd;
  const OUTCOME help = RUN(wd.dir, "--help");
  EXPECT_EQ(help.status, 0);
  for (const char* part : {"Usage: torvelix [WORKDIR]", "__INPUT", "__COMPOS", "_THERM_", "CRYST", "THERM",
                           "Exit status", "docs/user-guide.md", "docs/errors.md"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  const OUTCOME version = RUN(wd.dir, "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("torvelix ", 0), 0u) << version.out;
  // the id of the shipped set, as its own file gives it
  const std::string set_file = READ_FILE(kThermometers / "THERMOMETER_SET.txt");
  EXPECT_EQ(FIRST_WORD_AFTER(version.out, "default thermometer set "), FIRST_WORD_AFTER(set_file, "name "));
  const OUTCOME unknown = RUN(wd.dir, "--frobnicate");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "torvelix: unknown option --frobnicate (torvelix --help lists the options)\n");
  EXPECT_FALSE(fs::exists(wd.dir / "OUTPUT")) << "no run was started";
}

namespace {

/// Every file under `dir` with its bytes (the program's results included).
std::map<std::string, std::string> SNAPSHOT(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& f : fs::recursive_directory_iterator(dir))
    if (f.is_regular_file()) files[fs::relative(f.path(), dir).string()] = READ_FILE(f.path());
  return files;
}

}  // namespace

// A first argument that is not an existing directory (a mistyped name, a file,
// an option written otherwise) ends the program, naming it, before it reads or
// writes anything: the results of the directory it was started in stay.
TEST(CommandLine, WorkdirThatIsNoDirectoryEndsTheProgramAndTouchesNothing) {
  TempWorkDir wd;
  COPY_EXAMPLE_INPUTS(wd.dir, false);
  WRITE_FILE(wd.dir / "a-file", "x\n");
  ASSERT_EQ(RUN(wd.dir, "").status, 0);
  const auto before = SNAPSHOT(wd.dir);
  struct CASE {
    const char* arg;
    const char* reason;
  };
  for (const CASE& c : {CASE{"wrok", "No such file or directory"}, CASE{"a-file", "Not a directory"},
                        CASE{"a-file/sub", "Not a directory"}, CASE{"-INFO", "No such file or directory"},
                        CASE{"''", "No such file or directory"}}) {
    const OUTCOME o = RUN(wd.dir, c.arg);
    const std::string shown = std::string(c.arg) == "''" ? "" : c.arg;
    EXPECT_EQ(o.status, 1) << c.arg;
    EXPECT_EQ(o.err, "torvelix: " + shown + ": not a directory to work in (" + c.reason +
                         "); nothing was run (torvelix --help)\n")
        << c.arg;
    EXPECT_EQ(o.out, "") << c.arg;
    EXPECT_EQ(SNAPSHOT(wd.dir), before) << c.arg;
  }
}

// A working directory without thermometer files runs on the default set,
// said once, with the same results as a copy of the set in the directory;
// WORKDIR as the first argument runs there and writes nothing where the
// program was started.
TEST(CommandLine, WorkdirArgumentAndDefaultThermometers) {
  TempWorkDir wd;
  COPY_EXAMPLE_INPUTS(wd.dir / "with", true);
  COPY_EXAMPLE_INPUTS(wd.dir / "without", false);
  ASSERT_EQ(RUN(wd.dir / "with", "").status, 0);
  const OUTCOME run = RUN(wd.dir, "without");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.rfind("[NOTE] no _THERM_* files in the working directory: the default thermometer set "
                          "torvelix-default-4 of the source tree is used (",
                          0),
            0u)
      << run.out;
  EXPECT_FALSE(fs::exists(wd.dir / "OUTPUT"));
  EXPECT_EQ(READ_FILE(wd.dir / "without" / "OUTPUT" / "00000001.Z7.TXT"),
            READ_FILE(wd.dir / "with" / "OUTPUT" / "00000001.Z7.TXT"));

  // TORVELIX_THERMOMETERS names the set; a directory without the files there is an error
  const OUTCOME named = RUN(wd.dir / "without", "", "TORVELIX_THERMOMETERS='" + (wd.dir / "with").string() + "'");
  EXPECT_EQ(named.status, 0);
  EXPECT_NE(named.out.find("named by TORVELIX_THERMOMETERS is used (" + fs::weakly_canonical(wd.dir / "with").string()),
            std::string::npos)
      << named.out;
  const OUTCOME wrong = RUN(wd.dir / "without", "", "TORVELIX_THERMOMETERS=/nonexistent");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.out, " [ERROR] TORVELIX_THERMOMETERS=/nonexistent: no directory with _THERM_* thermometer files there\n");

  // a directory with some files is used as it is, without the note
  fs::copy_file(kThermometers / "_THERM_Ol.DAT", wd.dir / "without" / "_THERM_Ol.DAT");
  const OUTCOME partial = RUN(wd.dir / "without", "");
  EXPECT_EQ(partial.out.find("[NOTE]"), std::string::npos);
  EXPECT_EQ(partial.out.rfind("[WARNING] no thermometer for Plagioclase", 0), 0u) << partial.out;
}
