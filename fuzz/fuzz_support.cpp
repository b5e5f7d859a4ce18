// Sandbox, reset and after-input checks shared by the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Reset.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_thermometry.h"

namespace fs = std::filesystem;

namespace {

/// The sandbox: root/outer/work. Only "outer" may stand in root and only
/// "work" in outer; anything else was written outside the working directory.
fs::path g_root;
fs::path g_outer;
fs::path g_work;
/// Lowest free file descriptor when the input began; an input that leaves a
/// file open moves it. (libFuzzer's own symbolizer pipes may take descriptors
/// between inputs, so it is taken afresh each time.)
int g_free_fd = -1;

int LOWEST_FREE_FD() {
  const int fd = ::open("/dev/null", O_RDONLY);
  if (fd >= 0) ::close(fd);
  return fd;
}

bool HOLDS_ONLY(const fs::path& dir, const fs::path& only) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    if (e.path().filename() != only) return false;
  return !ec;
}

[[noreturn]] void FAULT(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

/// The names of a ';'-separated list.
std::vector<std::string> NAMES(std::string_view list) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= list.size();) {
    const std::size_t end = std::min(list.find(';', start), list.size());
    names.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

/// The program's stop request, relative to the working directory.
constexpr const char* kStopMarker = "__STOP";

/// Creates the stop marker; open and close are async-signal-safe.
extern "C" void REQUEST_STOP(int) {
  const int fd = ::open(kStopMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

/// Arms the one-shot CPU-time timer; `seconds` not above 0 disarms it.
void SET_PROFILING_TIMER(double seconds) {
  itimerval t{};
  if (!(seconds > 0.0)) seconds = 0.0;
  t.it_value.tv_sec = static_cast<time_t>(seconds);
  t.it_value.tv_usec = static_cast<suseconds_t>(std::lround((seconds - std::floor(seconds)) * 1e6));
  if (::setitimer(ITIMER_PROF, &t, nullptr) != 0) FAULT("cannot set the CPU-time budget");
}

}  // namespace

fuzz::CPU_BUDGET::CPU_BUDGET(double seconds) {
  struct sigaction sa {};
  sa.sa_handler = REQUEST_STOP;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGPROF, &sa, nullptr) != 0) FAULT("cannot handle SIGPROF");
  SET_PROFILING_TIMER(seconds);
}

fuzz::CPU_BUDGET::~CPU_BUDGET() { SET_PROFILING_TIMER(0.0); }

void fuzz::ENTER_SANDBOX() {
  g_root = fs::temp_directory_path() / ("torvelix_fuzz_" + std::to_string(::getpid()));
  g_outer = g_root / "outer";
  g_work = g_outer / "work";
  fs::remove_all(g_root);
  fs::create_directories(g_work);
  fs::current_path(g_work);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) FAULT("cannot silence standard output");
  if (std::freopen("/dev/null", "r", stdin) == nullptr) FAULT("cannot detach standard input");
  // The sandbox is removed when the target ends normally (-runs, -max_total_time).
  std::atexit([] {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(g_root, ec);
  });
}

void fuzz::USE_PROGRAM_FLOAT_MODE() { CALC_FLUSH_SUBNORMALS(); }

void fuzz::COPY_INTO_WORK(const char* dir, std::string_view names) {
  for (const std::string& name : NAMES(names)) {
    std::error_code ec;
    fs::copy_file(fs::path(dir) / name, g_work / name, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "%s/%s: %s\n", dir, name.c_str(), ec.message().c_str());
      FAULT("cannot copy an input file into the working directory");
    }
  }
}

void fuzz::WRITE_INPUT(const char* name, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void fuzz::WRITE_INPUT(const char* name, std::string_view text) {
  WRITE_INPUT(name, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void fuzz::RESET_MODULES() { TORVELIX_RESET(); }

void fuzz::CHECK_AFTER_INPUT() {
  MLIB_DATA_CLOSE();
  if (LOWEST_FREE_FD() != g_free_fd) FAULT("a file was left open");
  if (fs::current_path() != g_work) FAULT("the working directory changed");
  if (!HOLDS_ONLY(g_root, "outer") || !HOLDS_ONLY(g_outer, "work")) FAULT("a file was written outside the working directory");
}

void fuzz::BEGIN_INPUT(std::string_view keep) {
  const std::vector<std::string> names = NAMES(keep);
  const std::set<std::string> kept(names.begin(), names.end());
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(g_work, ec))
    if (!kept.count(e.path().filename().string())) fs::remove_all(e.path(), ec);
  g_free_fd = LOWEST_FREE_FD();
}
