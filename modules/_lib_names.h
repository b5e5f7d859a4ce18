// Sample names as they leave the program: the control characters a name may
// hold (CR, LF, ESC, NUL, the rest of C0 and DEL) would break a result table's
// rows, start a terminal's escape sequence or stand in a file name. The result
// tables, OUTPUT.TXT and file names get the name with each of them as "_";
// the console names the sample once with them written as \xNN. Every other
// byte, non-ASCII UTF-8 included, is kept as it is, so a name without control
// characters is written byte for byte as it was read. The batch merge holds
// the same rule (tools/batch/batch_names.py). TAB is not among them: the
// composition table's cells are cut at TABs before the name is read, so a name
// never holds one, and a console line keeps the TABs of its layout.
#pragma once

#include <string>
#include <string_view>

/// True for a C0 control character (0x00-0x1F) other than TAB, or DEL (0x7F).
bool NAME_CONTROL_CHAR(char c);
/// `name` with every control character replaced by "_" (as long as `name`).
std::string NAME_SAFE(std::string_view name);
/// `name` with every control character written as "\x" and two lower-case hex digits.
std::string NAME_SHOWN(std::string_view name);
