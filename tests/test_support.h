// Helpers shared by the tests: a temporary working directory, file access and
// running the real program binary.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

/// Creates a fresh empty directory under the system's temporary directory and
/// makes it the current directory; restores the old one and removes the
/// directory on destruction.
struct TempWorkDir {
  std::filesystem::path dir;
  std::filesystem::path previous;
  TempWorkDir();
  ~TempWorkDir();
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
};

void WRITE_FILE(const std::filesystem::path& path, const std::string& content);
std::string READ_FILE(const std::filesystem::path& path);
/// The lines of a text, without their line ends.
std::vector<std::string> SPLIT_LINES(const std::string& text);
/// A result cell without the blanks that pad it on either side.
std::string TRIM_CELL(const std::string& s);
/// The TAB-separated cells of a result line (the line ends with a TAB).
std::vector<std::string> SPLIT_TABS(const std::string& line);

struct RUN_RESULT {
  int status = -1;  // exit status of the program
  std::string out;  // everything it wrote on standard output
};
/// Runs the torvelix binary in `dir` with `args`, feeding `stdin_text` on
/// standard input (closed afterwards).
RUN_RESULT RUN_TORVELIX(const std::filesystem::path& dir, const std::vector<std::string>& args,
                        const std::string& stdin_text = "");

/// The run's state back to start-up (the program's own reset): the chemistry
/// tables rebuilt from the thermometer files of the current directory, the
/// default settings and iron model, no table open.
void CHEM_FRESH();

/// Runs `f`, which must end the program; returns the exit status it ended
/// with (-100 when it did not end) and what it wrote on the console.
std::pair<int, std::string> ENDING_OF(const std::function<void()>& f);

/// Standard input read from `path` for the lifetime of the object.
struct StdinFromFile {
  int saved;
  explicit StdinFromFile(const std::filesystem::path& path);
  ~StdinFromFile();
  StdinFromFile(const StdinFromFile&) = delete;
  StdinFromFile& operator=(const StdinFromFile&) = delete;
};

/// The rows of a CSV file (one header line; cells may be quoted, with commas
/// inside), each by column name.
std::vector<std::map<std::string, std::string>> READ_CSV_ROWS(const std::filesystem::path& path);
