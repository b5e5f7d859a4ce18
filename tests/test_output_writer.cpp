// The result table writer: title line only on an empty file, right-aligned
// fields cut to their width, a TAB after every cell, one row to several files.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Reset.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_data.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

/// A small row of the kinds the result rows use.
void BUILD_ROW(const std::string& name) {
  DATA_OUTPUTINIT();
  DATA_OUTPUTROWI("(I4)", 4, "#", 7);
  DATA_OUTPUTROWS("(A64)", 64, "Sample", name);
  DATA_OUTPUTROWF("(F8.2)", 8, "T(C)", 1200.0);
}

/// The lowest descriptor number free: a file opened and closed again leaves it
/// as it was.
int LOWEST_FREE_FD() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

}  // namespace

class OutputWriter : public testing::Test {
 protected:
  TempWorkDir wd;
  void SetUp() override { DATA_OUTPUTINIT(); }
  void TearDown() override { DATA_OUTPUT = MLIB_DATA_OUTPUT_STATE{}; }  // as the run's reset: held files closed
};

TEST_F(OutputWriter, TitleLineOnlyOnAnEmptyFile) {
  BUILD_ROW("Basalt-001");
  const std::string data = "   7\t" + std::string(54, ' ') + "Basalt-001\t 1200.00\t";
  EXPECT_EQ(DATA_OUTPUTFILE("rows.txt"), static_cast<int>(data.size()));
  const std::string title = "   #\t" + std::string(58, ' ') + "Sample\t    T(C)\t";
  EXPECT_EQ(READ_FILE("rows.txt"), title + "\n" + data + "\n");

  EXPECT_EQ(DATA_OUTPUTFILE("rows.txt"), static_cast<int>(data.size()));
  EXPECT_EQ(READ_FILE("rows.txt"), title + "\n" + data + "\n" + data + "\n") << "the second call adds one line";

  WRITE_FILE("empty.txt", "");
  DATA_OUTPUTFILE("empty.txt");
  EXPECT_EQ(READ_FILE("empty.txt"), title + "\n" + data + "\n") << "an existing empty file gets the titles";
}

TEST_F(OutputWriter, OneRowGoesToSeveralFilesAndEveryLineHasATabPerCell) {
  DATA_OUTPUTINIT();
  for (int i = 1; i <= 400; ++i) DATA_OUTPUTROWF("(F12.4)", 12, "c" + std::to_string(i), i * 0.5);
  EXPECT_EQ(DATA_OUTPUT.cell_count, 401);
  DATA_OUTPUTFILE("a.txt");
  DATA_OUTPUTFILE("b.txt");
  EXPECT_EQ(READ_FILE("a.txt"), READ_FILE("b.txt")) << "the row is not cleared by writing it";
  for (const std::string& line : SPLIT_LINES(READ_FILE("a.txt"))) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 400);
    EXPECT_EQ(line.back(), '\t');
    EXPECT_EQ(line.size(), 400u * 13u);
  }
  EXPECT_EQ(SPLIT_TABS(SPLIT_LINES(READ_FILE("a.txt"))[1])[399], "    200.0000");
}

TEST_F(OutputWriter, WideValuesAndTitlesAreCutAndOverflowsShowAsterisks) {
  DATA_OUTPUTINIT();
  DATA_OUTPUTROWF("(F12.4)", 8, "a-long-title", 1.5);   // "      1.5000" -> first 8 characters
  DATA_OUTPUTROWF("(F8.2)", 8, "big", 123456789.0);       // does not fit F8.2
  DATA_OUTPUTROWI("(I4)", 4, "n", 123456);
  DATA_OUTPUTROWS("(A8)", 4, "s", "abcdefghij");          // A8 keeps 8, the width 4
  DATA_OUTPUTROWF("(Q8.2)", 6, "bad", 3.0);                // an unusable layout leaves the cell blank
  DATA_OUTPUTROWS("(A64)", 6, std::string(40, 't'), "x");
  DATA_OUTPUTFILE("w.txt");
  const auto lines = SPLIT_LINES(READ_FILE("w.txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "a-long-t\t     big\t   n\t   s\t   bad\ttttttt\t");
  EXPECT_EQ(lines[1], "      1.\t********\t****\tabcd\t      \t     x\t");
}

TEST_F(OutputWriter, EmptyRowWritesEmptyLines) {
  EXPECT_EQ(DATA_OUTPUTFILE("e.txt"), 0);
  EXPECT_EQ(READ_FILE("e.txt"), "\n\n");
  EXPECT_EQ(DATA_OUTPUTFILE("e.txt"), 0);
  EXPECT_EQ(READ_FILE("e.txt"), "\n\n\n");
}

TEST_F(OutputWriter, UnopenableFileEndsTheProgram) {
  BUILD_ROW("x");
  const auto [status, out] = ENDING_OF([] { DATA_OUTPUTFILE("no/such/dir/rows.txt"); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(out, " [error] no/such/dir/rows.txt: cannot open the file for writing: No such file or directory\n");
}

TEST_F(OutputWriter, SummaryLinesAppendToTheExistingFile) {
  WRITE_FILE("OUTPUT.TXT", "first\n");
  DATA_APPENDLINE("OUTPUT.TXT", "[s1] T =   1200.0   ");
  EXPECT_EQ(READ_FILE("OUTPUT.TXT"), "first\n[s1] T =   1200.0\n");
  const auto [status, out] = ENDING_OF([] { DATA_APPENDLINE("MISSING.TXT", "x"); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_NE(out.find("MISSING.TXT"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists("MISSING.TXT"));
}

// A result file stays open from its first row until it is closed (its sample
// or the run ends) or the run's state is reset; every row is in the file as
// soon as it is written, and a file opened again gets no second title line.
TEST_F(OutputWriter, FilesStayOpenForTheirRowsAndAreClosedWithoutALeak) {
  const int free_fd = LOWEST_FREE_FD();
  BUILD_ROW("A");
  const std::string title = "   #\t" + std::string(58, ' ') + "Sample\t    T(C)\t\n";
  const std::string data = "   7\t" + std::string(63, ' ') + "A\t 1200.00\t\n";
  DATA_OUTPUTFILE("rows.txt");
  WRITE_FILE("summary.txt", "");
  DATA_APPENDLINE("summary.txt", "first");
  DATA_APPENDLINE("summary.txt", "second");
  EXPECT_EQ(READ_FILE("summary.txt"), "first\nsecond\n");
  EXPECT_NE(LOWEST_FREE_FD(), free_fd) << "held open between rows";
  DATA_CLOSERESULT("rows.txt");
  DATA_OUTPUTFILE("rows.txt");
  EXPECT_EQ(READ_FILE("rows.txt"), title + data + data);
  DATA_ENDWRITING();
  EXPECT_EQ(LOWEST_FREE_FD(), free_fd) << "the end of the run closes every file";
  EXPECT_EQ(READ_FILE("summary.txt"), "first\nsecond\n");

  DATA_OUTPUTFILE("rows.txt");
  TORVELIX_RESET();
  EXPECT_EQ(LOWEST_FREE_FD(), free_fd) << "the run's reset closes what a run left open";
  EXPECT_EQ(READ_FILE("rows.txt"), title + data + data + data);
}

// A held file deleted or replaced while the run works is opened again by its
// name, with the rules of a first open: a new table gets its title line, a
// missing summary file or a link in the table's place ends the program.
TEST_F(OutputWriter, AHeldFileDeletedOrReplacedIsOpenedAgainByItsName) {
  BUILD_ROW("A");
  const std::string title = "   #\t" + std::string(58, ' ') + "Sample\t    T(C)\t\n";
  const std::string data = "   7\t" + std::string(63, ' ') + "A\t 1200.00\t\n";
  DATA_OUTPUTFILE("rows.txt");
  fs::remove("rows.txt");
  DATA_OUTPUTFILE("rows.txt");
  EXPECT_EQ(READ_FILE("rows.txt"), title + data);

  WRITE_FILE("victim.txt", "keep me\n");
  fs::remove("rows.txt");
  fs::create_symlink("victim.txt", "rows.txt");
  const auto [link_status, link_out] = ENDING_OF([] { DATA_OUTPUTFILE("rows.txt"); });
  EXPECT_EQ(link_status, kExitFailure);
  EXPECT_EQ(link_out, " [error] rows.txt: cannot open the file for writing: Too many levels of symbolic links\n");
  EXPECT_EQ(READ_FILE("victim.txt"), "keep me\n");

  WRITE_FILE("summary.txt", "");
  DATA_APPENDLINE("summary.txt", "first");
  fs::remove("summary.txt");
  const auto [gone_status, gone_out] = ENDING_OF([] { DATA_APPENDLINE("summary.txt", "second"); });
  EXPECT_EQ(gone_status, kExitFailure);
  EXPECT_EQ(gone_out, " [ERROR] summary.txt: cannot open the file for writing: No such file or directory\n");
}

// A run that ends early (any fatal error, a stop) closes its files and writes
// the progress line it held back, without a second message.
TEST_F(OutputWriter, ARunThatEndsEarlyClosesItsFilesAndWritesTheHeldProgressLine) {
  fs::create_directory("OUTPUT");
  UTIL_CLEARCONTROL();
  const int free_fd = LOWEST_FREE_FD();
  const auto [status, out] = ENDING_OF([] {
    const DATA_RUN_WRITING_T writing;
    BUILD_ROW("A");
    DATA_OUTPUTFILE("rows.txt");
    UTIL_COUNTER_ITERATION(5.0, 1);
    UTIL_COUNTER_ITERATION(5.0, 2);  // held back, or written if 0.1 s has passed
    PROGRAM_FAIL("[ERROR] a thermometer file went missing");
  });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(out, " [ERROR] a thermometer file went missing\n");
  EXPECT_EQ(READ_FILE(kFileCounter), "Calculation step -  5.00 mol.% crystallized, iteration -    2 of 5000\n");
  EXPECT_EQ(LOWEST_FREE_FD(), free_fd);
  EXPECT_EQ(SPLIT_LINES(READ_FILE("rows.txt")).size(), 2u);
}

TEST_F(OutputWriter, RowsOfFourHundredCellsAreCheap) {
  const auto start = std::chrono::steady_clock::now();
  constexpr int kRows = 500;
  for (int r = 0; r < kRows; ++r) {
    DATA_OUTPUTINIT();
    for (int i = 1; i <= 400; ++i) DATA_OUTPUTROWF("(F12.4)", 12, "column", r + i * 1e-3);
    DATA_OUTPUTFILE("perf.txt");
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(SPLIT_LINES(READ_FILE("perf.txt")).size(), static_cast<std::size_t>(kRows + 1));
  RecordProperty("ms_per_row", std::to_string(ms / kRows));
  EXPECT_LT(ms / kRows, 20.0) << "a result row is written every step";
}
