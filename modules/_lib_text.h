// Fortran-style text: fixed-width numeric layouts (Fw.d, Iw, Aw), list-directed
// ("free format") number reading, fixed-width field reading, fixed-length text
// held without its blank padding, and line reading that accepts CRLF line ends.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// ---- output layouts -------------------------------------------------------

/// Fw.d: `v` rounded to d decimals, right-aligned in w characters. A leading 0
/// before the decimal point is written when the width allows it (0.50 in F4.2,
/// .50 in F3.2). A value that does not fit gives w asterisks. NaN and infinities
/// are written as "NaN", "Inf"/"-Inf" (or "Infinity") right-aligned, or asterisks
/// when too narrow.
std::string FMT_F(double v, int w, int d);
/// Iw: the integer right-aligned in w characters; w asterisks when it does not fit.
std::string FMT_I(long long v, int w);
/// Aw: the text cut to w characters or padded with blanks on the right to w.
std::string FMT_A(std::string_view s, int w);

/// A parsed format descriptor such as "(F8.2)", "(I4)", "(A64)".
struct FORMAT_T {
  char kind = 0;  // 'F', 'I' or 'A'; 0 when the descriptor could not be parsed
  int w = 0;
  int d = 0;
};
/// Parses "(F8.2)", "(I6)", "(A64)" (parentheses optional, letters in either case).
FORMAT_T FMT_PARSE(std::string_view descriptor);
/// Formats a real with an F descriptor (an I descriptor rounds to the nearest
/// integer). Returns an empty string when the descriptor is not usable.
std::string FMT_REAL(const FORMAT_T& f, double v);
/// Formats an integer with an I descriptor (an F descriptor writes it as real).
std::string FMT_INT(const FORMAT_T& f, long long v);
/// Formats a text with an A descriptor (other kinds give the text unchanged).
std::string FMT_TEXT(const FORMAT_T& f, std::string_view s);

/// Writes v in fixed-point notation with 16 digits after the decimal point,
/// right-aligned in 25 characters (25 asterisks when it needs more).
inline std::string FMT_COEF25(double v) { return FMT_F(v, 25, 16); }

/// A number in list-directed free form as a front-end would print it: the
/// shortest text that reads back to the same value (used only for messages).
std::string FMT_FREE(double v);

// ---- reading numbers ------------------------------------------------------

/// List-directed read of one real from `text`: leading blanks and TABs are
/// skipped, the first item ends at a blank, TAB, comma or slash (or the end).
/// Accepted: optional sign, digits with optional decimal point, optional
/// exponent (E, D, e, d, or a bare sign as in 1.0+3). Returns false (and leaves
/// `v` unchanged) for an empty/blank text, a non-numeric item, or a
/// non-finite value.
/// The same, when the number is all of `text` (blanks around it aside) and
/// written as a user writes one: "47,96", "5 0", "7-8", "2024-01-05", "12wt%",
/// "inf", "nan" and "1.5D0" are not numbers here (an exponent needs its E).
bool READ_WHOLE_REAL(std::string_view text, double& v);
bool READ_FREE_REAL(std::string_view text, double& v);
/// List-directed read of one integer (optional sign and digits only).
bool READ_FREE_INT(std::string_view text, long long& v);
/// The same, when the integer is all of `text` (blanks around it aside).
bool READ_WHOLE_INT(std::string_view text, long long& v);

/// Formatted read of a real from a fixed field (Fw.d input): blanks anywhere
/// in the field are ignored; an all-blank field reads as 0; a field with a
/// decimal point is read as written; without one, when `implied_decimals` is
/// true, the last d digits of the mantissa are decimals. Returns false for
/// text that is not a number.
bool READ_FIELD_REAL(std::string_view field, int d, bool implied_decimals, double& v);
/// Formatted read of an integer from a fixed field (Iw input): blanks ignored,
/// an all-blank field reads 0.
bool READ_FIELD_INT(std::string_view field, long long& v);
/// Formatted read of a logical (Lw input): optional blanks, an optional ".",
/// then T or F (either case); an all-blank field is not readable.
bool READ_FIELD_LOGICAL(std::string_view field, bool& v);

// ---- fixed-length text ----------------------------------------------------

/// The text without trailing blanks.
std::string_view TEXT_TRIM(std::string_view s);
/// A fixed-length text field of n characters as the program holds it: `s`
/// cut to n characters, trailing blanks dropped (the padding is implied).
std::string TEXT_FIXED(std::string_view s, std::size_t n);
/// Fixed-length comparison: equal when equal after dropping trailing blanks.
bool TEXT_EQ(std::string_view a, std::string_view b);

// ---- lines ----------------------------------------------------------------

/// Opens the input file `path` for reading when it is a regular file (a link to
/// one included); nullptr when it is missing or is a directory, a device or a
/// pipe, whose reading would fail or never come to an end of file.
/// A UTF-8 byte-order mark at its start is skipped. A UTF-16 or binary file
/// (a NUL byte among its first bytes) is not read as text: one line names the
/// file and what it is, and the program ends with a failure status.
std::FILE* OPEN_INPUT_FILE(const std::string& path);

/// What the first bytes of an input file say it is.
enum class TEXT_KIND { kPlain, kUtf8Bom, kUtf16, kBinary };
/// Sniffs up to the first 4096 bytes of `head`.
TEXT_KIND TEXT_KIND_OF(std::string_view head);

/// A line length without limit: the line is read whole, however long.
inline constexpr std::size_t kWholeLine = static_cast<std::size_t>(-1);

/// Reads the next line of `f` into `line`, without its line end ("\n", "\r\n"
/// or a lone "\r" before "\n"), whole, or cut to `max_len` characters when a
/// limit is given (the rest of a longer line is then consumed and dropped; only
/// for text that is not read, such as an answer to a pause). Returns false at
/// the end of the file when nothing was read. A last line without a line end
/// is returned.
bool READ_LINE(std::FILE* f, std::string& line, std::size_t max_len = kWholeLine);
