// MLIB_THERMO: saturation temperature and end-member fractions of a mineral in
// equilibrium with the current melt, from the end-members' thermometer equations.
#pragma once

#include <array>

#include "modules/_lib_chemistry.h"

/// Lower and upper temperature bounds of the thermometer, K (0 degC and 5000 K).
inline constexpr double kThermoTMin = kZeroCelsius_K;
inline constexpr double kThermoTMax = 5000.0;
/// Temperature given to a mineral without thermometer equations, K (500 K, not
/// the run loop's too-cold limit of 500 degC, kRunTooColdTMin_C).
inline constexpr double kThermoTNoModel = 500.0;

/// Saturation temperature of `phase` with the melt: writes the phase's `t`
/// and its end-member fractions. `temperature` is the phase's current `t`:
/// with THERMO.warm_start the search starts about the saturation temperature
/// behind it (the same zero, found with fewer evaluations); otherwise it is not
/// used. `status` is written only on failure (-1).
void THERMO_PHASEGET(PHASE_T& phase, double temperature, int& status);
/// F(T) = 1 - sum of the end-member fractions at T for the phase being solved
/// by THERMO_PHASEGET, a pyroxene's Wo within its bound (kPyroxeneWoMax); sets
/// the end-members' `x` as a side effect.
double THERMO_PHASEGETCOMPOS(double T);
/// Number of evaluations of F (THERMO_PHASEGETCOMPOS and the solver's own)
/// since the program started (for benchmarks and tests).
long long THERMO_EVALUATIONS();

/// Module state of MLIB_THERMO: the phase being solved for, the Mueller
/// finder's starting guesses and roots, how the search starts and the melt
/// terms of the last melt.
struct MLIB_THERMO_STATE {
  /// CHEM.phases index of the phase THERMO_PHASEGET registered for
  /// THERMO_PHASEGETCOMPOS; 0: none (a phase without end-members present).
  int phase_index = 0;
  std::array<double, 2> guess{};   // starting temperatures of the two-root search, K
  std::array<double, 2> roots{};   // the two roots found, K
  long long evaluations = 0;       // evaluations of F since start-up
  /// Start the saturation-temperature search from the phase's previous
  /// temperature; false gives the cold bracket of every call, as calibrated.
  bool warm_start = true;
  /// The melt's share of the equations, kept for the next call on the same melt.
  MELT_TERMS_T melt_terms;
};
extern MLIB_THERMO_STATE THERMO;
