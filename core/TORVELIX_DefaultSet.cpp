// Where the default thermometer set is found.
#include "core/TORVELIX_DefaultSet.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "modules/_lib_calc.h"
#include "modules/_lib_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSetVariable = "TORVELIX_THERMOMETERS";
constexpr const char* kSetIdFile = "THERMOMETER_SET.txt";
/// The installed data directory, relative to the program's bin/ directory.
constexpr const char* kInstalledSet = "../share/torvelix/thermometers";

// A missing or unreadable directory sets ec and yields false instead of throwing, so callers can
// probe places that may not exist.
bool HAS_THERMOMETER_FILES(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("_THERM_", 0) == 0) return true;
  return false;
}

/// The "name" line of the set's THERMOMETER_SET.txt.
std::string SET_ID(const fs::path& dir) {
  // Without this file the id stays empty, and DEFAULT_SET_LINE prints "(unnamed)" instead.
  std::FILE* f = std::fopen((dir / kSetIdFile).c_str(), "rb");
  if (f == nullptr) return {};
  std::string line, id;
  // The first line with text after "name " wins: "name abc" gives "abc", while a bare "name "
  // leaves id empty and reading goes on.
  while (id.empty() && READ_LINE(f, line))
    if (line.rfind("name ", 0) == 0) id = line.substr(5);
  std::fclose(f);
  return id;
}

THERMOMETER_SET_T SET_AT(const fs::path& dir, const std::string& found) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(dir, ec);
  return {ec ? dir.string() : canonical.string(), SET_ID(dir), found};
}

fs::path PROGRAM_DIR() {
  std::error_code ec;
  // The link gives the running executable's own path, whatever the working directory; on failure
  // the empty result rules out both program-relative places.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

/// A program inside the build tree it was built in.
bool IN_BUILD_TREE(const fs::path& program_dir) {
  std::error_code ec;
  const fs::path build = fs::weakly_canonical(TORVELIX_BUILD_DIR, ec);
  if (ec || program_dir.empty()) return false;
  // Paths are compared component by component, so /a/build matches /a/build/bin but not
  // /a/build2/bin, which a plain string prefix test would accept.
  const auto [b, p] = std::mismatch(build.begin(), build.end(), program_dir.begin(), program_dir.end());
  return b == build.end();
}

}  // namespace

bool WORKDIR_HAS_THERMOMETERS() { return HAS_THERMOMETER_FILES("."); }

std::optional<THERMOMETER_SET_T> FIND_DEFAULT_THERMOMETERS() {
  // A variable set to an empty string counts as unset, and the search moves on to the installed
  // set.
  if (const char* named = std::getenv(kSetVariable); named != nullptr && *named != '\0') {
    if (!HAS_THERMOMETER_FILES(named))
      PROGRAM_FAIL(std::string("[ERROR] ") + kSetVariable + "=" + named +
                   ": no directory with _THERM_* thermometer files there");
    return SET_AT(named, std::string("named by ") + kSetVariable);
  }
  const fs::path program_dir = PROGRAM_DIR();
  // With an empty program_dir the joined path would be relative to the working directory, hence
  // the check first.
  if (!program_dir.empty() && HAS_THERMOMETER_FILES(program_dir / kInstalledSet))
    return SET_AT(program_dir / kInstalledSet, "installed with the program");
  if (IN_BUILD_TREE(program_dir) && HAS_THERMOMETER_FILES(TORVELIX_SOURCE_THERMOMETERS))
    return SET_AT(TORVELIX_SOURCE_THERMOMETERS, "of the source tree");
  return std::nullopt;
}

std::string DEFAULT_SET_LINE(const THERMOMETER_SET_T& set) {
  return "[NOTE] no _THERM_* files in the working directory: the default thermometer set " +
         (set.id.empty() ? std::string("(unnamed)") : set.id) + " " + set.found + " is used (" + set.dir + ")";
}
