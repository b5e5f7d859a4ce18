// Per-sample result files: names, distinct names within a run, ".part" while
// the sample runs, and the removal of the files an earlier run listed as its own.
#include "core/TORVELIX_SampleFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "modules/_lib_calc.h"
#include "modules/_lib_data.h"
#include "modules/_lib_names.h"
#include "modules/_lib_text.h"

namespace {

/// Prefix and suffix of the per-sample result file, and the suffix while its
/// sample runs.
constexpr const char* kSampleFilePrefix = "OUTPUT/00000001_";
constexpr const char* kSampleFileSuffix = ".Z7.TXT";
constexpr const char* kUnfinishedSuffix = ".part";

/// True for a character that cannot stand in a file name of OUTPUT/ or would
/// lead out of it.
bool UNSAFE_IN_FILE_NAME(char c) {
  return c == '/' || c == '\\' || c == '\t' || NAME_CONTROL_CHAR(c);
}

/// `text` without a UTF-8 character cut at its end (the table reader keeps a
/// name's first 64 bytes, which may end inside a character).
std::string_view WHOLE_UTF8(std::string_view text) {
  std::size_t start = text.size();
  int continuation = 0;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && continuation < 3) {
    --start;
    ++continuation;
  }
  if (start == 0) return text;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const int needed = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (lead < 0xC0) return continuation == 0 ? text : text.substr(0, start);  // stray continuation bytes
  return needed == continuation ? text : text.substr(0, start - 1);
}

/// The per-sample files given out in this run, so that two samples never
/// share one (names that repeat, agree in their first 64 bytes, or map to the
/// same file name); the file of the current sample and its ".part" path.
struct SAMPLE_FILES_T {
  std::set<std::string> used;
  std::string current;
  std::string writing;
  std::string manifest;  // one line per sample set up: number, first file name, file
};
SAMPLE_FILES_T sample_files;

bool ENDS_WITH(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

/// A per-sample file of some run, finished or not, by its name in OUTPUT/.
bool IS_SAMPLE_FILE_NAME(std::string_view name) {
  const std::string_view prefix = std::string_view(kSampleFilePrefix).substr(std::string_view(kOutputDir).size() + 1);
  const std::string unfinished = std::string(kSampleFileSuffix) + kUnfinishedSuffix;
  return name.substr(0, prefix.size()) == prefix && (ENDS_WITH(name, kSampleFileSuffix) || ENDS_WITH(name, unfinished));
}

/// Removes the per-sample files (finished or not) that the earlier run's
/// state lists as its own, by their entries in the directory the run took: a
/// link is removed as a link, nothing is removed through one, and a name
/// that is no per-sample file of OUTPUT/ (one leading elsewhere, a table of
/// the run) is passed over. Files no run listed stay. A directory of such a
/// name is left for the write to report.
void REMOVE_EARLIER_SAMPLE_FILES() {
  const std::string dir_prefix = std::string(kOutputDir) + "/";
  for (const std::string& path : DATA_RUNSTATE_EARLIER_FILES()) {
    if (path.rfind(dir_prefix, 0) != 0) continue;
    const std::string_view name = std::string_view(path).substr(dir_prefix.size());
    if (name.find('/') != std::string_view::npos || !IS_SAMPLE_FILE_NAME(name)) continue;
    const DATA_AT_T at = DATA_AT(path);
    struct stat st {};
    if (::fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    if (::unlinkat(at.dir, at.name.c_str(), 0) != 0 && errno != ENOENT)
      DATA_RESULTFAIL("[ERROR]", path, "remove the per-sample file of an earlier run", errno);
  }
}

}  // namespace

std::string DATA_SAMPLEFILE(std::string_view name) {
  std::string safe(WHOLE_UTF8(TEXT_TRIM(name)));
  for (char& c : safe)
    if (UNSAFE_IN_FILE_NAME(c)) c = '_';
  if (safe == "." || safe == "..") safe.assign(safe.size(), '_');
  return kSampleFilePrefix + safe + kSampleFileSuffix;
}

void DATA_SAMPLEFILES_BEGIN() {
  sample_files = SAMPLE_FILES_T{};
  REMOVE_EARLIER_SAMPLE_FILES();
}

const std::string& DATA_NEW_SAMPLEFILE(std::string_view name) {
  const std::string first = DATA_SAMPLEFILE(name);
  std::string file = first;
  const std::string stem = first.substr(0, first.size() - std::string_view(kSampleFileSuffix).size());
  for (int k = 2; sample_files.used.count(file) > 0; ++k) file = stem + "_" + std::to_string(k) + kSampleFileSuffix;
  sample_files.used.insert(file);
  if (file != first)
    CONSOLE_LINE("[WARNING] sample \"" + NAME_SAFE(TEXT_TRIM(name)) + "\": " + first +
                 " belongs to an earlier sample of this run; its rows go to " + file);
  sample_files.current = file;
  sample_files.writing = file + kUnfinishedSuffix;
  return sample_files.writing;
}

const std::string& DATA_CURRENT_SAMPLEFILE() { return sample_files.writing; }

void DATA_RECORD_SAMPLE(long long number, std::string_view name, bool has_file) {
  sample_files.manifest += "sample\t" + std::to_string(number) + "\t" + DATA_SAMPLEFILE(name) + "\t" +
                           (has_file ? sample_files.current : std::string("-")) + "\n";
}

const std::string& DATA_SAMPLE_MANIFEST() { return sample_files.manifest; }

void DATA_END_SAMPLEFILE() {
  UTIL_COUNTER_FLUSH();  // the sample's last progress line
  if (sample_files.writing.empty()) return;
  DATA_CLOSERESULT(sample_files.writing);
  // Listed before the rename makes it: a run killed in between never leaves
  // a finished-looking file that a later run would not remove.
  DATA_RUNSTATE_CREATES(sample_files.current);
  const DATA_AT_T from = DATA_AT(sample_files.writing);
  const DATA_AT_T to = DATA_AT(sample_files.current);
  if (::renameat(from.dir, from.name.c_str(), to.dir, to.name.c_str()) != 0)
    DATA_RESULTFAIL("[ERROR]", sample_files.current, "give the finished sample's rows this name (they are in " +
                    sample_files.writing + ")", errno);
  sample_files.writing.clear();
}
