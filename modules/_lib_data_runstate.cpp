// The state of a run in OUTPUT/RUN_STATE.TXT: "running" from the start of the
// run, "finished" or "ended early" with the exit status when it ends. A file
// that still says "running" while no run holds OUTPUT/.lock was left by a run
// that was killed: its tables end where it stopped. A finished run lists its
// samples, one line each: "sample", its number, the file its name gives, the
// file it got ("-" on the temperature-only route). While it runs, and when it
// ends early, it lists each per-sample file it creates, as it creates it:
// "file" and the file. A later run removes the per-sample files these lines
// name, and no other. Once it ends it gives the number of steps whose
// equilibrium did not converge within its passes: "unconverged steps" and the
// number (their paths say which, on the console).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "modules/_lib_calc.h"
#include "modules/_lib_data.h"
#include "modules/_lib_text.h"

namespace {

constexpr const char* kFileRunState = "OUTPUT/RUN_STATE.TXT";
constexpr const char* kFileKey = "file";
constexpr const char* kSampleKey = "sample";
/// The "sample" line's cell of the file the sample got (0-based), and "no file".
constexpr std::size_t kSampleFileCell = 3;
constexpr const char* kNoFile = "-";
constexpr const char* kUnconvergedKey = "unconverged steps";

/// The run this process has begun and whose end is not yet written.
struct RUN_STATE_T {
  bool open = false;
  std::string started;
  std::string created;  // its "file" lines
  long long unconverged_steps = 0;
};
RUN_STATE_T run_state;

std::string NOW_TEXT() { return LOCAL_TIME_TEXT("%Y-%m-%d %H:%M:%S"); }

std::string STATE_TEXT(const std::string& state) {
  return "state\t" + state + "\nprocess\t" + std::to_string(::getpid()) + "\nstarted\t" + run_state.started + "\n";
}

/// The TAB-separated cells of a line.
std::vector<std::string> CELLS(std::string_view line) {
  std::vector<std::string> cells;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    cells.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return cells;
    start = tab + 1;
  }
}

/// The whole of RUN_STATE.TXT, or "" when there is none a run could have
/// written (missing, a link, not a regular file, unreadable).
std::string EARLIER_TEXT() {
  const DATA_AT_T at = DATA_AT(kFileRunState);
  const UNIQUE_FD fd(::openat(at.dir, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) != 0;) {
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    else if (errno != EINTR) return {};
  }
  return text;
}

}  // namespace

std::vector<std::string> DATA_RUNSTATE_EARLIER_FILES() {
  std::vector<std::string> files;
  const std::string text = EARLIER_TEXT();
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::vector<std::string> cells = CELLS(std::string_view(text).substr(start, end - start));
    if (cells.size() == 2 && cells[0] == kFileKey) files.push_back(cells[1]);
    if (cells.size() == kSampleFileCell + 1 && cells[0] == kSampleKey && cells[kSampleFileCell] != kNoFile)
      files.push_back(cells[kSampleFileCell]);
    start = end + 1;
  }
  return files;
}

void DATA_RUNSTATE_BEGIN() {
  run_state = RUN_STATE_T{};
  run_state.started = NOW_TEXT();
  DATA_WRITECLOSE(DATA_OPENRESULT(kFileRunState, RESULT_OPEN::kTruncate, "[ERROR]"), kFileRunState,
                  STATE_TEXT("running"), "[ERROR]");
  run_state.open = true;
}

void DATA_RUNSTATE_CREATES(const std::string& path) {
  if (!run_state.open) return;
  const std::string line = std::string(kFileKey) + "\t" + path + "\n";
  DATA_WRITECLOSE(DATA_OPENRESULT(kFileRunState, RESULT_OPEN::kAppendExisting, "[ERROR]"), kFileRunState, line,
                  "[ERROR]");
  run_state.created += line;
}

void DATA_RUNSTATE_COUNT_UNCONVERGED(long long steps) {
  if (run_state.open) run_state.unconverged_steps += steps;
}

void DATA_RUNSTATE_END(int exit_status, bool finished, const std::string& samples) {
  if (!run_state.open) return;
  run_state.open = false;
  // A finished run's "sample" lines name every per-sample file it made.
  const std::string text = STATE_TEXT(finished ? "finished" : "ended early") + "ended\t" + NOW_TEXT() +
                           "\nexit status\t" + std::to_string(exit_status) + "\n" + kUnconvergedKey + "\t" +
                           std::to_string(run_state.unconverged_steps) + "\n" +
                           (finished ? samples : run_state.created + samples);
  if (finished) {
    DATA_WRITECLOSE(DATA_OPENRESULT(kFileRunState, RESULT_OPEN::kTruncate, "[ERROR]"), kFileRunState, text, "[ERROR]");
    return;
  }
  // The run is ending already: the state is written as far as it can be.
  const DATA_AT_T at = DATA_AT(kFileRunState);
  const int fd = ::openat(at.dir, at.name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) static_cast<void>(DATA_WRITEALL(fd, text));
}
