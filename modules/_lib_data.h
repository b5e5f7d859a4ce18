// MLIB_DATA: run control files and progress counter, the composition table
// reader and the tab-separated result table writer.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "modules/_lib_chemistry.h"

/// Files of the run in the working directory.
inline constexpr const char* kFileAllRows = "OUTPUT/00000001.Z7.TXT";
inline constexpr const char* kFileSummary = "OUTPUT/OUTPUT.TXT";
inline constexpr const char* kFileCounter = "OUTPUT/COUNTER.TXT";
inline constexpr const char* kOutputDir = "OUTPUT";
inline constexpr const char* kFileConfig = "__INPUT";

// ---- run control files and progress ------------------------------------------

/// Deletes "__NEXT", "__STOP" and "__PAUSE" of the working directory.
void UTIL_CLEARCONTROL();
/// Waits for one line on standard input while "./__PAUSE" exists.
void UTIL_CHECKPAUSE();
/// Ends the program (status 0, no message) when "./__STOP" exists.
void UTIL_CHECKSTOP();
/// -1 when "./__NEXT" existed (it is deleted), 0 otherwise.
int UTIL_CHECKNEXT();
/// Rewrites OUTPUT/COUNTER.TXT during the balancing of a step.
void UTIL_COUNTER_ITERATION(double percent, int iteration);
/// Rewrites OUTPUT/COUNTER.TXT after a step has been balanced.
void UTIL_COUNTER_DONE(double percent);

// The marker files are looked for at most every 0.1 s of wall time and at the
// first check after a result row; between looks a check finds no marker
// without touching the file system. The progress file is written at most
// every 0.1 s: the two routes above hold the latest line back and write it
// once that time has passed since the last write. The first line of a run or
// of a sample (after a flush) is written at once, and a flush writes the line
// held back. UTIL_CLEARCONTROL starts that cadence afresh (a new run): the next
// checks look, the next line is written at once, a held-back line is dropped.

/// The next check of each marker looks at the file system (after a result row).
void UTIL_CHECK_MARKERS_NOW();
/// Writes the progress line held back (nothing when none is): at the end of a
/// sample and of the run. The next line is then written at once. A failure
/// ends the program as any write of the progress file does; with `ending`
/// (the program is ending already) it is passed over in silence.
void UTIL_COUNTER_FLUSH(bool ending = false);

// ---- composition table ------------------------------------------------------

/// Most columns the composition table may have.
inline constexpr int kMaxColumns = 272;

/// Module state of the composition-table reader.
struct MLIB_DATA_TABLE_STATE {
  std::FILE* file = nullptr;
  std::string file_name;
  int line_no = 0;               // lines read from the file so far
  Arr1<std::string> column_titles;
  Arr1<std::array<int, 3>> column_map;  // (kind, first index, second index)
  int row_count = 0;
  bool table_end = false;
  long long rows_after_end = 0;  // lines with text after two empty lines ended the table
  int end_line_no = 0;           // the line of the second empty line
  int short_lines = 0;           // lines with one character of text, read as empty lines
  bool untitled_cells_noted = false;  // a row's cells past the last title have been said
  bool row_has_t = false;  // the row gave a temperature cell: row_t_c, degC
  double row_t_c = 0.0;
  /// Why the row cannot be computed: its first oxide or stop cell that is not
  /// a number, as `column "SiO2": cannot read "7-8" as a number` (empty when none).
  std::string row_fault;
};
extern MLIB_DATA_TABLE_STATE DATA_TABLE;

/// Reads the next row of the composition table `file_name` into the system
/// record and the phase table. True when a row was read or the end of the
/// table was met (`DATA_TABLE.table_end`); false when a kind-1 or kind-5 cell
/// is not a number: the whole row is read all the same (its name too), and
/// `DATA_TABLE.row_fault` names the first such cell.
bool MLIB_DATA_READ_FILE(std::string_view file_name);
/// Lines with text left in the open composition table after the last row read
/// (0 when no table is open); the table is read to its end.
long long MLIB_DATA_ROWS_LEFT();
/// Closes the table and resets the reader (test fixtures and end of run).
void MLIB_DATA_CLOSE();

// ---- result table writer -----------------------------------------------------

/// One cell of the pending result row.
struct OUTPUT_CELL {
  int width = 0;      // display width of the column, characters (1..99)
  std::string title;  // 32 characters
  std::string value;  // 64 characters, already formatted
};

/// A file descriptor owned by one object, closed (unchecked) when the object
/// goes; `release` hands it over for a checked close.
class UNIQUE_FD {
 public:
  UNIQUE_FD() = default;
  explicit UNIQUE_FD(int fd) : fd_(fd) {}
  UNIQUE_FD(UNIQUE_FD&& other) noexcept : fd_(other.release()) {}
  UNIQUE_FD& operator=(UNIQUE_FD&& other) noexcept;
  UNIQUE_FD(const UNIQUE_FD&) = delete;
  UNIQUE_FD& operator=(const UNIQUE_FD&) = delete;
  ~UNIQUE_FD();
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

/// A result file held open while rows are appended to it: the run's tables
/// for the run, a per-sample file for its sample.
struct RESULT_FILE_T {
  std::string path;
  std::string prescribed;  // the message start of its failures, "[error]" or "[ERROR]"
  UNIQUE_FD fd;
  long long size_bytes = 0;  // the file's length after its last whole row
};

/// Module state of the result table writer: the pending row, the number
/// of rows written so far and the result files held open.
struct MLIB_DATA_OUTPUT_STATE {
  Arr1<OUTPUT_CELL> cells;  // cell_count - 1 cells
  int cell_count = 1;       // the next free cell
  long long rows_written = 0;
  std::vector<RESULT_FILE_T> held;  // closed with the state (the run's reset)
};
extern MLIB_DATA_OUTPUT_STATE DATA_OUTPUT;

void DATA_OUTPUTINIT();
void DATA_OUTPUTROWS(std::string_view format, int width, std::string_view title, std::string_view value);
void DATA_OUTPUTROWI(std::string_view format, int width, std::string_view title, long long value);
void DATA_OUTPUTROWF(std::string_view format, int width, std::string_view title, double value);
// ---- result files ---------------------------------------------------------------

/// How a result file is opened for writing (never through a symbolic link).
enum class RESULT_OPEN { kAppend, kAppendExisting, kTruncate };
/// Opens a result file; on failure ends the program with `prescribed` (the
/// message front-ends know), the file and the system's reason. Returns its descriptor.
int DATA_OPENRESULT(const std::string& path, RESULT_OPEN how, std::string_view prescribed);
/// Whether the open file holds nothing yet.
bool DATA_RESULTEMPTY(int fd);
/// Writes all of `text` to `fd` and closes it; on failure ends the program as above.
void DATA_WRITECLOSE(int fd, const std::string& path, std::string_view text, std::string_view prescribed);
/// Writes all of `text` to `fd` and closes it: 0, or the errno value of the failure.
int DATA_WRITEALL(int fd, std::string_view text);
/// Takes OUTPUT/ for this run: makes it when it is missing, opens it once
/// (refusing, with one line naming it and status 1, an OUTPUT that is a
/// symbolic link, not a directory, or not the user's own) and takes its
/// exclusive lock (OUTPUT/.lock); a second run in the same working directory
/// ends at once with one line and status 1. Nothing in OUTPUT/ is written or
/// deleted before.
void DATA_LOCKOUTPUT();
/// Releases the lock and the directory (at the end of the run, and when the
/// run state is reset).
void DATA_UNLOCKOUTPUT();

/// Where a file operation on `path` is made: a name under OUTPUT/ relative to
/// the directory the run took (what stands at the name OUTPUT later does not
/// matter), any other name, and every name while no run holds OUTPUT/,
/// relative to the working directory. For the *at() calls of the system.
struct DATA_AT_T {
  int dir;           // a directory descriptor, or AT_FDCWD
  std::string name;  // the name relative to it
};
DATA_AT_T DATA_AT(std::string_view path);
/// Ends the program: "<prescribed> <path>: cannot <action>: <the system's reason>".
[[noreturn]] void DATA_RESULTFAIL(std::string_view prescribed, const std::string& path, std::string_view action,
                                  int error);

/// OUTPUT/RUN_STATE.TXT: "running" (with the process and its start) when a
/// run has taken OUTPUT/; "finished" or "ended early" with the exit status
/// when it ends (written as far as it can be when the run ends early).
void DATA_RUNSTATE_BEGIN();
void DATA_RUNSTATE_END(int exit_status, bool finished, const std::string& samples = {});
/// Adds `steps` to the run's "unconverged steps", the steps whose equilibrium
/// did not converge within its passes (written when the run ends).
void DATA_RUNSTATE_COUNT_UNCONVERGED(long long steps);
/// Lists `path`, a per-sample file the run creates, in the run's state:
/// "file" and the path (nothing outside a run). A ".part" file is listed as
/// soon as it is made, a finished file's name before the rename that makes it.
void DATA_RUNSTATE_CREATES(const std::string& path);
/// The files an earlier run's OUTPUT/RUN_STATE.TXT says it created: its
/// "file" lines and the files of its "sample" lines, as written there (none
/// when there is no such file). Read before this run's state replaces it.
std::vector<std::string> DATA_RUNSTATE_EARLIER_FILES();

/// Appends the pending row (after the title line when the file is empty) and
/// returns the length of the data line.
int DATA_OUTPUTFILE(std::string_view file_name);
/// Appends one line to a text file (OUTPUT/OUTPUT.TXT summaries).
void DATA_APPENDLINE(std::string_view file_name, std::string_view line);

// Both keep the file open from its first row on (DATA_HELDRESULT) and write
// each row, title line included, with one write: a reader sees every row as
// soon as it is written.

/// The result file `path` held open for rows: opened as `how` at its first
/// row (failures as DATA_OPENRESULT), kept until it is closed.
RESULT_FILE_T& DATA_HELDRESULT(const std::string& path, RESULT_OPEN how, std::string_view prescribed);
/// Appends whole rows to the held file; a failure cuts a row written in part
/// back to the last whole row and ends the program naming the file.
void DATA_APPENDROWS(RESULT_FILE_T& file, std::string_view text);
/// Closes the held file `path` (nothing when it is not held); a failed close
/// ends the program as a failed write.
void DATA_CLOSERESULT(const std::string& path);
/// The end of a run's writing: the progress line held back is written and
/// every held result file closed, failures ending the program.
void DATA_ENDWRITING();

/// Lives for the length of a run (TORVELIX_RUN). When the run ends early, by
/// a fatal error or a stop request (the program ending from within it), it
/// writes the progress line held back as far as it can and closes the held
/// result files; a sample's ".part" file keeps its name. At its start it
/// forgets result files left held outside a run.
class DATA_RUN_WRITING_T {
 public:
  DATA_RUN_WRITING_T();
  ~DATA_RUN_WRITING_T();
  DATA_RUN_WRITING_T(const DATA_RUN_WRITING_T&) = delete;
  DATA_RUN_WRITING_T& operator=(const DATA_RUN_WRITING_T&) = delete;
};
