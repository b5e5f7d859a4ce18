// Fuzz target: the run configuration reader. The input is the file "__INPUT";
// the reader must end normally or with a clean program ending, and leave the
// settings within their limits.
#include <cstdint>
#include <cstdlib>

#include "core/TORVELIX_Data.h"
#include "fuzz/fuzz_support.h"
#include "modules/_lib_chemistry.h"

namespace {

/// Widths of the text settings.
constexpr std::size_t kRouteTextLen = 8;
constexpr std::size_t kFileNameLen = 16;
constexpr std::size_t kBufTitleLen = 16;

void CHECK_SETTINGS() {
  const bool step_ok = CONFIG.fi_step >= kFiStepMin && CONFIG.fi_step <= kFiStepMax;
  const bool route_ok = CONFIG.route == CONFIG.route_cryst || CONFIG.route == CONFIG.route_therm;
  const bool texts_ok = CONFIG.route_text.size() <= kRouteTextLen && CONFIG.fcompos.size() <= kFileNameLen &&
                        CONFIG.buf_title.size() <= kBufTitleLen;
  const bool buffer_ok = CONFIG.buf_index == -1 || (CONFIG.buf_index >= 1 && CONFIG.buf_index <= CHEM.buffers.size());
  if (!step_ok || !route_ok || !texts_ok || !buffer_ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ENTER_SANDBOX();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::BEGIN_INPUT("");
  fuzz::RESET_MODULES();
  fuzz::WRITE_INPUT(kFileConfig, data, size);
  bool finished = false;
  fuzz::RUN_GUARDED([&] {
    DATA_READCONFIG();
    finished = true;
  });
  if (finished) CHECK_SETTINGS();
  fuzz::CHECK_AFTER_INPUT();
  return 0;
}
