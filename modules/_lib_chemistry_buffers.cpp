// Oxygen buffers: log10 fO2 of a solid-state buffer at T and P.
#include "modules/_lib_chemistry.h"

namespace {
/// Temperature standing in for a temperature of exactly zero, K (keeps b/T
/// finite; a pressure of exactly zero stands for 1 bar, kOneBar_kbar).
constexpr double kTZeroReplacement_K = 1.0;
}  // namespace

double CHEM_LOGFO2(double& T, double& P, int buffer) {
  if (T == 0.0) T = kTZeroReplacement_K;
  if (P == 0.0) P = kOneBar_kbar;
  if (buffer == -1) return 0.0;
  const BUFFER_T& b = CHEM.buffers(buffer);
  return b.b / T + b.a + PRESSURE_BAR_ABOVE_1BAR(P) * b.c / T;
}
