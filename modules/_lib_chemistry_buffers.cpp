// Oxygen buffers: log10 fO2 of a solid-state buffer at T and P.
#include "modules/_lib_chemistry.h"

double CHEM_LOGFO2(double T_K, double P_kbar, int buffer) {
  if (buffer == -1) return 0.0;
  const BUFFER_T& b = CHEM.buffers(buffer);
  // QFM at 1200 K and 1 bar: -24441.9 / 1200 + 8.29 = -12.08, the pressure term being zero there.
  return b.b / T_K + b.a + PRESSURE_BAR_ABOVE_1BAR(P_kbar) * b.c / T_K;
}

BUFFER_CONDITIONS_T BUFFER_CONDITIONS(const SYSTEM_T& s) {
  return {s.t == 0.0 ? kDefaultBufferT_K : s.t, s.p == 0.0 ? kOneBar_kbar : s.p};
}

double CHEM_SAMPLE_LOGFO2(const SYSTEM_T& s) {
  if (s.log_fo2) return *s.log_fo2;
  // With neither a given log fO2 nor an index inside the 1-based table, the result is 0.
  if (s.buffer_index < 1 || s.buffer_index > CHEM.buffers.size()) return 0.0;
  const BUFFER_CONDITIONS_T at = BUFFER_CONDITIONS(s);
  return CHEM_LOGFO2(at.T_K, at.P_kbar, s.buffer_index);
}
