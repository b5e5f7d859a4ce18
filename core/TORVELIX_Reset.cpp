// The resets of a run's state and of one sample's state: the one place that
// knows every unit holding state, above them all.
#include "core/TORVELIX_Reset.h"

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Output.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_thermometry.h"

void TORVELIX_RESET() {
  ERROR_END_SAMPLES();
  MLIB_DATA_CLOSE();  // also resets the table reader
  DATA_OUTPUT = MLIB_DATA_OUTPUT_STATE{};
  CHEM_RESET();
  FERAT = MLIB_FERAT_STATE{};
  THERMO = MLIB_THERMO_STATE{};
  ENGINE_APPLY_MODE_TO_THERMOMETER();
  ENGINE.counts = ENGINE_COUNTS_T{};
  CHEM_INIT();
  CONFIG_RESET();
}

void TORVELIX_SAMPLE_RESET() {
  ERROR_NEW_SAMPLE();
  DATA_DATACLEAR();
  THERMO.phase_index = 0;
}
