// Sandbox, reset and after-input checks shared by the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Engine.h"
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

}  // namespace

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
  std::set<std::string> kept;
  for (std::size_t start = 0; start <= keep.size();) {
    const std::size_t end = std::min(keep.find(';', start), keep.size());
    kept.emplace(keep.substr(start, end - start));
    start = end + 1;
  }
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(g_work, ec))
    if (!kept.count(e.path().filename().string())) fs::remove_all(e.path(), ec);
  g_free_fd = LOWEST_FREE_FD();
}
