// Oxygen buffers: log10 fO2 of a solid-state buffer at T and P.
#include "modules/_lib_chemistry.h"

namespace {
/// Replacements for a temperature or pressure of exactly zero.
constexpr double kTZeroReplacement_K = 1.0;
constexpr double kPZeroReplacement_kbar = 0.001;
}  // namespace

double CHEM_LOGFO2(double& T, double& P, int buffer) {
  if (T == 0.0) T = kTZeroReplacement_K;
  if (P == 0.0) P = kPZeroReplacement_kbar;
  if (buffer == -1) return 0.0;
  const BUFFER_T& b = CHEM.buffers(buffer);
  const double p_bar_above_1 = 1000.0 * P - 1.0;
  return b.b / T + b.a + p_bar_above_1 * b.c / T;
}
