// The result table writer: a row of cells (title, display width, formatted
// value) is built one cell at a time and appended to TAB-separated result
// files, after a title line when the file is still empty. The files stay open
// from their first row on; each row is one write.
#include <algorithm>
#include <cstdio>
#include <string>

#include "modules/_lib_data.h"
#include "modules/_lib_text.h"

MLIB_DATA_OUTPUT_STATE DATA_OUTPUT;

namespace {

/// Cells a row is sized for; result rows stay far below.
constexpr int kRowCells = 512;
constexpr std::size_t kCellTitleLen = 32;
constexpr std::size_t kCellValueLen = 64;
/// Column widths are written as two-digit fields.
constexpr int kMinWidth = 1;
constexpr int kMaxWidth = 99;

void ADD_CELL(int width, std::string_view title, const std::string& formatted) {
  OUTPUT_CELL cell;
  cell.width = std::clamp(width, kMinWidth, kMaxWidth);
  cell.title = TEXT_FIXED(title, kCellTitleLen);
  cell.value = TEXT_FIXED(formatted, kCellValueLen);
  DATA_OUTPUT.cells.push_back(std::move(cell));
  DATA_OUTPUT.cell_count = DATA_OUTPUT.cells.size() + 1;
}

/// Appends `text` right-aligned in `width` characters (its first `width`
/// characters when longer), then a TAB.
void APPEND_FIELD(std::string& line, const std::string& text, int width) {
  const std::size_t w = static_cast<std::size_t>(width);
  if (text.size() >= w) {
    line.append(text, 0, w);
  } else {
    line.append(w - text.size(), ' ');
    line += text;
  }
  line += '\t';
}

/// The title line (`titles`) or the data line of the pending row, with its newline.
std::size_t APPEND_ROW_LINE(std::string& out, bool titles) {
  const std::size_t start = out.size();
  for (const OUTPUT_CELL& c : DATA_OUTPUT.cells) APPEND_FIELD(out, titles ? c.title : c.value, c.width);
  const std::size_t len = out.size() - start;
  out += '\n';
  return len;
}

}  // namespace

void DATA_OUTPUTINIT() {
  DATA_OUTPUT.cells.v.clear();
  DATA_OUTPUT.cells.v.reserve(kRowCells);
  DATA_OUTPUT.cell_count = 1;
}

void DATA_OUTPUTROWS(std::string_view format, int width, std::string_view title, std::string_view value) {
  ADD_CELL(width, title, FMT_TEXT(FMT_PARSE(format), value));
}

void DATA_OUTPUTROWI(std::string_view format, int width, std::string_view title, long long value) {
  ADD_CELL(width, title, FMT_INT(FMT_PARSE(format), value));
}

void DATA_OUTPUTROWF(std::string_view format, int width, std::string_view title, double value) {
  ADD_CELL(width, title, FMT_REAL(FMT_PARSE(format), value));  // an unusable layout leaves the cell blank
}

int DATA_OUTPUTFILE(std::string_view file_name) {
  RESULT_FILE_T& file = DATA_HELDRESULT(std::string(TEXT_TRIM(file_name)), RESULT_OPEN::kAppend, "[error]");
  std::string out;
  out.reserve(2 * (DATA_OUTPUT.cells.size() * 16 + 2));
  if (file.size_bytes == 0) APPEND_ROW_LINE(out, true);
  const std::size_t data_len = APPEND_ROW_LINE(out, false);
  DATA_APPENDROWS(file, out);
  ++DATA_OUTPUT.rows_written;
  return static_cast<int>(data_len);
}

void DATA_APPENDLINE(std::string_view file_name, std::string_view line) {
  // The summary file exists from the start of the run; a missing one is a fault.
  RESULT_FILE_T& file = DATA_HELDRESULT(std::string(TEXT_TRIM(file_name)), RESULT_OPEN::kAppendExisting, "[ERROR]");
  std::string text(TEXT_TRIM(line));
  text += '\n';
  DATA_APPENDROWS(file, text);
}
