// Fuzz target: the thermometer file reader. The input is written as both
// "_THERM_Ol.INF" and "_THERM_Ol.DAT"; after the tables are built from it the
// olivine saturation temperature of a fixed basalt is computed, so that the
// equations read are also evaluated.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_thermometry.h"

namespace {

/// A tholeiitic basalt, oxide wt% in oxide-table order (SiO2 ... H2O).
constexpr double kBasaltWt[] = {50.0, 1.5, 15.0, 1.5, 8.5, 0.2, 8.0, 11.5, 2.6, 0.2, 0.1, 0.0, 0.0, 0.0, 0.0};
constexpr double kMeltT_K = kDefaultBufferT_K;
constexpr double kMeltP_kbar = 1.0;
constexpr double kMeltLogFO2 = -8.0;

void SET_BASALT_MELT() {
  PHASE_T& melt = CHEM.melt();
  for (int i = 1; i <= CHEM.noxides(); ++i) melt.wt(i) = kBasaltWt[i - 1];
  CHEM_PHASEFROMWT(melt);
  SYSTEM_T& s = CHEM.system;
  s.t = kMeltT_K;
  s.p = kMeltP_kbar;
  s.log_fo2 = kMeltLogFO2;
}

/// A temperature reported as found must be a number, and so must the
/// end-member fractions that go with it.
void CHECK_OLIVINE(const PHASE_T& ol, int status) {
  if (status != 0) return;
  if (std::isnan(ol.t)) std::abort();
  for (const MINAL_T& m : ol.minals)
    if (std::isnan(m.x)) std::abort();
}

void READ_AND_EVALUATE() {
  fuzz::RESET_MODULES();  // builds the tables, reading the two files
  SET_BASALT_MELT();
  PHASE_T& ol = CHEM.phases(CHEM.ix.Ol);
  int status = 0;
  THERMO_PHASEGET(ol, ol.t, status);
  CHECK_OLIVINE(ol, status);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ENTER_SANDBOX();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::BEGIN_INPUT("");
  fuzz::WRITE_INPUT("_THERM_Ol.INF", data, size);
  fuzz::WRITE_INPUT("_THERM_Ol.DAT", data, size);
  fuzz::RUN_GUARDED(READ_AND_EVALUATE);
  fuzz::CHECK_AFTER_INPUT();
  return 0;
}
