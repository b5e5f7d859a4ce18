// Result rows of a crystallization step and the step's summary line.
#pragma once

/// Prepares the result quantities and writes the row of the current step;
/// `last_row_frac` is the crystallized fraction of the sample's row before it
/// (0 for its first row).
void TORVELIX_OUTPUT(double last_row_frac);
/// Partition coefficient of trace element k between phase i and the melt;
/// kind-2 and kind-3 models are evaluated (at the system's conditions) into
/// column 1 first.
double OUTPUT_TRACE_D(int i, int k);
