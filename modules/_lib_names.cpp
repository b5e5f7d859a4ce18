// The one rule for control characters in sample names (see _lib_names.h).
#include "modules/_lib_names.h"

namespace {

/// DEL, the one control character above the C0 block.
constexpr unsigned char kDel = 0x7F;
/// TAB, the C0 character that separates cells and is left alone.
constexpr unsigned char kTab = 0x09;
/// The first character after the C0 block (a blank).
constexpr unsigned char kFirstPrintable = 0x20;
/// Written in place of a control character in tables and file names.
constexpr char kReplacement = '_';

constexpr const char* kHexDigits = "0123456789abcdef";

}  // namespace

bool NAME_CONTROL_CHAR(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < kFirstPrintable && u != kTab) || u == kDel;
}

std::string NAME_SAFE(std::string_view name) {
  std::string safe(name);
  for (char& c : safe)
    if (NAME_CONTROL_CHAR(c)) c = kReplacement;
  return safe;
}

std::string NAME_SHOWN(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    if (!NAME_CONTROL_CHAR(c)) {
      shown += c;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    shown += "\\x";
    shown += kHexDigits[u >> 4];
    shown += kHexDigits[u & 0x0F];
  }
  return shown;
}
