// The keys of the run configuration the program knows, and the console
// warnings for lines it cannot use: a misspelt key or one written in other
// letter case, and key and value separated by blanks instead of a TAB.
#pragma once

#include <set>
#include <string>
#include <string_view>

/// The known key nearest to `key` (the same in other letter case, or at most
/// two letters changed), or empty when none is near.
std::string CONFIG_KEY_SUGGESTION(std::string_view key);

/// Console warnings of one reading of the configuration, each said once.
class CONFIG_KEY_WARNINGS {
 public:
  /// A line with text but no key before a TAB.
  void LINE_WITHOUT_KEY(std::string_view source, int line_no, std::string_view line);
  /// A key the program does not use.
  void UNKNOWN_KEY(std::string_view source, int line_no, std::string_view key);

 private:
  std::set<std::string, std::less<>> said_;
};
