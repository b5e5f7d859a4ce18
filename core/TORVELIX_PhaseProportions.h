// One balancing move of the proportions of co-crystallizing minerals.
#pragma once

/// Moves material from the coolest present phase to the hottest until their
/// temperatures agree within 0.01 K; on balance records the step increments.
void TORVELIX_PHASEPROPORTIONS(int& status, bool& converged);
