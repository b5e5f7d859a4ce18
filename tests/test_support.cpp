/*
 * Test support that isolates file work in per-object directories, runs the program as a child
 * process, and captures how in-process code ends. The text helpers build on each other: the
 * program runner writes its input and collects its output through the file helpers, and the CSV
 * reader passes whole-file text through the line splitter and then the cell splitter. The
 * directory and standard-input guards change process-wide state, so nested guards must be
 * destroyed in reverse order.
 */
#include "tests/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TempWorkDir::TempWorkDir() {
  static std::atomic<int> counter{0};
  previous = fs::current_path();
  dir = fs::temp_directory_path() /
        ("torvelix_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  // Clears anything left under the same name by an earlier process that had this process id.
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::current_path(dir);
}

TempWorkDir::~TempWorkDir() {
  std::error_code ec;
  // Leaves the directory before deleting it; the error_code overloads keep filesystem errors from
  // throwing out of the destructor.
  fs::current_path(previous, ec);
  fs::remove_all(dir, ec);
}

void WRITE_FILE(const fs::path& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

std::string READ_FILE(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> SPLIT_LINES(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      // Only a carriage return directly before the newline is dropped, so "a\r\n\nb" gives "a", ""
      // and "b".
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

std::string TRIM_CELL(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  // For "  ab " the first non-blank is at 2 and the last at 3, so the length is 3 - 2 + 1 = 2.
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::vector<std::string> SPLIT_TABS(const std::string& line) {
  std::vector<std::string> cells;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      cells.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Empty cells inside the line are kept but an empty last one is not: "a\t\tb\t" gives "a", ""
  // and "b".
  if (!cur.empty()) cells.push_back(cur);
  return cells;
}

RUN_RESULT RUN_TORVELIX(const fs::path& dir, const std::vector<std::string>& args, const std::string& stdin_text) {
  const fs::path in_file = dir / ".test_stdin";
  const fs::path out_file = dir / ".test_stdout";
  WRITE_FILE(in_file, stdin_text);
  // The cd happens in the child shell, so the test's own current directory stays put.
  std::string cmd = "cd '" + dir.string() + "' && '" TORVELIX_BIN "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " < '" + in_file.string() + "' > '" + out_file.string() + "' 2>&1";
  RUN_RESULT r;
  const int rc = std::system(cmd.c_str());
  // -1 means the shell itself did not exit normally.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = READ_FILE(out_file);
  fs::remove(in_file);
  fs::remove(out_file);
  return r;
}

#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Reset.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_fe.h"

void CHEM_FRESH() { TORVELIX_RESET(); }

#include <fcntl.h>
#include <gtest/gtest.h>

std::pair<int, std::string> ENDING_OF(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  int status = -100;
  try {
    f();
  } catch (const ProgramEnd& e) {
    status = e.status;
  }
  return {status, testing::internal::GetCapturedStdout()};
}

StdinFromFile::StdinFromFile(const fs::path& path) : saved(::dup(0)) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  ::dup2(fd, 0);
  ::close(fd);
  // Clears the stream's sticky end-of-file flag, which would otherwise outlive the descriptor
  // swap.
  std::clearerr(stdin);
}

StdinFromFile::~StdinFromFile() {
  ::dup2(saved, 0);
  ::close(saved);
  std::clearerr(stdin);
}

namespace {

/// The cells of one CSV line; a quoted cell keeps its commas, "" is a quote.
std::vector<std::string> CSV_CELLS(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // Must be tested before the toggle below: "a,""b""",c yields the cells a,"b" and c.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      cells.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

}  // namespace

std::vector<std::map<std::string, std::string>> READ_CSV_ROWS(const fs::path& path) {
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::string> header;
  for (const std::string& line : SPLIT_LINES(READ_FILE(path))) {
    const std::vector<std::string> cells = CSV_CELLS(line);
    // A split line has at least one cell, so this holds only for the first line.
    if (header.empty()) {
      header = cells;
      continue;
    }
    std::map<std::string, std::string> row;
    // Short rows are padded with empty text; cells beyond the header are ignored.
    for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = i < cells.size() ? cells[i] : "";
    rows.push_back(std::move(row));
  }
  return rows;
}
