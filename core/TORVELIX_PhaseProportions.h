// One balancing move of the proportions of co-crystallizing minerals.
#pragma once

struct SAMPLE_RECORD_T;

/// Moves material from the coolest present phase to the hottest until their
/// temperatures agree within 0.01 K; on balance records the step increments.
void TORVELIX_PHASEPROPORTIONS(SAMPLE_RECORD_T& rec, int& status, bool& converged);

/// The hottest and the coolest phase of the latest balancing move and their gap.
struct BALANCE_PAIR_T {
  int i_hot = 0;   // table index; 0 before the first move
  int i_cool = 0;
  double gap_K = 0.0;
};
BALANCE_PAIR_T PHASEPROPORTIONS_LAST_PAIR(const SAMPLE_RECORD_T& rec);
/// True when the fast engine found that this step's minerals have no common
/// temperature (the step cannot be balanced, however many moves follow).
bool PHASEPROPORTIONS_NO_BALANCE(const SAMPLE_RECORD_T& rec);
