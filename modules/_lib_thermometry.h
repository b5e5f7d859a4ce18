// MLIB_THERMO: saturation temperature and end-member fractions of a mineral in
// equilibrium with the current melt, from the end-members' thermometer equations.
#pragma once

#include "modules/_lib_chemistry.h"

/// Lower and upper temperature bounds of the thermometer, K.
inline constexpr double kThermoTMin = 273.15;
inline constexpr double kThermoTMax = 5000.0;
/// Temperature given to a mineral without thermometer equations, K.
inline constexpr double kThermoTNoModel = 500.0;

/// Saturation temperature of `phase` with the melt: writes the phase's `t`
/// and its end-member fractions. `temperature` is the phase's current `t` and
/// does not influence anything. `status` is written only on failure (-1).
void THERMO_PHASEGET(PHASE_T& phase, double temperature, int& status);
/// F(T) = 1 - sum of the end-member fractions at T for the phase being solved
/// by THERMO_PHASEGET; sets the end-members' `x` as a side effect.
double THERMO_PHASEGETCOMPOS(double T);
/// Number of THERMO_PHASEGETCOMPOS evaluations since the program started
/// (for benchmarks and tests).
long long THERMO_EVALUATIONS();
