// The state of a run in OUTPUT/RUN_STATE.TXT: "running" from the start of the
// run, "finished" or "ended early" with the exit status when it ends. A file
// that still says "running" while no run holds OUTPUT/.lock was left by a run
// that was killed: its tables end where it stopped. A finished run lists its
// samples, one line each: "sample", its number, the file its name gives, the
// file it got ("-" on the temperature-only route).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "modules/_lib_calc.h"
#include "modules/_lib_data.h"

namespace {

constexpr const char* kFileRunState = "OUTPUT/RUN_STATE.TXT";

/// Whether this process has begun a run whose end is not yet written.
bool run_open = false;
std::string run_started;

std::string NOW_TEXT() { return LOCAL_TIME_TEXT("%Y-%m-%d %H:%M:%S"); }

std::string STATE_TEXT(const std::string& state) {
  return "state\t" + state + "\nprocess\t" + std::to_string(::getpid()) + "\nstarted\t" + run_started + "\n";
}

}  // namespace

void DATA_RUNSTATE_BEGIN() {
  run_started = NOW_TEXT();
  DATA_WRITECLOSE(DATA_OPENRESULT(kFileRunState, RESULT_OPEN::kTruncate, "[ERROR]"), kFileRunState,
                  STATE_TEXT("running"), "[ERROR]");
  run_open = true;
}

void DATA_RUNSTATE_END(int exit_status, bool finished, const std::string& samples) {
  if (!run_open) return;
  run_open = false;
  const std::string text = STATE_TEXT(finished ? "finished" : "ended early") + "ended\t" + NOW_TEXT() +
                           "\nexit status\t" + std::to_string(exit_status) + "\n" + samples;
  if (finished) {
    DATA_WRITECLOSE(DATA_OPENRESULT(kFileRunState, RESULT_OPEN::kTruncate, "[ERROR]"), kFileRunState, text, "[ERROR]");
    return;
  }
  // The run is ending already: the state is written as far as it can be.
  const DATA_AT_T at = DATA_AT(kFileRunState);
  const int fd = ::openat(at.dir, at.name.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) static_cast<void>(DATA_WRITEALL(fd, text));
}
