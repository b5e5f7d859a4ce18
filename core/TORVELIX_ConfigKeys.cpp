// Known configuration keys and the warnings for lines the program cannot use.
#include "core/TORVELIX_ConfigKeys.h"

#include <algorithm>
#include <array>
#include <vector>

#include "modules/_lib_calc.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_text.h"

namespace {

/// The run settings' own keys, as they must be written (letter case counts).
constexpr std::array<const char*, 15> kFixedKeys = {"ROUTE",    "NCOMPOS",       "FCOMPOS", "NPHASE",   "BUF_TITLE",
                                                    "BUF_SHIFT", "Fi_STEP",      "Fi_MAX",  "Fe_MODEL", "Fe_RATIO",
                                                    "T,C",      "P,kbar",        "SF_SATURATED", "H2O_SATURATED",
                                                    "FL_FRACT"};
/// Suffixes of a phase's keys after its code.
constexpr std::array<const char*, 3> kPhaseSuffixes = {"_FRACT", "_STOP", "_SHIFT"};
/// A key this many letters away from a known one is taken for a slip of it.
constexpr std::size_t kSuggestDistance = 2;

std::vector<std::string> KNOWN_KEYS() {
  std::vector<std::string> keys(kFixedKeys.begin(), kFixedKeys.end());
  for (const PHASE_T& phase : CHEM.phases) {
    const std::string code = UPCASE(TEXT_TRIM(phase.code));
    keys.push_back(code);
    for (const char* suffix : kPhaseSuffixes) keys.push_back(code + suffix);
    for (const OXIDE_T& oxide : CHEM.oxides) keys.push_back(code + "_" + UPCASE(TEXT_TRIM(oxide.name)) + "_SHIFT");
  }
  return keys;
}

/// Letters to insert, delete or change to turn `a` into `b`.
std::size_t EDIT_DISTANCE(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string LOCATION(std::string_view source, int line_no) {
  return std::string(source) + ", line " + std::to_string(line_no);
}

/// The line's first word, when key and value look separated by blanks.
std::string_view FIRST_WORD(std::string_view line) {
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  const std::size_t end = line.find(' ', start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

std::string CONFIG_KEY_SUGGESTION(std::string_view key) {
  while (!key.empty() && key.front() == ' ') key.remove_prefix(1);  // leading blanks are a slip too
  const std::string upper = UPCASE(TEXT_TRIM(key));
  std::string best;
  std::size_t best_distance = kSuggestDistance + 1;
  for (const std::string& known : KNOWN_KEYS()) {
    const std::size_t d = EDIT_DISTANCE(upper, UPCASE(known));
    if (d < best_distance) {
      best = known;
      best_distance = d;
    }
  }
  return best;
}

void CONFIG_KEY_WARNINGS::LINE_WITHOUT_KEY(std::string_view source, int line_no, std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;  // an empty line
  if (line.front() == '\t') return;  // a value without a key names nothing to warn about
  const std::string_view word = FIRST_WORD(line);
  if (!said_.insert(std::string(word)).second) return;
  const std::string near = CONFIG_KEY_SUGGESTION(word);
  CONSOLE_LINE("[WARNING] " + LOCATION(source, line_no) + ": \"" + std::string(line) +
               "\" has no TAB after its key and is ignored" +
               (near.empty() ? std::string() : "; write " + near + ", a TAB, then the value"));
}

void CONFIG_KEY_WARNINGS::UNKNOWN_KEY(std::string_view source, int line_no, std::string_view key) {
  if (!said_.insert(std::string(key)).second) return;
  const std::string near = CONFIG_KEY_SUGGESTION(key);
  CONSOLE_LINE("[WARNING] " + LOCATION(source, line_no) + ": the key \"" + std::string(key) +
               "\" is not used by the program and is ignored" +
               (near.empty() ? std::string() : " (did you mean \"" + near + "\"?)"));
}
