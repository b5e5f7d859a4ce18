// TORVELIX: crystallization of silicate magmas. Program entry.
#include <xmmintrin.h>
#include <pmmintrin.h>

#include <csignal>

#include <string_view>

#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Info.h"
#include "core/TORVELIX_Run.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_data.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_text.h"

namespace {

/// Subnormal results and operands are flushed to zero.
void SET_FLOAT_MODE() {
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

/// A write beyond a file-size limit fails with EFBIG, which the result files
/// report by name, instead of ending the process with SIGXFSZ.
void IGNORE_FILE_SIZE_SIGNAL() { std::signal(SIGXFSZ, SIG_IGN); }

bool WANTS_INFO(int argc, char** argv) {
  return argc > 1 && TEXT_EQ(argv[1], "-info");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    SET_FLOAT_MODE();
    IGNORE_FILE_SIZE_SIGNAL();
    SOLVER_INIT();
    ENGINE_MODE_FROM_ENVIRONMENT();
    TORVELIX_RESET();
    if (WANTS_INFO(argc, argv)) {
      TORVELIX_INFO();
    } else {
      TORVELIX_RUN();
    }
  } catch (const ProgramEnd& end) {
    DATA_RUNSTATE_END(end.status, false);  // a run that had begun ended early
    std::fflush(stdout);
    return end.status;
  }
  std::fflush(stdout);
  return kExitOk;
}
