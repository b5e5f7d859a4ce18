// The composition table: a TAB-separated title line and one sample per row
// (melt and mineral analyses in oxide wt%, temperature, pressure, log fO2 or an
// oxygen buffer, sample name and bookkeeping columns), read one row per call.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "modules/_lib_data.h"
#include "modules/_lib_names.h"
#include "modules/_lib_text.h"

MLIB_DATA_TABLE_STATE DATA_TABLE;

namespace {

/// Characters of a sample name the result table holds (its Sample cell is A64).
constexpr std::size_t kSampleNameLen = 64;
/// A data line needs this many characters before its trailing blanks.
constexpr std::size_t kMinRowChars = 2;

/// Column kinds and the condition columns of kind 2.
enum ColumnKind { kUnknown = -1, kOxide = 1, kCondition = 2, kMinalStop = 5 };
enum ConditionColumn {
  kTemperature = 1, kPressure, kLogFO2, kSampleName, kRefNo, kRunNo, kDuration, kUse, kPressureBar, kH2oSaturated,
  kFoHost, kFeotInitial, kFoTarget
};
/// Titles of the melt's total iron given as FeO (split by the iron model).
const std::vector<std::string> kTotalIronTitles = {"FEOT", "FEO*", "FEOTOT", "FEOT(WT.%)"};

using ColumnMap = std::array<int, 3>;
constexpr ColumnMap kNotRecognised = {kUnknown, -1, -1};

/// Titles of the condition columns, in capitals, in the order they are tried.
struct ConditionTitles {
  int column;
  std::vector<const char*> titles;
};
const ConditionTitles kConditionTitles[] = {
    {kTemperature, {"T(EXP)", "T(EXP),C", "T", "TC", "T,C", "T(C)", "TEMP", "TEMPC", "TEMP,C", "TEMP(C)", "T_C"}},
    {kPressure, {"P(EXP)", "P", "PKB", "PKBAR", "P,KB", "P,KBAR", "P(KB)", "P(KBAR)", "P_KBAR"}},
    {kLogFO2, {"LOG FO2", "LOG_FO2", "LOGFO2", "LG FO2", "LG_FO2", "LGFO2", "F_O2"}},
    {kSampleName, {"SAMPLE"}},
    {kRefNo, {"N#", "EXP", "REF_NO"}},
    {kRunNo, {"NN", "RUN", "RUN_NO"}},
    {kDuration, {"DUR,HR", "DUR"}},
    {kUse, {"ISUSE", "USE"}},
    {kPressureBar, {"P(B)", "P(BAR)", "P,BAR"}},
    {kH2oSaturated, {"H2O_SATURATED", "H2O_SAT", "H2OSAT"}},
    {kFoHost, {"FO(HOST)", "FO_HOST", "FOHOST"}},
    {kFeotInitial, {"FEOT(INITIAL)", "FEOT_INITIAL", "FEOT(I)", "FEOT_I"}},
    {kFoTarget, {"FO(TARGET)", "FO_TARGET"}},
};

std::string CAPS(std::string_view s) { return UPCASE(TEXT_TRIM(s)); }

/// Every title an oxide column of a phase may carry, in capitals; a later
/// entry overwrites an earlier one with the same title.
std::map<std::string, ColumnMap> OXIDE_TITLES() {
  std::map<std::string, ColumnMap> m;
  for (int ip = 1; ip <= CHEM.nphases(); ++ip) {
    const PHASE_T& ph = CHEM.phases(ip);
    const std::string shrt = CAPS(ph.short_name), code = CAPS(ph.code);
    for (int io = 1; io <= CHEM.noxides(); ++io) {
      const std::string ox = CAPS(CHEM.oxides(io).name);
      std::vector<std::string> t = {code + "." + ox, ox + "(" + shrt + ")", ox + "(" + shrt + ",WT)",
                                    shrt + "." + ox, ox + "(" + code + ")", ox + "(" + code + ",WT)"};
      if (ip == 1) t.insert(t.end(), {ox, ox + "(WT.%)", ox + "(LQ,WT)"});
      for (const std::string& title : t) m[title] = {kOxide, ip, io};
    }
  }
  for (const std::string& title : kTotalIronTitles) m[title] = {kOxide, 1, CHEM.ix.FeO};
  return m;
}

bool IS_TOTAL_IRON(const std::string& title) {
  const std::string key = UPCASE(TRIM_FULL(title));
  return std::find(kTotalIronTitles.begin(), kTotalIronTitles.end(), key) != kTotalIronTitles.end();
}

[[noreturn]] void TABLE_READ_ERROR(const std::string& what);

/// Two columns that give the same quantity: the later cell would silently
/// overwrite the earlier one (an empty second SiO2 column makes SiO2 zero).
void REFUSE_REPEATED_COLUMNS() {
  std::map<ColumnMap, int> first;
  for (int c = 1; c <= DATA_TABLE.column_titles.size(); ++c) {
    const ColumnMap& m = DATA_TABLE.column_map(c);
    if (m[0] == kUnknown) continue;
    const auto [at, fresh] = first.emplace(m, c);
    if (!fresh)
      TABLE_READ_ERROR("line 1: columns " + std::to_string(at->second) + " (\"" +
                       DATA_TABLE.column_titles(at->second) + "\") and " + std::to_string(c) + " (\"" +
                       DATA_TABLE.column_titles(c) + "\") give the same quantity; keep one of them");
  }
}

/// Warns once for every title the program does not read, and refuses a table
/// that gives the melt's iron twice (total iron beside FeO or Fe2O3) or any
/// quantity in two columns.
void CHECK_TITLES() {
  int total = 0, parts = 0;
  std::string total_title, part_title;
  for (int c = 1; c <= DATA_TABLE.column_titles.size(); ++c) {
    const std::string& t = DATA_TABLE.column_titles(c);
    const ColumnMap& m = DATA_TABLE.column_map(c);
    if (m[0] == kUnknown && !t.empty())
      CONSOLE_LINE("[WARNING] " + DATA_TABLE.file_name + ": column \"" + t +
                   "\" is not a title the program reads; its cells are ignored");
    if (m[0] != kOxide || m[1] != 1 || (m[2] != CHEM.ix.FeO && m[2] != CHEM.ix.Fe2O3)) continue;
    (IS_TOTAL_IRON(t) ? total : parts)++;
    (IS_TOTAL_IRON(t) ? total_title : part_title) = t;
  }
  if (total > 0 && parts > 0)
    TABLE_READ_ERROR("line 1: column \"" + total_title + "\" gives the melt's total iron and column \"" + part_title +
                     "\" a part of it; give either the total iron or FeO and Fe2O3");
  REFUSE_REPEATED_COLUMNS();
}

/// "STOP=" + phase code + "." + end-member name, in capitals.
std::map<std::string, ColumnMap> MINAL_STOP_TITLES() {
  std::map<std::string, ColumnMap> m;
  for (int ip = 1; ip <= CHEM.nphases(); ++ip) {
    const PHASE_T& ph = CHEM.phases(ip);
    for (int k = 1; k <= ph.minals.size(); ++k) {
      const std::string title = "STOP=" + CAPS(ph.code) + "." + CAPS(ph.minals(k).name);
      if (!m.count(title)) m[title] = {kMinalStop, ip, k};
    }
  }
  return m;
}

ColumnMap RECOGNISE(const std::string& title, const std::map<std::string, ColumnMap>& oxides,
                    const std::map<std::string, ColumnMap>& stops) {
  const std::string key = UPCASE(TRIM_FULL(UPCASE(title)));
  if (auto it = oxides.find(key); it != oxides.end()) return it->second;
  if (auto it = stops.find(key); it != stops.end()) return it->second;
  for (const ConditionTitles& c : kConditionTitles)
    for (const char* t : c.titles)
      if (key == t) return {kCondition, c.column, -1};
  return kNotRecognised;
}

/// Ends the program after a cell or line that cannot be read.
[[noreturn]] void TABLE_READ_ERROR(const std::string& what) {
  const std::string file = DATA_TABLE.file_name;
  MLIB_DATA_CLOSE();
  PROGRAM_FAIL("[ERROR] " + file + ", " + what);
}

/// What a number with something after it most likely is.
std::string LEFTOVER_HINT(std::string_view cell) {
  return cell.find(',') != std::string_view::npos ? " (decimal comma?)" : "";
}

[[noreturn]] void CELL_READ_ERROR(int column, std::string_view cell, const char* as) {
  TABLE_READ_ERROR("row " + std::to_string(DATA_TABLE.row_count) + ", column \"" +
                   DATA_TABLE.column_titles(column) + "\": cannot read \"" + std::string(cell) + "\" as " + as +
                   LEFTOVER_HINT(cell));
}

/// Splits `line` at every TAB; the text after the last TAB is the last piece.
std::vector<std::string_view> SPLIT_AT_TABS(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
    pieces.push_back(line.substr(start, tab - start));
  pieces.push_back(line.substr(start));
  return pieces;
}

/// Opens the table and interprets its title line.
void OPEN_TABLE(std::string_view file_name) {
  DATA_TABLE = MLIB_DATA_TABLE_STATE{};
  DATA_TABLE.file_name = std::string(TEXT_TRIM(file_name));
  DATA_TABLE.file = OPEN_INPUT_FILE(DATA_TABLE.file_name);
  if (DATA_TABLE.file == nullptr) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(DATA_TABLE.file_name, ec);
    CONSOLE_LINE("[ERR] Cannot open file " + DATA_TABLE.file_name +
                 (exists ? " (not a regular file: a directory, a device or a pipe)" : " (no such file)"));
    CONSOLE_LINE("[mLIB_DATA_READ_FILE]");
    PROGRAM_END(kExitFailure);
  }
  std::string title_line;
  if (!READ_LINE(DATA_TABLE.file, title_line))
    TABLE_READ_ERROR("line 1: cannot read the title line (the file is empty)");
  DATA_TABLE.line_no = 1;
  CHEM.system.header_line = title_line;

  std::vector<std::string> titles;
  // Titles are held whole: a long title is one the program does not read, never
  // the first part of it taken for a title it reads.
  for (std::string_view piece : SPLIT_AT_TABS(title_line)) titles.emplace_back(TEXT_TRIM(TRIM_FULL(piece)));
  // Empty titles at the end name no column; their cells are skipped either way.
  while (!titles.empty() && titles.back().empty()) titles.pop_back();
  if (static_cast<int>(titles.size()) > kMaxColumns)
    TABLE_READ_ERROR("line 1: " + std::to_string(titles.size()) + " columns, more than the " +
                     std::to_string(kMaxColumns) + " a composition table may have");

  const auto oxides = OXIDE_TITLES();
  const auto stops = MINAL_STOP_TITLES();
  for (const std::string& t : titles) {
    DATA_TABLE.column_titles.push_back(t);
    DATA_TABLE.column_map.push_back(RECOGNISE(t, oxides, stops));
  }
  CHECK_TITLES();
  DATA_TABLE.row_count = 0;
  DATA_TABLE.table_end = false;
}

/// Lines with text from here to the end of the open table.
long long LINES_WITH_TEXT_LEFT() {
  long long n = 0;
  std::string line;
  while (READ_LINE(DATA_TABLE.file, line))
    if (!TRIM_FULL(line).empty()) ++n;
  return n;
}

/// A line with one character of text ("x", "5") is read as an empty line, not
/// as a row: said, and counted, so that the run does not end as if it were
/// computed.
void NOTE_SHORT_LINE(std::string_view line) {
  const std::string text(TEXT_TRIM(TRIM_FULL(line)));
  if (text.empty()) return;
  ++DATA_TABLE.short_lines;
  CONSOLE_LINE("[WARNING] " + DATA_TABLE.file_name + ", line " + std::to_string(DATA_TABLE.line_no) + ": \"" +
               NAME_SHOWN(text) + "\" is read as an empty line, not as a row (a row has at least " +
               std::to_string(kMinRowChars) + " characters); the run ends with status 1");
}

/// The next data line; false at the end of the table (end of file, or two
/// short lines one after the other).
bool NEXT_DATA_LINE(std::string& line) {
  for (int short_lines = 0; short_lines < 2; ++short_lines) {
    if (!READ_LINE(DATA_TABLE.file, line)) return false;
    ++DATA_TABLE.line_no;
    if (TEXT_TRIM(line).size() >= kMinRowChars) return true;
    NOTE_SHORT_LINE(line);
  }
  // Two short lines end the table; what follows them is counted for the console.
  DATA_TABLE.end_line_no = DATA_TABLE.line_no;
  DATA_TABLE.rows_after_end = LINES_WITH_TEXT_LEFT();
  return false;
}

void END_TABLE() {
  std::fclose(DATA_TABLE.file);
  DATA_TABLE.file = nullptr;
  DATA_TABLE.row_count = 0;
  DATA_TABLE.table_end = true;
}

void RESET_CONDITIONS() {
  SYSTEM_T& s = CHEM.system;
  s.name.clear();
  s.t = 0.0;
  s.t_given.reset();
  s.p = kOneBar_kbar;
  s.p_given = false;
  s.log_fo2.reset();
  s.buffer_shift = 0.0;
  s.buffer_index = 0;
  s.use = 1;
  s.fluid = FLUID_T{};
  s.h2o_saturated.reset();
  s.fo_host.reset();
  s.feot_initial.reset();
  s.fo_target.reset();
  DATA_TABLE.row_has_t = false;
  DATA_TABLE.row_t_c = 0.0;
  DATA_TABLE.row_fault.clear();
}

/// A log fO2 number or a buffer shift: the whole text is one number ("-8 5" is
/// not -85, nor is a long cell cut). Blanks between the sign of a shift and its
/// digits are allowed ("QFM + 1").
bool READ_FO2_NUMBER(std::string_view text, double& v) {
  std::string s(TRIM_FULL(text));
  if (!s.empty() && (s[0] == '+' || s[0] == '-'))
    while (s.size() > 1 && (s[1] == ' ' || s[1] == '\t')) s.erase(1, 1);
  return READ_WHOLE_REAL(s, v);
}

/// Where a "-" shift starts in a buffer text: after the longest part before a
/// "-" that names a buffer (Fe-FeO-0.5 is Fe-FeO shifted by -0.5), else at the
/// first "-"; npos when the whole text names a buffer or has no "-".
std::size_t MINUS_SHIFT_AT(const std::string& text) {
  if (CHEM_BUFFERINDEX_ANYCASE(text) != -1) return std::string::npos;
  for (std::size_t i = text.rfind('-'); i != std::string::npos && i > 0; i = text.rfind('-', i - 1))
    if (CHEM_BUFFERINDEX_ANYCASE(text.substr(0, i)) != -1) return i;
  return text.find('-');
}

[[noreturn]] void BUFFER_TEXT_ERROR(int column, std::string_view cell, const std::string& what) {
  TABLE_READ_ERROR("row " + std::to_string(DATA_TABLE.row_count) + ", column \"" + DATA_TABLE.column_titles(column) +
                   "\": " + what + " (in \"" + std::string(TRIM_FULL(cell)) + "\"); the buffers are " +
                   CHEM_BUFFERTITLES());
}

/// A buffer written as text, with an optional shift: QFM+1, NNO-0.5, QFM*,
/// Fe-FeO-0.5. The shift is read from the whole cell (not cut with the
/// title), and a shift that is not a number is an error, like an unknown name.
void READ_BUFFER_TEXT(int column, std::string_view cell) {
  SYSTEM_T& s = CHEM.system;
  std::string text(TRIM_FULL(cell));
  // "*" and ">" are marks after a name (QFM*), unless they belong to it (COC>5)
  for (const char mark : {'*', '>'})
    if (auto i = text.find(mark); i != std::string::npos && CHEM_BUFFERINDEX_ANYCASE(text) == -1) text[i] = ' ';
  double shift = 0.0;
  std::size_t at = text.find('+');
  if (at == std::string::npos) at = MINUS_SHIFT_AT(text);
  if (at != std::string::npos) {
    if (!READ_FO2_NUMBER(std::string_view(text).substr(at), shift))
      BUFFER_TEXT_ERROR(column, cell, "cannot read the shift \"" + text.substr(at) + "\" as a number");
    text.resize(at);
  }
  const int index = CHEM_BUFFERINDEX_ANYCASE(TEXT_TRIM(text));
  if (index == -1) BUFFER_TEXT_ERROR(column, cell, "no oxygen buffer is called \"" + std::string(TEXT_TRIM(text)) + "\"");
  s.buffer_title = std::string(TEXT_TRIM(CHEM.buffers(index).title));
  s.buffer_shift = shift;
  s.buffer_index = index;
}

void READ_FO2_CELL(int column, std::string_view cell) {
  SYSTEM_T& s = CHEM.system;
  if (cell.empty()) {
    s.buffer_title = "QFM";
    s.buffer_index = CHEM_BUFFERINDEX("QFM");
    return;
  }
  if (TRIM_FULL(cell).empty()) return;  // blanks only: not given, as a log fO2 of 0
  double v = 0.0;
  if (READ_FO2_NUMBER(cell, v)) {
    if (v != 0.0) s.log_fo2 = v;  // 0: not given
    return;
  }
  READ_BUFFER_TEXT(column, cell);
}

/// The first 64 characters of a sample name, as the result table holds it; a
/// longer name is said once, with the part that is kept.
std::string SAMPLE_NAME(int column, std::string_view cell) {
  const std::string name = TEXT_FIXED(cell, kSampleNameLen);
  if (TEXT_TRIM(cell).size() > kSampleNameLen)
    CONSOLE_LINE("[WARNING] " + DATA_TABLE.file_name + ", line " + std::to_string(DATA_TABLE.line_no) + ", column \"" +
                 DATA_TABLE.column_titles(column) + "\": the sample name has " + std::to_string(TEXT_TRIM(cell).size()) +
                 " characters; its first " + std::to_string(kSampleNameLen) + " name the sample: \"" + NAME_SHOWN(name) + "\"");
  return name;
}

double CONDITION_NUMBER(int column, std::string_view cell) {
  double v = 0.0;
  if (!READ_WHOLE_REAL(cell, v)) CELL_READ_ERROR(column, cell, "a number");
  return v;
}

int CONDITION_INTEGER(int column, std::string_view cell) {
  long long v = 0;
  if (!READ_WHOLE_INT(cell, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) CELL_READ_ERROR(column, cell, "an integer");
  return static_cast<int>(v);
}

/// 1: the melt is set at water saturation; 0: it keeps its H2O; blank: the
/// run's setting (H2O_SATURATED).
void READ_SATURATED_CELL(int column, std::string_view cell) {
  const std::string text(TRIM_FULL(cell));
  if (text.empty()) return;
  if (text != "0" && text != "1") CELL_READ_ERROR(column, cell, "0 or 1");
  CHEM.system.h2o_saturated = text == "1";
}

/// An oxide or stop cell that is not a number makes its row one that is not
/// computed: the first such cell is kept as the reason, the later rows are read.
bool COMPOSITION_NUMBER(int column, std::string_view cell, double& v) {
  if (READ_WHOLE_REAL(cell, v)) return true;
  v = 0.0;
  if (DATA_TABLE.row_fault.empty())
    DATA_TABLE.row_fault = "column \"" + DATA_TABLE.column_titles(column) + "\": cannot read \"" + std::string(cell) +
                           "\" as a number" + LEFTOVER_HINT(cell);
  return false;
}

/// A number of the row's own (a host Fo, an initial FeOt, a target Fo), or
/// none for an empty cell; a cell that is not a number makes the row one that
/// is not computed, as an oxide cell does.
bool READ_OPTIONAL_NUMBER(int column, std::string_view cell, std::optional<double>& v) {
  if (TRIM_FULL(cell).empty()) return true;
  double r = 0.0;
  if (!COMPOSITION_NUMBER(column, TRIM_FULL(cell), r)) return false;
  v = r;
  return true;
}

/// A condition cell; false when a cell of the row's own numbers is unreadable.
bool READ_CONDITION_CELL(int column, int which, std::string_view cell) {
  SYSTEM_T& s = CHEM.system;
  switch (which) {
    case kTemperature:
      DATA_TABLE.row_t_c = CONDITION_NUMBER(column, cell);
      DATA_TABLE.row_has_t = true;
      s.t_given = DATA_TABLE.row_t_c + kZeroCelsius_K;
      break;
    case kPressure:
      s.p = CONDITION_NUMBER(column, cell);
      s.p_given = true;
      break;
    case kLogFO2: READ_FO2_CELL(column, cell); break;
    case kSampleName: s.name = SAMPLE_NAME(column, cell); break;
    case kRefNo: s.ref_no = CONDITION_NUMBER(column, cell); break;
    case kRunNo: s.run_no = CONDITION_NUMBER(column, cell); break;
    case kDuration: s.duration = CONDITION_NUMBER(column, cell); break;
    case kUse: s.use = CONDITION_INTEGER(column, cell); break;
    case kPressureBar:
      s.p = CONDITION_NUMBER(column, cell) / kBarPerKbar;
      s.p_given = true;
      break;
    case kH2oSaturated: READ_SATURATED_CELL(column, cell); break;
    case kFoHost: return READ_OPTIONAL_NUMBER(column, cell, s.fo_host);
    case kFeotInitial: return READ_OPTIONAL_NUMBER(column, cell, s.feot_initial);
    case kFoTarget: return READ_OPTIONAL_NUMBER(column, cell, s.fo_target);
    default: break;
  }
  return true;
}

/// One cell; false when an oxide or end-member stop cell is not a number.
bool READ_CELL(int column, std::string_view cell) {
  const ColumnMap& c = DATA_TABLE.column_map(column);
  switch (c[0]) {
    case kOxide: {
      double& wt = CHEM.phases(c[1]).wt(c[2]);
      if (cell.empty()) {
        wt = 0.0;
        return true;
      }
      return COMPOSITION_NUMBER(column, cell, wt);
    }
    case kMinalStop: return COMPOSITION_NUMBER(column, cell, CHEM.phases(c[1]).minals(c[2]).stop);
    case kCondition: return READ_CONDITION_CELL(column, c[1], cell);
    default: return true;
  }
}

/// Cells with text past the last titled column belong to no column: said once
/// per table, at the first row that has them (a title missing or left empty).
void NOTE_UNTITLED_CELLS(std::string_view rest) {
  if (DATA_TABLE.untitled_cells_noted || DATA_TABLE.column_titles.size() == 0) return;
  int cells = 0;
  for (std::string_view cell : SPLIT_AT_TABS(rest))
    if (!TRIM_FULL(cell).empty()) ++cells;
  if (cells == 0) return;
  DATA_TABLE.untitled_cells_noted = true;
  CONSOLE_LINE("[WARNING] " + DATA_TABLE.file_name + ", line " + std::to_string(DATA_TABLE.line_no) + ": " +
               std::to_string(cells) + (cells == 1 ? " cell" : " cells") + " after column " +
               std::to_string(DATA_TABLE.column_titles.size()) + " (\"" +
               DATA_TABLE.column_titles(DATA_TABLE.column_titles.size()) +
               "\"), the last with a title, are not read (said once for the table): is a title missing?");
}

/// Reads every cell of the row; false when an oxide or stop cell is unreadable.
bool READ_CELLS(std::string line) {
  const std::size_t last = TEXT_TRIM(line).size();
  line.resize(last);
  if (last == 0 || line.back() != '\t') line += '\t';
  const int ncol = DATA_TABLE.column_titles.size();
  std::size_t start = 0;
  bool ok = true;
  for (int col = 1; col <= ncol; ++col) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) break;  // a short row leaves the later columns alone
    ok = READ_CELL(col, std::string_view(line).substr(start, tab - start)) && ok;
    start = tab + 1;
  }
  if (start < line.size()) NOTE_UNTITLED_CELLS(std::string_view(line).substr(start));
  return ok;
}

/// The buffer of a row with a temperature and a buffer but no log fO2.
void FINISH_CONDITIONS() {
  SYSTEM_T& s = CHEM.system;
  if (s.p == 0.0) s.p = kOneBar_kbar;
  if (!s.log_fo2 && s.buffer_index != 0 && s.t_given && *s.t_given > 0.0)
    s.log_fo2 = CHEM_LOGFO2(*s.t_given, s.p, s.buffer_index) + s.buffer_shift;
}

}  // namespace

bool MLIB_DATA_READ_FILE(std::string_view file_name) {
  if (DATA_TABLE.file == nullptr) OPEN_TABLE(file_name);
  std::string line;
  if (!NEXT_DATA_LINE(line)) {
    END_TABLE();
    return true;
  }
  ++DATA_TABLE.row_count;
  RESET_CONDITIONS();
  CHEM.system.line = line;
  const bool ok = READ_CELLS(line);
  FINISH_CONDITIONS();
  return ok;
}

long long MLIB_DATA_ROWS_LEFT() { return DATA_TABLE.file == nullptr ? 0 : LINES_WITH_TEXT_LEFT(); }

void MLIB_DATA_CLOSE() {
  if (DATA_TABLE.file != nullptr) std::fclose(DATA_TABLE.file);
  DATA_TABLE = MLIB_DATA_TABLE_STATE{};
  DATA_UNLOCKOUTPUT();
}
