// Fortran-style text: Fw.d / Iw / Aw layouts, list-directed and fixed-field
// number reading, blank-padded text held trimmed, and CRLF-tolerant lines.
// Output goes through snprintf / std::to_chars into stack buffers: result rows
// lay out hundreds of cells per crystallization step.
#include "modules/_lib_text.h"

#include "modules/_lib_calc.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace {

/// Stack buffer for one formatted number; longer layouts fall back to the heap.
constexpr std::size_t kNumberBuffer = 128;
/// Largest width or decimal count a format descriptor may give.
constexpr int kMaxDescriptorWidth = 1000;
/// Exponents are clamped to this magnitude while they are read (any double
/// overflows or underflows long before).
constexpr long kExponentClamp = 100000;

std::string STARS(int w) { return std::string(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

/// `text` right-aligned in w characters (w <= 0: as it is); asterisks when too long.
std::string RIGHT_ALIGN(std::string_view text, int w) {
  if (w <= 0) return std::string(text);
  const auto width = static_cast<std::size_t>(w);
  if (text.size() > width) return STARS(w);
  std::string out;
  out.reserve(width);
  out.append(width - text.size(), ' ');
  out.append(text);
  return out;
}

/// NaN and infinities as gfortran writes them: the longest form that fits.
std::string FMT_NONFINITE(double v, int w) {
  if (std::isnan(v)) return RIGHT_ALIGN("NaN", w);
  const bool neg = v < 0;
  if (w <= 0) return neg ? "-Inf" : "Inf";
  if (w >= (neg ? 9 : 8)) return RIGHT_ALIGN(neg ? "-Infinity" : "Infinity", w);
  return RIGHT_ALIGN(neg ? "-Inf" : "Inf", w);
}

/// Decimal counts up to this have an exact power of ten in a double.
constexpr int kExactPow10 = 22;
constexpr std::array<double, kExactPow10 + 1> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// v moved one ulp away from zero when it lies exactly half-way between two
/// d-decimal values, so that printf's round-half-even gives gfortran's
/// round-half-away-from-zero; any other v unchanged. A tie means 2 v 10^d is
/// an odd integer, tested without rounding error through fma.
double TIE_AWAY(double v, int d) {
  if (d > kExactPow10) return v;
  const double scale = 2.0 * kPow10[static_cast<std::size_t>(d)];
  const double p = v * scale;
  if (std::fabs(p) >= 9007199254740992.0 || std::fma(v, scale, -p) != 0.0) return v;  // 2^53
  if (p != std::trunc(p) || std::fmod(p, 2.0) == 0.0) return v;
  return std::nextafter(v, v > 0 ? HUGE_VAL : -HUGE_VAL);
}

bool IS_DIGIT(char c) { return c >= '0' && c <= '9'; }
bool IS_BLANK_OR_TAB(char c) { return c == ' ' || c == '\t'; }

/// Reads a real from compact text (no blanks): [sign] mantissa [exponent], the
/// mantissa digits with at most one point, the exponent introduced by E, D, Q
/// (either case) or by its own sign. Without a point the last `implied_d`
/// mantissa digits are decimals. A lone sign is not a number here.
bool SCAN_REAL(std::string_view s, int implied_d, double& v) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  bool negative = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string mantissa;
  mantissa.reserve(n + 8);
  int digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (IS_DIGIT(s[i])) {
      mantissa.push_back(s[i]);
      ++digits;
    } else if (s[i] == '.' && !point) {
      mantissa.push_back('.');
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  long exponent = 0;
  if (i < n) {
    const char c = s[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q') ++i;
    else if (c != '+' && c != '-') return false;
    bool exp_negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    if (i == n) return false;
    for (; i < n; ++i) {
      if (!IS_DIGIT(s[i])) return false;
      if (exponent < kExponentClamp) exponent = exponent * 10 + (s[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  if (!point) exponent -= implied_d;
  mantissa.push_back('e');
  char exp_text[24];
  const auto [end, ec] = std::to_chars(exp_text, exp_text + sizeof exp_text, exponent);
  (void)ec;
  mantissa.append(exp_text, end);
  double value = 0.0;
  const auto r = std::from_chars(mantissa.data(), mantissa.data() + mantissa.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    value = std::strtod(mantissa.c_str(), nullptr);  // gives 0 or a subnormal on underflow, inf on overflow
  } else if (r.ec != std::errc() || r.ptr != mantissa.data() + mantissa.size()) {
    return false;
  }
  if (!std::isfinite(value)) return false;
  v = negative ? -value : value;
  return true;
}

/// Reads an integer from compact text: [sign] digits.
bool SCAN_INT(std::string_view s, long long& v) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  unsigned long long magnitude = 0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), magnitude);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  const auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (magnitude > limit + (negative ? 1u : 0u)) return false;
  v = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

/// The first list-directed item of `text`: leading blanks and TABs skipped, the
/// item ends at a blank, TAB, comma, slash or the end.
std::string_view FREE_ITEM(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && IS_BLANK_OR_TAB(text[b])) ++b;
  std::size_t e = b;
  while (e < text.size() && !IS_BLANK_OR_TAB(text[e]) && text[e] != ',' && text[e] != '/') ++e;
  return text.substr(b, e - b);
}

/// A fixed input field with its blanks removed (blank-null editing). Blanks and
/// TABs around the number are dropped; a TAB inside it makes the field unusable.
bool COMPACT_FIELD(std::string_view field, std::string& out) {
  std::size_t b = 0, e = field.size();
  while (b < e && IS_BLANK_OR_TAB(field[b])) ++b;
  while (e > b && IS_BLANK_OR_TAB(field[e - 1])) --e;
  out.clear();
  for (std::size_t i = b; i < e; ++i) {
    if (field[i] == '\t') return false;
    if (field[i] != ' ') out.push_back(field[i]);
  }
  return true;
}

bool IS_LONE_SIGN(std::string_view s) { return s == "+" || s == "-"; }

int PARSE_COUNT(std::string_view s, std::size_t& i) {
  int value = -1;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), value);
  if (r.ec != std::errc() || value > kMaxDescriptorWidth) return -1;
  i = static_cast<std::size_t>(r.ptr - s.data());
  return value;
}

/// "%#.*f" of v: to_chars prints the same digits as printf (both round the
/// exact binary value) several times faster; "#" keeps the point when d = 0.
/// Empty when it does not fit the buffer.
std::string_view FIXED(double v, int d, std::array<char, kNumberBuffer>& buf) {
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size() - 1, v, std::chars_format::fixed, d);
  if (r.ec != std::errc()) return {};
  char* end = r.ptr;
  if (d == 0) *end++ = '.';
  return std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data()));
}

}  // namespace

// ---- output layouts -------------------------------------------------------

std::string FMT_F(double v, int w, int d) {
  if (d < 0) d = 0;
  if (!std::isfinite(v)) return FMT_NONFINITE(v, w);
  v = TIE_AWAY(v, d);
  std::array<char, kNumberBuffer> buf;
  std::string heap;
  std::string_view s = FIXED(v, d, buf);
  if (s.empty()) {
    const int n = std::snprintf(nullptr, 0, "%#.*f", d, v);
    if (n < 0) return STARS(w);
    if (w > 0 && n > w + 1) return STARS(w);  // too long even without the leading zero
    heap.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(heap.data(), heap.size(), "%#.*f", d, v);
    s = std::string_view(heap.data(), static_cast<std::size_t>(n));
  }
  const auto n = static_cast<int>(s.size());
  if (w > 0 && n > w) {
    // The zero before the point is optional in Fw.d output: drop it to fit.
    if (s.starts_with("0.")) return RIGHT_ALIGN(s.substr(1), w);
    if (s.starts_with("-0.")) {
      std::string shorter(s);
      shorter.erase(1, 1);
      return RIGHT_ALIGN(shorter, w);
    }
  }
  return RIGHT_ALIGN(s, w);
}

std::string FMT_I(long long v, int w) {
  std::array<char, 24> buf;
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;
  return RIGHT_ALIGN(std::string_view(buf.data(), static_cast<std::size_t>(end - buf.data())), w);
}

std::string FMT_A(std::string_view s, int w) {
  const auto width = static_cast<std::size_t>(w > 0 ? w : 0);
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

FORMAT_T FMT_PARSE(std::string_view descriptor) {
  std::string_view s = descriptor;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (!s.empty() && s.front() == '(') s.remove_prefix(1);
  if (!s.empty() && s.back() == ')') s.remove_suffix(1);
  FORMAT_T f;
  if (s.empty()) return f;
  const char kind = static_cast<char>(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 'a' + 'A' : s[0]);
  std::size_t i = 1;
  if (kind == 'A' && i == s.size()) return FORMAT_T{'A', 0, 0};  // "(A)": the text as it is
  if (kind != 'F' && kind != 'I' && kind != 'A') return f;
  const int w = PARSE_COUNT(s, i);
  if (w < 0) return f;
  int d = 0;
  if (kind == 'F') {
    if (i >= s.size() || s[i] != '.') return f;
    ++i;
    d = PARSE_COUNT(s, i);
    if (d < 0) return f;
  }
  if (i != s.size()) return f;
  return FORMAT_T{kind, w, d};
}

std::string FMT_REAL(const FORMAT_T& f, double v) {
  if (f.kind == 'F') return FMT_F(v, f.w, f.d);
  if (f.kind != 'I') return {};
  const double r = std::round(v);
  constexpr double kLongLongLimit = 9.2233720368547758e18;  // 2^63
  if (!(std::fabs(r) < kLongLongLimit)) return STARS(f.w);
  return FMT_I(static_cast<long long>(r), f.w);
}

std::string FMT_INT(const FORMAT_T& f, long long v) {
  if (f.kind == 'I') return FMT_I(v, f.w);
  if (f.kind == 'F') return FMT_F(static_cast<double>(v), f.w, f.d);
  return {};
}

std::string FMT_TEXT(const FORMAT_T& f, std::string_view s) {
  if (f.kind == 'A' && f.w > 0) return FMT_A(s, f.w);
  return std::string(s);
}

std::string FMT_FREE(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  std::array<char, 32> buf;
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;
  return std::string(buf.data(), end);
}

// ---- reading numbers ------------------------------------------------------

bool READ_FREE_REAL(std::string_view text, double& v) {
  const std::string_view item = FREE_ITEM(text);
  return !item.empty() && SCAN_REAL(item, 0, v);
}

/// Whether the exponent of a number item, if it has one, starts with E or e, as
/// a person or a spreadsheet writes it: "7-8" (a range) and "2024-01" (a date)
/// are not 7e-8 and 2024e-1 here, nor is "1.5D0" a number.
bool WRITTEN_EXPONENT(std::string_view item) {
  std::size_t i = !item.empty() && (item[0] == '+' || item[0] == '-') ? 1 : 0;
  while (i < item.size() && (IS_DIGIT(item[i]) || item[i] == '.')) ++i;
  return i == item.size() || item[i] == 'E' || item[i] == 'e';
}

bool READ_WHOLE_REAL(std::string_view text, double& v) {
  const std::string_view item = FREE_ITEM(text);
  return !item.empty() && TRIM_FULL(text) == item && WRITTEN_EXPONENT(item) && SCAN_REAL(item, 0, v);
}

bool READ_FREE_INT(std::string_view text, long long& v) {
  const std::string_view item = FREE_ITEM(text);
  return !item.empty() && SCAN_INT(item, v);
}

bool READ_WHOLE_INT(std::string_view text, long long& v) {
  const std::string_view item = FREE_ITEM(text);
  return !item.empty() && TRIM_FULL(text) == item && SCAN_INT(item, v);
}

bool READ_FIELD_REAL(std::string_view field, int d, bool implied_decimals, double& v) {
  std::string s;
  if (!COMPACT_FIELD(field, s)) return false;
  if (s.empty() || IS_LONE_SIGN(s)) {  // a blank field, or a sign alone, reads as zero
    v = s == "-" ? -0.0 : 0.0;
    return true;
  }
  return SCAN_REAL(s, implied_decimals && d > 0 ? d : 0, v);
}

bool READ_FIELD_INT(std::string_view field, long long& v) {
  std::string s;
  if (!COMPACT_FIELD(field, s)) return false;
  if (s.empty() || IS_LONE_SIGN(s)) {
    v = 0;
    return true;
  }
  return SCAN_INT(s, v);
}

bool READ_FIELD_LOGICAL(std::string_view field, bool& v) {
  std::size_t i = 0;
  while (i < field.size() && IS_BLANK_OR_TAB(field[i])) ++i;
  if (i == field.size()) return false;  // a blank logical field is not a value
  if (field[i] == '.') ++i;
  if (i == field.size()) return false;
  const char c = field[i];
  if (c == 'T' || c == 't') v = true;
  else if (c == 'F' || c == 'f') v = false;
  else return false;
  return true;
}

// ---- fixed-length text ----------------------------------------------------

std::string_view TEXT_TRIM(std::string_view s) {
  const std::size_t last = s.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

std::string TEXT_FIXED(std::string_view s, std::size_t n) { return std::string(TEXT_TRIM(s.substr(0, n))); }

bool TEXT_EQ(std::string_view a, std::string_view b) { return TEXT_TRIM(a) == TEXT_TRIM(b); }

// ---- lines ----------------------------------------------------------------

namespace {
/// Bytes read to tell text from UTF-16 and binary files.
constexpr std::size_t kSniffBytes = 4096;
}  // namespace

TEXT_KIND TEXT_KIND_OF(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return TEXT_KIND::kUtf8Bom;
  if (head.substr(0, 2) == "\xFF\xFE" || head.substr(0, 2) == "\xFE\xFF") return TEXT_KIND::kUtf16;
  return head.find('\0') != std::string_view::npos ? TEXT_KIND::kBinary : TEXT_KIND::kPlain;
}

std::FILE* OPEN_INPUT_FILE(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return nullptr;
  std::array<char, kSniffBytes> head{};
  const std::size_t n = std::fread(head.data(), 1, head.size(), f);
  const TEXT_KIND kind = TEXT_KIND_OF(std::string_view(head.data(), n));
  if (kind == TEXT_KIND::kPlain || kind == TEXT_KIND::kUtf8Bom) {
    std::fseek(f, kind == TEXT_KIND::kUtf8Bom ? 3L : 0L, SEEK_SET);
    return f;
  }
  std::fclose(f);
  CONSOLE_LINE("[ERR] " + path +
               (kind == TEXT_KIND::kUtf16 ? ": the file is UTF-16 text; save it as UTF-8 or ASCII text"
                                          : ": the file is not text (it holds NUL bytes); is it UTF-16 or a "
                                            "spreadsheet? save it as TAB-separated UTF-8 or ASCII text"));
  PROGRAM_END(kExitFailure);
  return nullptr;
}

bool READ_LINE(std::FILE* f, std::string& line, std::size_t max_len) {
  line.clear();
  bool any = false;
  bool pending_cr = false;  // a CR is a line end only when LF follows it
  auto keep = [&](char c) {
    if (line.size() < max_len) line.push_back(c);
  };
  flockfile(f);
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (pending_cr) keep('\r');
    pending_cr = c == '\r';
    if (!pending_cr) keep(static_cast<char>(c));
  }
  funlockfile(f);
  // A CR just before the end of the file is taken as that last line's end.
  return any;
}
