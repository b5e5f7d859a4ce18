// Fuzz target: the composition table reader and the sample set-up on the
// crystallization route (which also makes the per-sample result file). The
// input is the table "__COMPOS"; every row is set up until the table ends.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "core/TORVELIX_Data.h"
#include "fuzz/fuzz_support.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"

namespace {

/// A table of n bytes has at most n/2 rows; beyond this many set-ups the
/// reader is not advancing through its file.
constexpr int kMaxSetups = 100000;
constexpr std::size_t kSampleNameLen = 64;
constexpr std::size_t kBufferTitleLen = 8;

void CHECK_SAMPLE() {
  const SYSTEM_T& s = CHEM.system;
  if (s.name.size() > kSampleNameLen || s.buffer_title.size() > kBufferTitleLen) std::abort();
  if (s.p == 0.0) std::abort();  // a pressure of 0 is always replaced by 0.001 kbar
}

void SET_UP_EVERY_ROW() {
  RUN_RECORD_T run;
  for (int n = 0;; ++n) {
    if (n > kMaxSetups) std::abort();
    int status = 0;
    DATA_DATACLEAR();
    DATA_DATAREAD(run, status);
    if (status == -1) return;
    CHECK_SAMPLE();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ENTER_SANDBOX();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::BEGIN_INPUT("");
  std::filesystem::create_directory(kOutputDir);
  fuzz::RESET_MODULES();
  fuzz::WRITE_INPUT("__COMPOS", data, size);
  fuzz::RUN_GUARDED(SET_UP_EVERY_ROW);
  fuzz::CHECK_AFTER_INPUT();
  return 0;
}
