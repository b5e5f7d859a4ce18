// Result rows of a crystallization step and the step's summary line.
#pragma once

/// Crystallized fraction of the latest written row (shared with the run loop).
extern double frac_written;

/// Prepares the result quantities and writes the row of the current step.
void TORVELIX_OUTPUT();
