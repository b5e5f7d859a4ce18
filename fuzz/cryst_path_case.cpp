// Byte layout of a crystallization-route case and its configuration and table
// texts. One layout function per record is walked by three visitors: the
// reader (fuzz bytes to a case), the writer (a case to bytes) and the counter
// (bytes per record); each field's code is a small codec whose decoding and
// encoding stand side by side.
#include "fuzz/cryst_path_case.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "modules/_lib_chemistry.h"
#include "modules/_lib_text.h"

namespace fuzz {
namespace {

/// Decimal values lo, lo + 10^-d, ..., hi: value k is (lo 10^d + k) / 10^d,
/// the double nearest to the decimal, so that the texts carry the decimals.
struct GRID {
  double lo, hi;
  int decimals;
  double scale() const { return std::pow(10.0, decimals); }
  unsigned size() const { return static_cast<unsigned>(std::lround((hi - lo) * scale())) + 1; }
  double at(unsigned k) const { return (std::round(lo * scale()) + k % size()) / scale(); }
  unsigned index(const char* field, double v) const;
};

[[noreturn]] void UNENCODABLE(const char* field, double v) {
  throw std::invalid_argument(fmt::format("{} = {} cannot be encoded", field, v));
}

unsigned GRID::index(const char* field, double v) const {
  if (!(v >= lo && v <= hi)) UNENCODABLE(field, v);
  return static_cast<unsigned>(std::lround((v - lo) * scale()));
}

// ---- codecs -------------------------------------------------------------------

/// A byte below this is "none" for an optional value.
constexpr unsigned kByteHalf = 128;
/// 16-bit codes from here up are extreme values, the low four bits choosing one.
constexpr unsigned kExtremeCodes = 0xF800;
constexpr double kExtremes[16] = {
    0.0, -0.0, std::numeric_limits<double>::denorm_min(), 1e-300, 1e-16, 1e-6, 1.0, 100.0,
    1e4, 1e8, 1e300, -1e-300, -1e-6, -1.0, -1e4, -1e300,
};

/// An on/off switch in the lowest bit.
struct FLAG {
  using value = bool;
  static constexpr int bytes = 1;
  bool decode(unsigned b) const { return (b & 1U) != 0; }
  unsigned encode(const char*, bool v) const { return v ? 1U : 0U; }
};

/// A switch that random bytes turn on once in `one_in` times.
struct RARE {
  using value = bool;
  static constexpr int bytes = 1;
  unsigned one_in;
  bool decode(unsigned b) const { return b % one_in == one_in - 1; }
  unsigned encode(const char*, bool v) const { return v ? one_in - 1 : 0U; }
};

/// One of `lo` .. `hi`.
struct COUNT {
  using value = int;
  static constexpr int bytes = 1;
  int lo, hi;
  int decode(unsigned b) const { return lo + static_cast<int>(b % static_cast<unsigned>(hi - lo + 1)); }
  unsigned encode(const char* field, int v) const {
    if (v < lo || v > hi) UNENCODABLE(field, v);
    return static_cast<unsigned>(v - lo);
  }
};

/// A value of a grid of at most 256 values.
struct SPAN {
  using value = double;
  static constexpr int bytes = 1;
  GRID g;
  double decode(unsigned b) const { return g.at(b); }
  unsigned encode(const char* field, double v) const { return g.index(field, v); }
};

/// Zero for the lower half of the byte, a grid value for the upper half.
struct OPTIONAL_SPAN {
  using value = double;
  static constexpr int bytes = 1;
  GRID g;
  double decode(unsigned b) const { return b < kByteHalf ? 0.0 : g.at(b - kByteHalf); }
  unsigned encode(const char* field, double v) const { return v == 0.0 ? 0U : kByteHalf + g.index(field, v); }
};

/// A signed byte in steps of `step` up to +-max, zero exactly at 0.
struct CENTRED {
  using value = double;
  static constexpr int bytes = 1;
  double step, max;
  double decode(unsigned b) const { return std::clamp(static_cast<std::int8_t>(b) * step, -max, max); }
  unsigned encode(const char* field, double v) const {
    const long s = std::lround(v / step);
    if (!(std::fabs(v) <= max) || s * step != v) UNENCODABLE(field, v);
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(s));
  }
};

/// A 16-bit code: a grid value below kExtremeCodes, an extreme value above.
struct QUANTITY {
  using value = double;
  static constexpr int bytes = 2;
  GRID g;
  double decode(unsigned code) const {
    return code >= kExtremeCodes ? kExtremes[code % std::size(kExtremes)] : g.at(code);
  }
  unsigned encode(const char* field, double v) const { return g.index(field, v); }
};

/// One of a list of names.
struct PICK {
  using value = std::string;
  static constexpr int bytes = 1;
  const std::vector<std::string>& names;
  std::string decode(unsigned b) const { return names[b % names.size()]; }
  unsigned encode(const char* field, const std::string& v) const {
    const auto it = std::find(names.begin(), names.end(), v);
    if (it == names.end() || it - names.begin() >= static_cast<long>(kByteHalf))
      throw std::invalid_argument(fmt::format("{} = {} is not a buffer title", field, v));
    return static_cast<unsigned>(it - names.begin());
  }
};

// ---- visitors -----------------------------------------------------------------

/// Little-endian codes from the fuzz bytes; bytes past their end are taken
/// from `fallback` (past its end too, 0).
class READER {
 public:
  READER(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t> fallback)
      : data_(data), size_(size), fallback_(std::move(fallback)) {}
  /// Input bytes not yet read (the fallback does not count).
  std::size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  template <class C>
  void field(const char*, typename C::value& v, const C& codec) {
    unsigned code = 0;
    for (int i = 0; i < C::bytes; ++i) code |= static_cast<unsigned>(next()) << (8 * i);
    v = codec.decode(code);
  }

 private:
  std::uint8_t next() {
    const std::size_t at = pos_++;
    if (at < size_) return data_[at];
    return at < fallback_.size() ? fallback_[at] : 0;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::vector<std::uint8_t> fallback_;
  std::size_t pos_ = 0;
};

class WRITER {
 public:
  template <class C>
  void field(const char* name, const typename C::value& v, const C& codec) {
    const unsigned code = codec.encode(name, v);
    for (int i = 0; i < C::bytes; ++i) bytes.push_back(static_cast<std::uint8_t>(code >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes;
};

class COUNTER {
 public:
  template <class C>
  void field(const char*, const typename C::value&, const C&) {
    n += C::bytes;
  }
  std::size_t n = 0;
};

// ---- layout -------------------------------------------------------------------

struct OXIDE_COLUMN {
  const char* title;
  GRID wt;
};
/// Oxide columns and the wt% grid of their codes: basalts from picrite to
/// basaltic andesite, hydrous ones included, with nickel, and sulfur from well
/// below to well above the sulfide saturation of basalts (about 0.1 wt%).
constexpr OXIDE_COLUMN kOxideColumns[kCaseOxides] = {
    {"SiO2", {38, 60, 3}},  {"TiO2", {0, 5, 3}},  {"Al2O3", {8, 22, 3}}, {"Fe2O3", {0, 15, 3}},
    {"FeO", {0, 16, 3}},    {"MnO", {0, 0.5, 4}}, {"MgO", {0, 25, 3}},   {"CaO", {3, 16, 3}},
    {"Na2O", {0, 6, 3}},    {"K2O", {0, 5, 3}},   {"P2O5", {0, 1.5, 4}}, {"H2O", {0, 4, 3}},
    {"NiO", {0, 0.15, 4}},  {"S", {0, 0.3, 4}},
};
constexpr std::size_t kFe2O3Column = 3;
constexpr std::size_t kFeOColumn = 4;

/// Configuration codes of the minerals and the sulfide liquid.
constexpr const char* kPhaseCodes[kCasePhases] = {"OL", "PL", "AG", "PG", "OP", "IL", "MT", "SF"};

constexpr GRID kPressureKbar{0, 15, 3};
constexpr GRID kTemperatureC{850, 1450, 2};
constexpr GRID kLogFo2{-16, -4, 3};
constexpr GRID kBufferShift{-4, 4, 3};
constexpr GRID kFiStep{0.01, 0.02, 4};
constexpr GRID kFraction{0, 1, 2};
/// End-member stop limits, percent.
constexpr GRID kStopPercent{40, 100, 0};
/// Crystallization steps of one path, at most 24 % crystallized. A step costs
/// 20 to 150 ms under the sanitizers and libFuzzer's comparison tracing (the
/// most with a separating sulfide), so that a path of two melts stays within
/// a few seconds.
constexpr int kStepsMax = 12;
/// Mineral temperature shifts: steps of 5 K up to the 500 K the configuration takes.
constexpr double kShiftStepK = 5.0;
constexpr double kShiftMaxK = 500.0;
/// Random bytes switch a mineral off once in 4, stop at its first crystals once in 8.
constexpr unsigned kOffOneIn = 4;
constexpr unsigned kStopOneIn = 8;
constexpr int kNameKinds = 4;
/// Fe_MODEL 0 (the fixed Fe_RATIO) to 3.
constexpr int kFeModelMax = 3;
/// Significant digits of Fi_MAX = steps * Fi_STEP.
constexpr int kFiMaxDigits = 10;

template <class IO>
void PHASE_LAYOUT(IO& io, PHASE_SETTINGS& ph) {
  bool off = !ph.enabled;
  io.field("off", off, RARE{kOffOneIn});
  ph.enabled = !off;
  io.field("stop", ph.stop_when_present, RARE{kStopOneIn});
  io.field("fract", ph.fract, SPAN{kFraction});
  io.field("shift", ph.shift_k, CENTRED{kShiftStepK, kShiftMaxK});
}

template <class IO>
void ROW_LAYOUT(IO& io, MELT_ROW& row, const std::vector<std::string>& buffers) {
  for (std::size_t i = 0; i < kCaseOxides; ++i)
    io.field(kOxideColumns[i].title, row.wt[i], QUANTITY{kOxideColumns[i].wt});
  io.field("P", row.p_kbar, QUANTITY{kPressureKbar});
  io.field("STOP=Ol.Fo", row.stop_fo, OPTIONAL_SPAN{kStopPercent});
  io.field("STOP=Pl.An", row.stop_an, OPTIONAL_SPAN{kStopPercent});
  int redox = static_cast<int>(row.redox);
  io.field("redox", redox, COUNT{0, kRedoxKinds - 1});
  row.redox = static_cast<REDOX>(redox);
  io.field("buffer", row.buffer, PICK{buffers});
  io.field("buffer shift", row.buffer_shift, QUANTITY{kBufferShift});
  io.field("logfO2", row.log_fo2, QUANTITY{kLogFo2});
  io.field("T given", row.t_given, FLAG{});
  io.field("T", row.t_c, QUANTITY{kTemperatureC});
  io.field("name", row.name_kind, COUNT{0, kNameKinds - 1});
}

template <class IO>
void SETTINGS_LAYOUT(IO& io, CRYST_CASE& c, const std::vector<std::string>& buffers) {
  io.field("fractional", c.fractional, FLAG{});
  io.field("SF_SATURATED", c.sf_saturated, FLAG{});
  io.field("FeOt", c.total_iron, FLAG{});
  int p_column = static_cast<int>(c.p_column);
  io.field("P column", p_column, COUNT{0, kPColumnKinds - 1});
  c.p_column = static_cast<P_COLUMN>(p_column);
  io.field("Fi_STEP", c.fi_step, SPAN{kFiStep});
  io.field("steps", c.steps, COUNT{1, kStepsMax});
  io.field("BUF_TITLE", c.buffer, PICK{buffers});
  io.field("BUF_SHIFT", c.buffer_shift, QUANTITY{kBufferShift});
  io.field("Fe_MODEL", c.fe_model, COUNT{0, kFeModelMax});
  io.field("Fe_RATIO", c.fe_ratio, SPAN{kFraction});
  io.field("P,kbar given", c.p_default_given, FLAG{});
  io.field("P,kbar", c.p_default_kbar, QUANTITY{kPressureKbar});
  io.field("T,C given", c.t_default_given, FLAG{});
  io.field("T,C", c.t_default_c, QUANTITY{kTemperatureC});
  for (PHASE_SETTINGS& ph : c.phases) PHASE_LAYOUT(io, ph);
}

/// A row's temperature cell stands after its fO2 cell: without an fO2 cell
/// there is none, and an empty fO2 cell needs one.
void SETTLE_TEMPERATURE(MELT_ROW& row) {
  if (row.redox == REDOX::kConfigBuffer) row.t_given = false;
  if (row.redox == REDOX::kEmptyCell) row.t_given = true;
}

std::size_t ROW_BYTES(const std::vector<std::string>& buffers) {
  COUNTER n;
  MELT_ROW row;
  ROW_LAYOUT(n, row, buffers);
  return n.n;
}

// ---- texts --------------------------------------------------------------------

std::string NUM(double v) { return fmt::format("{}", v); }

std::string KEY(std::string_view key, std::string_view value) { return fmt::format("{}\t{}\n", key, value); }

std::string PHASE_KEYS(const CRYST_CASE& c) {
  std::string out;
  for (std::size_t i = 0; i < kCasePhases; ++i) {
    const PHASE_SETTINGS& ph = c.phases[i];
    const std::string code = kPhaseCodes[i];
    out += KEY(code, ph.enabled ? "T" : "F");
    if (c.fractional) out += KEY(code + "_FRACT", NUM(ph.fract));
    if (ph.shift_k != 0.0) out += KEY(code + "_SHIFT", NUM(ph.shift_k));
    if (ph.stop_when_present) out += KEY(code + "_STOP", "-1");
  }
  return out;
}

bool HAS_COLUMN(const CRYST_CASE& c, std::size_t oxide) { return !(c.total_iron && oxide == kFe2O3Column); }

std::string OXIDE_TITLE(const CRYST_CASE& c, std::size_t oxide) {
  return c.total_iron && oxide == kFeOColumn ? "FeOt" : kOxideColumns[oxide].title;
}

std::string TITLE_LINE(const CRYST_CASE& c) {
  std::string line = "Sample";
  for (std::size_t i = 0; i < kCaseOxides; ++i)
    if (HAS_COLUMN(c, i)) line += "\t" + OXIDE_TITLE(c, i);
  constexpr const char* kPTitles[kPColumnKinds] = {"\tP(kb)", "\tP(b)", ""};
  line += kPTitles[static_cast<int>(c.p_column)];
  return line + "\tSTOP=Ol.Fo\tSTOP=Pl.An\tlogfO2\tT(C)\n";
}

std::string ROW_NAME(const MELT_ROW& row, std::size_t k) {
  constexpr const char* kNames[kNameKinds] = {"M{}", "M", "", "../M{}/x"};
  return fmt::format(fmt::runtime(kNames[row.name_kind]), k);
}

std::string FO2_CELL(const MELT_ROW& row) {
  switch (row.redox) {
    case REDOX::kBufferCell:
      return row.buffer + (row.buffer_shift == 0.0 ? "" : fmt::format("{:+.3g}", row.buffer_shift));
    case REDOX::kLogFo2Cell: return NUM(row.log_fo2);
    default: return "";
  }
}

std::string ROW_LINE(const CRYST_CASE& c, const MELT_ROW& row, std::size_t k) {
  std::string line = ROW_NAME(row, k);
  for (std::size_t i = 0; i < kCaseOxides; ++i)
    if (HAS_COLUMN(c, i)) line += "\t" + NUM(row.wt[i]);
  if (c.p_column == P_COLUMN::kKbar) line += "\t" + NUM(row.p_kbar);
  if (c.p_column == P_COLUMN::kBar) line += "\t" + NUM(row.p_kbar * kBarPerKbar);
  line += "\t" + NUM(row.stop_fo) + "\t" + NUM(row.stop_an);
  if (row.redox != REDOX::kConfigBuffer) line += "\t" + FO2_CELL(row);
  if (row.t_given) line += "\t" + NUM(row.t_c);
  return line + "\n";
}

}  // namespace

CRYST_CASE REFERENCE_CASE() {
  CRYST_CASE c;
  c.rows.front().wt = {50.47, 1.68, 14.70, 0, 10.43, 0.18, 7.58, 11.39, 2.79, 0.16, 0.18, 0, 0.013, 0.11};
  c.rows.front().p_kbar = 1.0;
  return c;
}

CRYST_CASE DECODE_CASE(const std::uint8_t* data, std::size_t size, const std::vector<std::string>& buffers) {
  READER in(data, size, ENCODE_CASE(REFERENCE_CASE(), buffers));
  CRYST_CASE c;
  SETTINGS_LAYOUT(in, c, buffers);
  ROW_LAYOUT(in, c.rows.front(), buffers);
  const std::size_t row_bytes = ROW_BYTES(buffers);
  while (c.rows.size() < kCaseRowsMax && in.left() >= row_bytes) ROW_LAYOUT(in, c.rows.emplace_back(), buffers);
  for (MELT_ROW& row : c.rows) SETTLE_TEMPERATURE(row);
  return c;
}

std::vector<std::uint8_t> ENCODE_CASE(const CRYST_CASE& c, const std::vector<std::string>& buffers) {
  if (c.rows.empty() || c.rows.size() > kCaseRowsMax) throw std::invalid_argument("a case has one or two rows");
  WRITER out;
  CRYST_CASE copy = c;
  SETTINGS_LAYOUT(out, copy, buffers);
  for (MELT_ROW& row : copy.rows) ROW_LAYOUT(out, row, buffers);
  return out.bytes;
}

std::vector<std::string> PROGRAM_BUFFERS() {
  std::vector<std::string> titles;
  for (const BUFFER_T& b : CHEM.buffers) titles.emplace_back(TEXT_TRIM(b.title));
  return titles;
}

std::string CONFIG_TEXT(const CRYST_CASE& c) {
  std::string t = KEY("ROUTE", "CRYST") + KEY("NCOMPOS", std::to_string(c.rows.size()));
  t += KEY("Fi_STEP", NUM(c.fi_step)) + KEY("Fi_MAX", fmt::format("{:.{}g}", c.fi_step * c.steps, kFiMaxDigits));
  t += KEY("BUF_TITLE", c.buffer) + KEY("BUF_SHIFT", NUM(c.buffer_shift));
  t += KEY("Fe_MODEL", std::to_string(c.fe_model)) + KEY("Fe_RATIO", NUM(c.fe_ratio));
  if (c.p_default_given) t += KEY("P,kbar", NUM(c.p_default_kbar));
  if (c.t_default_given) t += KEY("T,C", NUM(c.t_default_c));
  if (c.sf_saturated) t += KEY("SF_SATURATED", "T");
  return t + PHASE_KEYS(c);
}

std::string TABLE_TEXT(const CRYST_CASE& c) {
  std::string t = TITLE_LINE(c);
  for (std::size_t k = 0; k < c.rows.size(); ++k) t += ROW_LINE(c, c.rows[k], k + 1);
  return t;
}

}  // namespace fuzz
