// Run control by files: the empty marker files with which a front-end asks the
// program to pause, to skip the current sample or to stop, and the one-line
// progress file the program rewrites while it balances each step.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "modules/_lib_data.h"
#include "modules/_lib_text.h"

namespace {

constexpr const char* kMarkerNext = "./__NEXT";
constexpr const char* kMarkerStop = "./__STOP";
constexpr const char* kMarkerPause = "./__PAUSE";

/// Set once a __NEXT marker could not be removed in this run; cleared with
/// the markers at the start of a run.
bool next_marker_stuck = false;

/// The balancing iterations of a step are counted against this limit in the
/// progress line.
constexpr int kCounterIterationLimit = 5000;
/// Crystallized fraction in mol% as F5.2, iteration numbers as I4.
constexpr int kPercentWidth = 5;
constexpr int kPercentDecimals = 2;
constexpr int kIterationWidth = 4;
/// Longest answer line read while pausing; the rest of a longer line is dropped.
constexpr std::size_t kPauseLineLen = 1024;

/// A marker exists when it can be opened for reading; its content is not read.
bool MARKER_EXISTS(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

std::string PERCENT_TEXT(double percent) { return FMT_F(percent, kPercentWidth, kPercentDecimals); }

// The progress file is read by front-ends while the program runs, without any
// lock. Each new line is written to a file of its own beside it, which then
// takes the progress file's name in one step: a reader opening the file at any
// moment finds one whole line, the latest or the one before, never an empty
// file or a mix of two lines.

/// Permissions of the new file before the umask, as for any created file.
constexpr mode_t kCounterFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

/// The file the next line is written to. A run killed while writing leaves
/// it behind; the next line written overwrites it.
const char* COUNTER_NEXT_PATH() {
  static const std::string path = std::string(kFileCounter) + ".tmp";
  return path.c_str();
}

[[noreturn]] void COUNTER_OPEN_FAILED(const std::string& why) {
  PROGRAM_FAIL("[ERROR] " + std::string(kFileCounter) + ": cannot open the progress file for writing: " + why);
}

/// Ends the program after the system refused to write or place the new line
/// (`error`, an errno value); the progress file keeps the line it held.
[[noreturn]] void COUNTER_WRITE_FAILED(int error) {
  ::unlink(COUNTER_NEXT_PATH());
  PROGRAM_FAIL("[ERROR] " + std::string(kFileCounter) + ": cannot write the progress file: " + std::strerror(error));
}

/// Whatever holds the progress file's name must be a file the program could
/// open for writing, as long as the file was rewritten where it stood: a
/// directory or a write-protected file in its place ends the program.
bool COUNTER_REPLACEABLE() {
  struct stat st {};
  if (::stat(kFileCounter, &st) != 0) return errno == ENOENT;  // the first line of the run
  return S_ISREG(st.st_mode) && ::access(kFileCounter, W_OK) == 0;
}

/// Gives the new file the progress file's name. The two names are exchanged
/// and the old file is deleted: ext4 flushes a file renamed over an existing
/// one (hundreds of microseconds per line), but not files that swap names.
/// Where there is nothing to exchange with yet, or the file system cannot
/// exchange names, a plain rename does the same. The old file is deleted, not
/// written again: a reader that opened it just before keeps reading its line.
bool COUNTER_PUT_IN_PLACE(const char* next) {
  if (::renameat2(AT_FDCWD, next, AT_FDCWD, kFileCounter, RENAME_EXCHANGE) == 0) return ::unlink(next) == 0;
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return false;
  return std::rename(next, kFileCounter) == 0;
}

/// Replaces the progress file by one line.
void WRITE_COUNTER(const std::string& line) {
  if (!COUNTER_REPLACEABLE()) COUNTER_OPEN_FAILED("not a file it may write (a directory or a write-protected file)");
  const char* next = COUNTER_NEXT_PATH();
  const int fd = ::open(next, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kCounterFileMode);
  if (fd < 0) COUNTER_OPEN_FAILED(std::strerror(errno));
  if (const int error = DATA_WRITEALL(fd, line + "\n"); error != 0) COUNTER_WRITE_FAILED(error);
  if (!COUNTER_PUT_IN_PLACE(next)) COUNTER_WRITE_FAILED(errno);
}

}  // namespace

void UTIL_CLEARCONTROL() {
  for (const char* marker : {kMarkerNext, kMarkerStop, kMarkerPause}) std::remove(marker);
  next_marker_stuck = false;
}

void UTIL_CHECKPAUSE() {
  if (!MARKER_EXISTS(kMarkerPause)) return;
  std::fflush(stdout);  // the front-end sees everything written before the pause
  std::string answer;
  READ_LINE(stdin, answer, kPauseLineLen);
}

void UTIL_CHECKSTOP() {
  // Ends without a word, as front-ends that wrote the marker expect;
  // OUTPUT/RUN_STATE.TXT then says "ended early".
  if (MARKER_EXISTS(kMarkerStop)) PROGRAM_END(kExitOk);
}

int UTIL_CHECKNEXT() {
  if (next_marker_stuck || !MARKER_EXISTS(kMarkerNext)) return 0;
  if (std::remove(kMarkerNext) != 0) {
    // A marker that cannot be removed (a directory, a read-only directory)
    // would skip every sample that follows: it is acted on this once.
    const int error = errno;
    next_marker_stuck = true;
    CONSOLE_LINE(std::string("[WARNING] ") + (kMarkerNext + 2) + " cannot be removed (" + std::strerror(error) +
                 "): it ends this sample only and is ignored for the rest of the run");
  }
  return -1;
}

void UTIL_COUNTER_ITERATION(double percent, int iteration) {
  WRITE_COUNTER("Calculation step - " + PERCENT_TEXT(percent) + " mol.% crystallized, iteration - " +
                FMT_I(iteration, kIterationWidth) + " of " + FMT_I(kCounterIterationLimit, kIterationWidth));
}

void UTIL_COUNTER_DONE(double percent) {
  WRITE_COUNTER("Calculation step - " + PERCENT_TEXT(percent) + " mol.% crystallized;");
}
