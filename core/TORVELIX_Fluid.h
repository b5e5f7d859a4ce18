// The H2O fluid (vapour) of a hydrous melt along its path. The melt holds at
// most its H2O solubility at the system's T and P with a pure-H2O fluid
// [Moore1998]; the excess exsolves. A share of what exsolves leaves the
// system (the run's FL_FRACT, by default that of the minerals: a fractional
// path loses its fluid, an equilibrium path keeps it), and fluid kept in the
// system dissolves again where the melt can take it. The fluid is not
// crystallized: the crystallized fraction counts crystals only.
#pragma once

#include <optional>

/// The melt's H2O solubility, wt% of the hydrous melt, at the system's T and
/// P; none where the model has no answer (no temperature yet, a melt without
/// the model's oxides).
std::optional<double> FLUID_SOLUBILITY_WT();
/// The melt brought to at most its solubility at the system's T and P, and
/// the solubility recorded in the system's fluid; the share `leaving` (0 to
/// 1) of what exsolves leaves the system. Returns the single-cation moles of
/// H2O that exsolved (negative: that dissolved back).
double FLUID_EQUILIBRATE(double leaving);
/// The melt's H2O set to its solubility at the system's T and P (a melt at
/// water saturation); false when the model has no answer.
bool FLUID_SATURATE_MELT();

/// H2O exsolved since the start of the sample, in the system or removed:
/// single-cation moles, g and cm3 (at the partial molar volume of H2O in the
/// melt, so that exsolving does not count as crystallizing in vol% either).
double FLUID_EXSOLVED_ML();
double FLUID_EXSOLVED_MASS();
double FLUID_EXSOLVED_VOLUME();
/// Crystallized fraction of the sample, single-cation moles: what is neither
/// melt nor fluid.
double CRYSTALLIZED_FRACTION();
