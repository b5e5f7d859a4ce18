// Fuzz target: a whole crystallization-route run (ROUTE CRYST), equilibrium or
// fractional, of one or two melts with the default thermometer set of
// data/thermometers: liquidus search or given temperature, the step-by-step
// balance of the assemblage, sulfide separation, redox along a buffer or at a
// fixed log fO2, fractionation and the result files. The input bytes are a
// case of fuzz/cryst_path_case.h; the path length is bounded there (at most
// 12 steps of Fi_STEP 0.01 to 0.02). The program's fast engine: the literal
// one spends seconds on a single step of two minerals under the sanitizers.
#include <cstdint>
#include <cstdlib>

#include "core/TORVELIX_Run.h"
#include "fuzz/cryst_path_case.h"
#include "fuzz/fuzz_support.h"

namespace {

/// The thermometer files copied from TORVELIX_THERMOMETER_DIR, kept between inputs.
constexpr const char* kThermometers =
    "_THERM_Ol.INF;_THERM_Ol.DAT;_THERM_Pl.INF;_THERM_Pl.DAT;_THERM_Ag.INF;_THERM_Ag.DAT;"
    "_THERM_Pg.INF;_THERM_Pg.DAT;_THERM_Op.INF;_THERM_Op.DAT;_THERM_Il.INF;_THERM_Il.DAT;"
    "_THERM_Mt.INF;_THERM_Mt.DAT";

/// CPU seconds after which a run is asked to stop. A path that stalls runs on
/// for the program's whole step limit (at least 110 steps, 10 to 40 s here):
/// it is cut short; a regular path of two melts needs at most about 2 s.
/// TORVELIX_FUZZ_CPU_SECONDS sets another budget; 0 sets none, so that
/// libFuzzer's -timeout reports every slow path.
constexpr double kCpuBudgetSeconds = 3.0;

double CPU_BUDGET_SECONDS() {
  const char* v = std::getenv("TORVELIX_FUZZ_CPU_SECONDS");
  return v != nullptr ? std::atof(v) : kCpuBudgetSeconds;
}

void RUN_CASE(const std::uint8_t* data, std::size_t size) {
  fuzz::RESET_MODULES();
  const fuzz::CRYST_CASE c = fuzz::DECODE_CASE(data, size, fuzz::PROGRAM_BUFFERS());
  fuzz::WRITE_INPUT("__INPUT", fuzz::CONFIG_TEXT(c));
  fuzz::WRITE_INPUT("__COMPOS", fuzz::TABLE_TEXT(c));
  const fuzz::CPU_BUDGET budget(CPU_BUDGET_SECONDS());
  TORVELIX_RUN();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ENTER_SANDBOX();
  fuzz::USE_PROGRAM_FLOAT_MODE();
  fuzz::COPY_INTO_WORK(TORVELIX_THERMOMETER_DIR, kThermometers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::BEGIN_INPUT(kThermometers);
  fuzz::RUN_GUARDED([&] { RUN_CASE(data, size); });
  fuzz::CHECK_AFTER_INPUT();
  return 0;
}
