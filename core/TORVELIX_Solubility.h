// Sulfide saturation along the crystallization path.
#pragma once

struct SAMPLE_RECORD_T;

/// SCSS of the melt and separation of a sulfide liquid; status -1 on failure.
void TORVELIX_PHASESOLUBILITY(SAMPLE_RECORD_T& rec, int& status);
/// Clears the state a run keeps between its samples.
void SOLUBILITY_RESET();
/// Sulfur balance of the melt with a sulfide of `n_s` sulfide sulfur
/// (single-cation moles): the melt's sulfur less the sulfide's and the SCSS
/// (zero at saturation); the sulfide record takes that sulfide. NaN, with
/// `failed`, when the sulfide model has no result.
double SOLUBILITY_BALANCE(double n_s, bool& failed);
double SULFUR_PHASESOLUBILITY(double n_s);
/// FeS fraction `x_fes` of a sulfide of `n_s` sulfide sulfur less the FeS
/// fraction the model gives for the melt it leaves (zero at equilibrium).
double SULFUR_PHASESOLUBILITY_NI(double n_s, double x_fes);
