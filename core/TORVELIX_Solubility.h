// Sulfide saturation along the crystallization path.
#pragma once

/// SCSS of the melt and separation of a sulfide liquid; status -1 on failure.
void TORVELIX_PHASESOLUBILITY(int& status);
/// Clears the state a run keeps between its samples.
void SOLUBILITY_RESET();
double SULFUR_PHASESOLUBILITY(double n_s);
double SULFUR_PHASESOLUBILITY_NI(double x_fes);
