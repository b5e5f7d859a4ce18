// Thermometer data files: per phase "_THERM_<code>.INF" (end-members with the
// mixing-on-sites activity model) and "_THERM_<code>.DAT" (end-member formulas
// in melt oxides, the terms of each end-member's ln K equation, and the
// trace-element partition models of the phase).
#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "modules/_lib_chemistry.h"
#include "modules/_lib_text.h"

namespace {

/// Most term lines one end-member block may hold.
constexpr int kMaxTerms = 16;
/// Width of the end-member name field of an ".INF" line (positions 2 and 3).
constexpr std::size_t kInfNameLen = 2;

/// The names of the term lines an end-member block opens with (any case).
constexpr std::array<const char*, 4> kFixedTerms = {"CONST", "1/TK", "P/TK", "LOGFO2"};

/// Names of the four cached melt parameters, by cache slot.
constexpr std::array<const char*, 4> kSlotNames = {"ln(Si/O)", "ln(Si/(Si+Al))", "ln(1-(Na+K)/(Si+Al))", "logfO2"};

using FILE_PTR = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FILE_PTR OPEN_EXISTING(const std::string& path) { return FILE_PTR(OPEN_INPUT_FILE(path), &std::fclose); }

/// Where in which file a line is being read, for the read-error message.
struct READ_POS {
  std::string file;
  int line = 0;
};

/// Ends the run on a number that cannot be read: one console line with the file,
/// the line number and the offending text.
[[noreturn]] void READ_FAIL(const READ_POS& at, std::string_view what, std::string_view text,
                            std::string_view hint = "") {
  PROGRAM_FAIL("[ERROR] " + at.file + ", line " + std::to_string(at.line) + ": cannot read " + std::string(what) + " from \"" +
               std::string(text) + "\"" + std::string(hint));
}

/// Whether the first number of `text` stops at a decimal comma ("-14,72"),
/// where a free-format read would take the part before it (-14).
bool DECIMAL_COMMA(std::string_view text) {
  const std::string t = TRIM_FULL(text);
  const std::size_t end = t.find_first_of(" \t,/");
  return end != std::string::npos && t[end] == ',' && end + 1 < t.size() && t[end + 1] >= '0' && t[end + 1] <= '9';
}

/// A coefficient: the first number of `text`, as the format reads one
/// ("-0.25 trailing words"), never the part before a decimal comma.
double READ_COEFFICIENT(const READ_POS& at, std::string_view what, std::string_view text) {
  double v = 0.0;
  if (DECIMAL_COMMA(text)) READ_FAIL(at, what, text, " (decimal comma?)");
  if (!READ_FREE_REAL(text, v)) READ_FAIL(at, what, text);
  return v;
}

/// The terms of the current end-member block, collected until the block closes.
struct PENDING_TERMS {
  int count = 0;
  std::array<double, kMaxTerms> coef{};
  std::array<std::string, kMaxTerms> name;
};

void CLEAR_PENDING(PENDING_TERMS& pending) {
  pending.count = 0;
  pending.coef.fill(0.0);
  for (std::string& n : pending.name) n.clear();
}

int TERM_SLOT(std::string_view name) {
  for (std::size_t s = 0; s < kSlotNames.size(); ++s)
    if (TEXT_EQ(name, kSlotNames[s])) return static_cast<int>(s) + 1;
  return 0;
}

/// Gives the end-member the pending terms as its equation (replacing any it
/// had), each term resolved to its melt parameter now, once for the set.
void CLOSE_BLOCK(MINAL_T* minal, const PENDING_TERMS& pending) {
  if (minal == nullptr || pending.count == 0) return;
  minal->term_name.v.clear();
  minal->term_id.v.clear();
  minal->term_coef.v.clear();
  for (int k = 0; k < pending.count; ++k) {
    minal->term_name.push_back(pending.name[k]);
    minal->term_id.push_back(TERM_SLOT(pending.name[k]));
    minal->term_coef.push_back(pending.coef[k]);
  }
  CHEM_PHASEMINALRESOLVETERMS(*minal);
}

// ---- ".INF" ---------------------------------------------------------------

/// An ".INF" line whose name goes on past its two characters ("#Fe3") is said:
/// only the first two are read, and they may name another end-member or none.
/// Words after a blank ("#Mn site mixing") are a comment.
void NOTE_LONG_INF_NAME(const READ_POS& at, const std::string& line) {
  const std::string_view rest = std::string_view(line).substr(1);
  const std::string_view name = rest.substr(0, rest.find_first_of(" \t"));
  if (name.size() <= kInfNameLen) return;
  CONSOLE_LINE("[WARNING] " + at.file + ", line " + std::to_string(at.line) + ": the end-member \"" +
               std::string(name) + "\" is read as \"" + std::string(name.substr(0, kInfNameLen)) +
               "\": this file names end-members by 2 characters; give it the activity model in the header of the "
               ".DAT file, as #" + std::string(name) + "(1)");
}

void READ_INF(PHASE_T& phase, std::FILE* f, READ_POS& at) {
  std::string line;
  while (READ_LINE(f, line)) {
    ++at.line;
    if (line.empty() || line[0] != '#') continue;
    NOTE_LONG_INF_NAME(at, line);
    const int k = CHEM_PHASEMINALINDEX(phase, TEXT_TRIM(std::string_view(line).substr(1, kInfNameLen)));
    if (k > 0) phase.minals(k).activity_model = 1;
  }
}

// ---- ".DAT" header ---------------------------------------------------------

/// Reads the formula "Ox*n+Ox*n-Ox*n" of a header into the end-member's `stoich`:
/// terms ending at "+" are kept, terms ending at "-" are read and dropped.
void READ_FORMULA(MINAL_T& minal, std::string formula, const READ_POS& at) {
  formula += '+';
  std::size_t start = 0;
  while (start < formula.size()) {
    const std::size_t end = formula.find_first_of("+-", start);
    const std::string_view term = std::string_view(formula).substr(start, end - start);
    const bool kept = formula[end] == '+';
    start = end + 1;
    const std::size_t star = term.find('*');
    if (star == std::string_view::npos) continue;
    const int ox = CHEM_OXIDEINDEX(TEXT_TRIM(term.substr(0, star)));
    if (ox < 1 || ox > minal.stoich.size()) continue;
    const double v = READ_COEFFICIENT(at, "a formula coefficient", term.substr(star + 1));
    if (kept) minal.stoich(ox) = v;
  }
}

/// Parses a header line "#Name(d)<TAB>formula"; returns the end-member it starts,
/// or nullptr when the name is not one of the phase's end-members.
MINAL_T* READ_HEADER(PHASE_T& phase, const std::string& line, const READ_POS& at) {
  const std::size_t tab = line.find('\t');
  const std::size_t end = tab != std::string::npos ? tab : TEXT_TRIM(line).size();  // 0-based pT - 1
  const std::string_view head = std::string_view(line).substr(0, end);
  const std::size_t open = head.rfind('(');
  const std::size_t close = head.rfind(')');
  const bool has_open = open != std::string_view::npos;
  const std::string_view name = has_open ? head.substr(1, open - 1) : head.substr(1);
  const int k = CHEM_PHASEMINALINDEX(phase, TEXT_TRIM(name));
  if (k < 1) return nullptr;
  MINAL_T& minal = phase.minals(k);
  if (has_open && close != std::string_view::npos && close > open + 1) {
    const char digit = line[open + 1];
    if (digit == ' ') {
      minal.activity_model = 0;
    } else if (digit >= '0' && digit <= '9') {
      minal.activity_model = digit - '0';
    } else {
      READ_FAIL(at, "the activity-model digit", std::string_view(&line[open + 1], 1));
    }
  }
  if (tab != std::string::npos) READ_FORMULA(minal, line.substr(tab + 1), at);
  return &minal;
}

// ---- ".DAT" term and trace lines -----------------------------------------------

void READ_TERM(MINAL_T& minal, PENDING_TERMS& pending, const std::string& line, const READ_POS& at) {
  const std::size_t tab = line.find('\t', 1);
  const std::string_view coef_text =
      std::string_view(line).substr(1, tab == std::string::npos ? std::string::npos : tab - 1);
  const std::string_view name =
      tab == std::string::npos ? std::string_view() : std::string_view(line).substr(tab + 1);
  const double coef = READ_COEFFICIENT(at, "a term coefficient", coef_text);
  if (pending.count >= kMaxTerms)
    PROGRAM_FAIL("[ERROR] " + at.file + ", line " + std::to_string(at.line) + ": more than " + std::to_string(kMaxTerms) +
                 " term lines in the block of end-member " + minal.name);
  const std::string stored(TEXT_TRIM(name));  // whole: a long name is not cut into another
  // The terms after the four fixed ones (by their place) name melt parameters:
  // an unknown one is refused now, not when the first sample would use it.
  if (pending.count >= static_cast<int>(kFixedTerms.size()) && !CHEM_PARAM_KNOWN(stored))
    PROGRAM_FAIL("[ERROR] Unknown parameter: " + stored + " [" + at.file + ", line " + std::to_string(at.line) +
                 ", end-member " + std::string(TEXT_TRIM(minal.name)) + "]");
  pending.coef[pending.count] = coef;
  pending.name[pending.count] = stored;
  ++pending.count;
  if (TEXT_EQ(stored, "1/TK")) minal.coef_inv_t = coef;
  if (TEXT_EQ(stored, "P/TK")) minal.coef_p_t = coef * kPressureTermScale;
  if (TEXT_EQ(stored, "logfO2")) minal.coef_logfo2 = coef;
}

/// One fixed field of a partition-model layout: start (1-based in the text after
/// the TAB), width, implied decimals and the `trace_d` column it fills.
struct FIELD_T {
  std::size_t pos, width;
  int decimals, column;
};
/// "EXP([aaaaaaaa] + [bbbbbbbb]/T + [ccccccc]*logfO2)"
constexpr std::array<FIELD_T, 3> kLayoutTK = {{{6, 8, 3, 2}, {19, 8, 2, 3}, {34, 7, 4, 4}}};
/// "EXP([aaaaaa] + [bbbbbbb]/T + [ccccccc]*P/T + [ddddd]*ln(SiO2) + [eeeee]*ln([ffff])"
constexpr std::array<FIELD_T, 6> kLayoutComplex = {
    {{6, 6, 2, 2}, {17, 7, 1, 3}, {31, 7, 4, 4}, {47, 5, 2, 5}, {66, 5, 2, 6}, {77, 4, 2, 7}}};

/// Reads the fields in order into row `row` of `trace_d` up to the first field
/// that is not a number; true when all were read.
template <std::size_t N>
bool READ_LAYOUT(RTable& d, int row, std::string_view text, const std::array<FIELD_T, N>& layout) {
  for (const FIELD_T& f : layout) {
    const std::string_view field = f.pos - 1 < text.size() ? text.substr(f.pos - 1, f.width) : std::string_view();
    double v = 0.0;
    if (!READ_FIELD_REAL(field, f.decimals, true, v)) return false;
    d(row, f.column) = v;
  }
  return true;
}

/// "@El<TAB>model": a constant partition coefficient, or one of the two
/// temperature-dependent layouts, into the element's row of `trace_d`.
void READ_TRACE(PHASE_T& phase, const std::string& line, const READ_POS& at) {
  const std::size_t tab = line.find('\t');
  const std::string_view name = std::string_view(line).substr(1, tab == std::string::npos ? std::string::npos : tab - 1);
  const int row = CHEM_TRACEINDEX(TEXT_TRIM(name));
  if (row < 1 || row > phase.trace_d.rows) return;
  const std::string_view text = tab == std::string::npos ? std::string_view() : std::string_view(line).substr(tab + 1);
  RTable& d = phase.trace_d;
  d(row, kTraceCols) = 1.0;
  double constant = 0.0;
  if (DECIMAL_COMMA(text)) READ_FAIL(at, "a partition coefficient", text, " (decimal comma?)");
  if (READ_FREE_REAL(text, constant)) {
    d(row, 1) = constant;
    return;
  }
  d(row, kTraceCols) = 2.0;
  if (READ_LAYOUT(d, row, text, kLayoutTK)) return;
  d(row, kTraceCols) = 3.0;
  READ_LAYOUT(d, row, text, kLayoutComplex);
}

/// Shortest part of a fixed term's name taken as that name cut short ("1/T",
/// "logf"); a one-letter name such as "c" for the constant is a name.
constexpr std::size_t kCutNameMinLen = 2;

/// Whether the block's last term line was cut short: no name after its
/// coefficient, or the first part of a fixed term's name only.
bool LAST_TERM_CUT(const PENDING_TERMS& pending) {
  if (pending.count == 0) return false;
  const std::string name = UPCASE(TEXT_TRIM(pending.name[pending.count - 1]));
  if (name.empty()) return true;
  for (const char* fixed : kFixedTerms) {
    const std::string_view f(fixed);
    if (name.size() >= kCutNameMinLen && name.size() < f.size() && f.substr(0, name.size()) == name) return true;
  }
  return false;
}

/// The last line of a file with text, and its number.
struct LAST_LINE {
  std::string text;
  int no = 0;
};

/// A file that ends in a term line cut short (a copy or download cut off) is
/// refused: its last equation would be read with a term missing or misnamed.
void REFUSE_CUT_BLOCK(const MINAL_T* current, const PENDING_TERMS& pending, bool ends_in_terms, const std::string& file,
                      const LAST_LINE& last) {
  if (current == nullptr || !ends_in_terms || !LAST_TERM_CUT(pending)) return;
  PROGRAM_FAIL("[ERROR] " + file + ", line " + std::to_string(last.no) + ": the file ends inside the block of end-member " +
               std::string(TEXT_TRIM(current->name)) + ", at \"" + last.text +
               "\", a term line without its whole name (is the file cut short?)");
}

/// A file whose last block (not closed by a header, such as a lone "#") has
/// fewer term lines than the four fixed ones it opens with is refused: cut
/// after its header or within them, its equation would be read without the
/// terms that follow.
void REFUSE_SHORT_LAST_BLOCK(const MINAL_T* current, const PENDING_TERMS& pending, const std::string& file,
                             const LAST_LINE& last) {
  const auto fixed = static_cast<int>(kFixedTerms.size());
  if (current == nullptr || pending.count >= fixed) return;
  PROGRAM_FAIL("[ERROR] " + file + ", line " + std::to_string(last.no) + ": the file ends inside the block of end-member " +
               std::string(TEXT_TRIM(current->name)) + ", at \"" + last.text + "\", after " +
               std::to_string(pending.count) + " of the " + std::to_string(fixed) +
               " term lines a block opens with (const, 1/TK, P/TK, logfO2; 0 for a term not used): is the file cut "
               "short? (a line \"#\" closes a block that has no equation)");
}

void READ_DAT(PHASE_T& phase, std::FILE* f, READ_POS& at) {
  PENDING_TERMS pending;
  CLEAR_PENDING(pending);
  MINAL_T* current = nullptr;
  std::string line;
  LAST_LINE last;
  bool ends_in_terms = false;
  while (READ_LINE(f, line)) {
    ++at.line;
    if (line.empty()) continue;
    last = {line, at.line};
    ends_in_terms = line[0] == '\t';
    if (line[0] == '#') {
      CLOSE_BLOCK(current, pending);
      current = READ_HEADER(phase, line, at);
      CLEAR_PENDING(pending);
    } else if (line[0] == '\t') {
      if (current != nullptr) READ_TERM(*current, pending, line, at);
    } else if (line[0] == '@') {
      READ_TRACE(phase, line, at);
    }
  }
  REFUSE_CUT_BLOCK(current, pending, ends_in_terms, at.file, last);
  REFUSE_SHORT_LAST_BLOCK(current, pending, at.file, last);
  CLOSE_BLOCK(current, pending);  // the end of the file closes the last block
}

// ---- formula data ------------------------------------------------------------

/// `stoich_norm` of every end-member, and its characteristic oxide: the one no
/// other end-member of the phase contains.
void DERIVE_FORMULA_DATA(PHASE_T& phase) {
  const int nox = CHEM.noxides();
  RVec total;
  ARR_ALLOCATE_F_1(total, nox);
  for (const MINAL_T& m : phase.minals)
    for (int i = 1; i <= nox && i <= m.stoich.size(); ++i) total(i) += m.stoich(i);
  for (MINAL_T& m : phase.minals) {
    m.stoich_norm = ARR_TO_1(m.stoich);
    for (int i = 1; i <= nox && i <= m.stoich.size(); ++i)
      if (total(i) != 0.0 && total(i) == m.stoich(i)) m.own_oxide = i;
  }
}

}  // namespace

namespace {
/// Where the thermometer files are read from: the working directory (empty),
/// or the directory of a default set. A setting of the program, kept across
/// the resets of a run's state.
std::string thermofiles_dir;

std::string THERMO_FILE_BASE(const PHASE_T& phase) {
  const std::string name = "_THERM_" + std::string(TEXT_TRIM(phase.code));
  return thermofiles_dir.empty() ? name : thermofiles_dir + "/" + name;
}
}  // namespace

void CHEM_SET_THERMOFILES_DIR(std::string_view dir) { thermofiles_dir = dir; }

std::string CHEM_THERMOFILES_FAULT(const PHASE_T& phase) {
  // The ".INF" file only marks end-members for the site-mixing activity model,
  // which a ".DAT" header can do as well: without it the equations still hold.
  const std::string dat = THERMO_FILE_BASE(phase) + ".DAT";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dat, ec)) return dat + " is missing";
  // Minor end-members (Ni in the pyroxenes, ...) may have no equation of their own.
  for (const MINAL_T& m : phase.minals)
    if (m.term_coef.size() > 0) return {};
  return dat + " gives no end-member an equation";
}

void CHEM_PHASEINITTHERMO(PHASE_T& phase) {
  const std::string base = THERMO_FILE_BASE(phase);
  if (FILE_PTR inf = OPEN_EXISTING(base + ".INF")) {
    READ_POS at{base + ".INF", 0};
    READ_INF(phase, inf.get(), at);
  }
  if (FILE_PTR dat = OPEN_EXISTING(base + ".DAT")) {
    READ_POS at{base + ".DAT", 0};
    READ_DAT(phase, dat.get(), at);
  }
  DERIVE_FORMULA_DATA(phase);
}
