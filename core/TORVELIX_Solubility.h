// Sulfide saturation along the crystallization path.
#pragma once

struct SAMPLE_RECORD_T;

/// SCSS of the melt and separation of a sulfide liquid; status -1 on failure.
void TORVELIX_PHASESOLUBILITY(SAMPLE_RECORD_T& rec, int& status);
/// A sulfur-bearing melt on a crystallization path below the sulfide model's
/// range: it keeps its sulfur without a sulfide.
bool SOLUBILITY_SULFUR_BELOW_MODEL();
/// The line that says so (once per run: the run loop keeps count).
void SOLUBILITY_NOTE_COLD_SULFUR();
/// Sulfur balance of the melt with a sulfide of `n_s` sulfide sulfur
/// (single-cation moles): the melt's sulfur less the sulfide's and the SCSS
/// (zero at saturation); the sulfide record takes that sulfide. NaN, with
/// `failed`, when the sulfide model has no result.
double SOLUBILITY_BALANCE(double n_s, bool& failed);
double SULFUR_PHASESOLUBILITY(double n_s);
/// FeS fraction `x_fes` of a sulfide of `n_s` sulfide sulfur less the FeS
/// fraction the model gives for the melt it leaves (zero at equilibrium).
double SULFUR_PHASESOLUBILITY_NI(double n_s, double x_fes);
