// Engine mode, counters and the resets of a run's and of one sample's state.
#include "core/TORVELIX_Engine.h"

#include <cstdlib>
#include <string_view>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Equil.h"
#include "core/TORVELIX_Output.h"
#include "core/TORVELIX_PhaseProportions.h"
#include "core/TORVELIX_Solubility.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_thermometry.h"

ENGINE_STATE_T ENGINE;

namespace {

/// The thermometer's settings that follow the engine mode.
void APPLY_MODE_TO_THERMOMETER() { THERMO.warm_start = ENGINE.mode == ENGINE_MODE::kFast; }

}  // namespace

void ENGINE_SET_MODE(ENGINE_MODE mode) {
  ENGINE.mode = mode;
  APPLY_MODE_TO_THERMOMETER();
}

bool ENGINE_LITERAL() { return ENGINE.mode == ENGINE_MODE::kLiteral; }

void ENGINE_MODE_FROM_ENVIRONMENT() {
  const char* v = std::getenv("TORVELIX_ENGINE");
  if (v != nullptr && std::string_view(v) == "literal") ENGINE_SET_MODE(ENGINE_MODE::kLiteral);
}

void TORVELIX_RESET() {
  ERROR_END_SAMPLES();
  MLIB_DATA_CLOSE();  // also resets the table reader
  DATA_OUTPUT = MLIB_DATA_OUTPUT_STATE{};
  CHEM_RESET();
  FERAT = MLIB_FERAT_STATE{};
  THERMO = MLIB_THERMO_STATE{};
  APPLY_MODE_TO_THERMOMETER();
  ENGINE.counts = ENGINE_COUNTS_T{};
  PHASEPROPORTIONS_RESET();
  EQUIL_RESET();
  SOLUBILITY_RESET();
  frac_written = 0.0;
  CHEM_INIT();
  CONFIG_RESET();
}

void TORVELIX_SAMPLE_RESET() {
  ERROR_NEW_SAMPLE();
  DATA_DATACLEAR();
  PHASEPROPORTIONS_RESET();
  EQUIL_RESET();
  THERMO.phase = nullptr;
}
