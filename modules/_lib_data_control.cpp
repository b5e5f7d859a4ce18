// Run control by files: the empty marker files with which a front-end asks the
// program to pause, to skip the current sample or to stop, and the one-line
// progress file the program rewrites while it balances each step. Both are
// kept off the balancing's own time: the markers are looked for every 0.1 s
// and after each result row, the progress file is written at most every
// 0.1 s (see modules/_lib_data.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "modules/_lib_data.h"
#include "modules/_lib_text.h"

namespace {

using CONTROL_CLOCK = std::chrono::steady_clock;

constexpr const char* kMarkerNext = "./__NEXT";
constexpr const char* kMarkerStop = "./__STOP";
constexpr const char* kMarkerPause = "./__PAUSE";

/// Wall time between two looks for a marker, and the least time between two
/// writes of the progress file (a front-end polls it a few times a second).
constexpr CONTROL_CLOCK::duration kControlInterval = std::chrono::milliseconds(100);

/// The balancing iterations of a step are counted against this limit in the
/// progress line.
constexpr int kCounterIterationLimit = 5000;
/// Crystallized fraction in mol% as F5.2, iteration numbers as I4.
constexpr int kPercentWidth = 5;
constexpr int kPercentDecimals = 2;
constexpr int kIterationWidth = 4;
/// Longest answer line read while pausing; the rest of a longer line is dropped.
constexpr std::size_t kPauseLineLen = 1024;

/// When one marker was last looked for, and the kinds of things not a
/// marker found in its place that the console was told of in this run.
struct MARKER_GATE_T {
  CONTROL_CLOCK::time_point looked{};
  bool look_next = true;  // the next check looks, whatever the time
  unsigned warned = 0;    // MARKER_KIND bits
};

/// What may stand where a marker is looked for. Only a regular file is a
/// marker; the rest is ignored with one warning per kind and run.
enum MARKER_KIND : unsigned {
  kMarkerFile = 0,
  kMarkerDirectory = 1u << 0,
  kMarkerPipe = 1u << 1,
  kMarkerLink = 1u << 2,
  kMarkerOther = 1u << 3,  // a socket or a device
};

MARKER_KIND KIND_OF(mode_t mode) {
  if (S_ISREG(mode)) return kMarkerFile;
  if (S_ISDIR(mode)) return kMarkerDirectory;
  if (S_ISFIFO(mode)) return kMarkerPipe;
  if (S_ISLNK(mode)) return kMarkerLink;
  return kMarkerOther;
}

const char* KIND_TEXT(MARKER_KIND kind) {
  switch (kind) {
    case kMarkerDirectory: return "a directory";
    case kMarkerPipe: return "a named pipe";
    case kMarkerLink: return "a symbolic link";
    default: return "a socket or device";
  }
}

/// A progress line not yet written, kept as its numbers.
struct COUNTER_LINE_T {
  bool held = false;
  bool balanced = false;  // the step's own line (else an iteration's)
  double percent = 0.0;
  int iteration = 0;
};

/// The cadence of a run's control files; UTIL_CLEARCONTROL starts it afresh.
struct CONTROL_STATE_T {
  MARKER_GATE_T next, stop, pause;
  /// Set once a __NEXT marker could not be removed in this run.
  bool next_marker_stuck = false;
  COUNTER_LINE_T counter;
  bool counter_write_next = true;  // the next line is written at once
  CONTROL_CLOCK::time_point counter_written{};
};
CONTROL_STATE_T control;

/// Whether the check of `gate`'s marker looks at the file system now.
bool LOOK_NOW(MARKER_GATE_T& gate) {
  const CONTROL_CLOCK::time_point now = CONTROL_CLOCK::now();
  if (!gate.look_next && now - gate.looked < kControlInterval) return false;
  gate.look_next = false;
  gate.looked = now;
  return true;
}

/// The marker's name in the working directory ("__STOP" for "./__STOP").
std::string MARKER_NAME(const char* path) { return std::string(path).substr(2); }

/// A marker exists when a regular file of its name is there, readable or not;
/// it is never opened (a named pipe would block the run). Anything else of
/// that name is ignored, said once per kind and run.
bool MARKER_EXISTS(MARKER_GATE_T& gate, const char* path) {
  if (!LOOK_NOW(gate)) return false;
  struct stat st {};
  if (::lstat(path, &st) != 0) return false;
  const MARKER_KIND kind = KIND_OF(st.st_mode);
  if (kind == kMarkerFile) return true;
  if ((gate.warned & kind) == 0) {
    gate.warned |= kind;
    CONSOLE_LINE("[WARNING] " + MARKER_NAME(path) + " is " + KIND_TEXT(kind) +
                 ", not a marker file: it is ignored (a marker is a regular file; remove this one)");
  }
  return false;
}

/// Whether a marker (a regular file, not followed if a link) is at `path`.
bool IS_MARKER_FILE(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::string PERCENT_TEXT(double percent) { return FMT_F(percent, kPercentWidth, kPercentDecimals); }

std::string COUNTER_TEXT(const COUNTER_LINE_T& line) {
  const std::string step = "Calculation step - " + PERCENT_TEXT(line.percent) + " mol.% crystallized";
  if (line.balanced) return step + ";";
  return step + ", iteration - " + FMT_I(line.iteration, kIterationWidth) + " of " +
         FMT_I(kCounterIterationLimit, kIterationWidth);
}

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

/// How writing a progress line went.
enum class COUNTER_STATUS { kWritten, kNotReplaceable, kOpenFailed, kWriteFailed };
struct COUNTER_RESULT_T {
  COUNTER_STATUS status = COUNTER_STATUS::kWritten;
  int error = 0;  // errno value of an open or write that failed
};

/// Ends the program after the system refused to write or place a line; the
/// progress file keeps the line it held.
[[noreturn]] void COUNTER_FAILED(const COUNTER_RESULT_T& r) {
  const std::string file = "[ERROR] " + std::string(kFileCounter);
  if (r.status == COUNTER_STATUS::kWriteFailed)
    PROGRAM_FAIL(file + ": cannot write the progress file: " + std::strerror(r.error));
  PROGRAM_FAIL(file + ": cannot open the progress file for writing: " +
               (r.status == COUNTER_STATUS::kNotReplaceable
                    ? std::string("not a file it may write (a directory or a write-protected file)")
                    : std::string(std::strerror(r.error))));
}

/// Whatever holds the progress file's name must be a file the program could
/// open for writing, as long as the file was rewritten where it stood: a
/// directory or a write-protected file in its place ends the program.
/// (A link in its place is followed only to see what it names: the new file
/// takes the name of the link, never writing its target.)
bool COUNTER_REPLACEABLE() {
  const DATA_AT_T at = DATA_AT(kFileCounter);
  struct stat st {};
  if (::fstatat(at.dir, at.name.c_str(), &st, 0) != 0) return errno == ENOENT;  // the first line of the run
  return S_ISREG(st.st_mode) && ::faccessat(at.dir, at.name.c_str(), W_OK, 0) == 0;
}

/// Gives the new file the progress file's name. The two names are exchanged
/// and the old file is deleted: ext4 flushes a file renamed over an existing
/// one (hundreds of microseconds per line), but not files that swap names.
/// Where there is nothing to exchange with yet, or the file system cannot
/// exchange names, a plain rename does the same. The old file is deleted, not
/// written again: a reader that opened it just before keeps reading its line.
bool COUNTER_PUT_IN_PLACE(const DATA_AT_T& next) {
  const DATA_AT_T counter = DATA_AT(kFileCounter);
  const char* from = next.name.c_str();
  const char* to = counter.name.c_str();
  if (::renameat2(next.dir, from, counter.dir, to, RENAME_EXCHANGE) == 0) return ::unlinkat(next.dir, from, 0) == 0;
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return false;
  return ::renameat(next.dir, from, counter.dir, to) == 0;
}

/// Replaces the progress file by one line.
COUNTER_RESULT_T WRITE_COUNTER(const std::string& line) {
  if (!COUNTER_REPLACEABLE()) return {COUNTER_STATUS::kNotReplaceable, 0};
  const DATA_AT_T next = DATA_AT(COUNTER_NEXT_PATH());
  const int fd =
      ::openat(next.dir, next.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kCounterFileMode);
  if (fd < 0) return {COUNTER_STATUS::kOpenFailed, errno};
  int error = DATA_WRITEALL(fd, line + "\n");
  if (error == 0 && !COUNTER_PUT_IN_PLACE(next)) error = errno;
  if (error == 0) return {};
  ::unlinkat(next.dir, next.name.c_str(), 0);
  return {COUNTER_STATUS::kWriteFailed, error};
}

/// Writes the line held back (it is no longer held, whatever happens).
COUNTER_RESULT_T WRITE_HELD_LINE(CONTROL_CLOCK::time_point now) {
  control.counter.held = false;
  control.counter_write_next = false;
  control.counter_written = now;
  return WRITE_COUNTER(COUNTER_TEXT(control.counter));
}

/// Holds `line` back, and writes it when it is the first line or the time
/// between writes has passed.
void HOLD_COUNTER_LINE(const COUNTER_LINE_T& line) {
  control.counter = line;
  const CONTROL_CLOCK::time_point now = CONTROL_CLOCK::now();
  if (!control.counter_write_next && now - control.counter_written < kControlInterval) return;
  if (const COUNTER_RESULT_T r = WRITE_HELD_LINE(now); r.status != COUNTER_STATUS::kWritten) COUNTER_FAILED(r);
}

}  // namespace

void UTIL_CLEARCONTROL() {
  // Only markers are removed; anything else of their names is the user's, and
  // is warned of when it is first looked for.
  for (const char* marker : {kMarkerNext, kMarkerStop, kMarkerPause})
    if (IS_MARKER_FILE(marker)) ::unlink(marker);
  control = CONTROL_STATE_T{};
}

void UTIL_CHECK_MARKERS_NOW() {
  for (MARKER_GATE_T* gate : {&control.next, &control.stop, &control.pause}) gate->look_next = true;
}

void UTIL_CHECKPAUSE() {
  if (!MARKER_EXISTS(control.pause, kMarkerPause)) return;
  // The front-end sees everything written before the pause, and the progress
  // line of the moment it paused.
  std::fflush(stdout);
  UTIL_COUNTER_FLUSH();
  std::string answer;
  READ_LINE(stdin, answer, kPauseLineLen);
}

void UTIL_CHECKSTOP() {
  if (!MARKER_EXISTS(control.stop, kMarkerStop)) return;
  // Ends without a word, as front-ends that wrote the marker expect;
  // OUTPUT/RUN_STATE.TXT then says "ended early".
  UTIL_COUNTER_FLUSH(true);
  PROGRAM_END(kExitOk);
}

int UTIL_CHECKNEXT() {
  if (control.next_marker_stuck || !MARKER_EXISTS(control.next, kMarkerNext)) return 0;
  if (::unlink(kMarkerNext) != 0) {
    // A marker that cannot be removed (a read-only working directory)
    // would skip every sample that follows: it is acted on this once.
    const int error = errno;
    control.next_marker_stuck = true;
    CONSOLE_LINE("[WARNING] " + MARKER_NAME(kMarkerNext) + " cannot be removed (" + std::strerror(error) +
                 "): it ends this sample only and is ignored for the rest of the run");
  }
  return -1;
}

void UTIL_COUNTER_ITERATION(double percent, int iteration) { HOLD_COUNTER_LINE({true, false, percent, iteration}); }

void UTIL_COUNTER_DONE(double percent) { HOLD_COUNTER_LINE({true, true, percent, 0}); }

void UTIL_COUNTER_FLUSH(bool ending) {
  COUNTER_RESULT_T r;
  if (control.counter.held) r = WRITE_HELD_LINE(CONTROL_CLOCK::now());
  control.counter_write_next = true;
  if (r.status != COUNTER_STATUS::kWritten && !ending) COUNTER_FAILED(r);
}
