// Shared set-up of the fuzz targets: a private working directory, quiet
// console, the input file written from the fuzz data, the module state reset
// between inputs, and the checks that hold after every input (no file handle
// left open, nothing written beside the working directory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modules/_lib_calc.h"

namespace fuzz {

/// Makes a fresh sandbox "<tmp>/torvelix_fuzz_<pid>/outer/work", changes into
/// its innermost directory and sends standard output to /dev/null (standard
/// input reads from /dev/null). Called once, from LLVMFuzzerInitialize.
void ENTER_SANDBOX();

/// Writes `data` (any bytes, NUL included) to `name` in the working directory.
void WRITE_INPUT(const char* name, const std::uint8_t* data, std::size_t size);
void WRITE_INPUT(const char* name, std::string_view text);

/// Rebuilds the chemistry tables (reading the thermometer files of the working
/// directory) and restores the start-up state of the configuration, the
/// iron-model selector, the composition-table reader and the result writer.
void RESET_MODULES();

/// Runs `body`, taking a program ending (ProgramEnd) as a clean end of the input.
template <class F>
void RUN_GUARDED(F&& body);

/// Ends one input: closes the composition table (which stays open after a
/// rejected row), then aborts (a crash for libFuzzer) when the input left a
/// file open or created anything outside the working directory.
void CHECK_AFTER_INPUT();

/// Starts one input: removes every file and directory of the working
/// directory whose name is not in `keep` (a ';'-separated list) and notes the
/// lowest free file descriptor, which the input must leave free again.
void BEGIN_INPUT(std::string_view keep);

}  // namespace fuzz

template <class F>
void fuzz::RUN_GUARDED(F&& body) {
  try {
    body();
  } catch (const ProgramEnd&) {
    // a fatal input error, reported and ended cleanly
  }
}
