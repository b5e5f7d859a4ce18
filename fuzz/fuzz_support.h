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

/// Sets the floating-point mode the program's entry sets: subnormal results
/// and operands flushed to zero. Called once, from LLVMFuzzerInitialize.
void USE_PROGRAM_FLOAT_MODE();

/// Copies the files `names` (a ';'-separated list) from `dir` into the working
/// directory; aborts when one cannot be copied. Called from LLVMFuzzerInitialize.
void COPY_INTO_WORK(const char* dir, std::string_view names);

/// Writes `data` (any bytes, NUL included) to `name` in the working directory.
void WRITE_INPUT(const char* name, const std::uint8_t* data, std::size_t size);
void WRITE_INPUT(const char* name, std::string_view text);

/// Rebuilds the chemistry tables (reading the thermometer files of the working
/// directory) and restores the start-up state of the configuration, the
/// iron-model selector, the composition-table reader and the result writer.
void RESET_MODULES();

/// While it lives, a run that has used `seconds` of CPU time (0: no limit) is
/// asked to stop as a front-end would ask it: a SIGPROF handler creates the
/// __STOP marker, which the program polls between balancing iterations and
/// obeys by ending the run (ProgramEnd, status 0). Bounds inputs whose paths
/// stall for the program's whole step limit; a loop that never polls still
/// runs into libFuzzer's timeout. Inputs near the budget may end at different
/// steps from one execution to the next.
class CPU_BUDGET {
 public:
  explicit CPU_BUDGET(double seconds);
  ~CPU_BUDGET();
  CPU_BUDGET(const CPU_BUDGET&) = delete;
  CPU_BUDGET& operator=(const CPU_BUDGET&) = delete;
};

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
