// The record of one run: what the run learns about itself while its samples
// are computed and what its end depends on. The run loop makes it fresh at the
// start of a run and passes it to the routines that read the table and report
// on the samples.
#pragma once

struct RUN_RECORD_T {
  /// A sample was skipped, failed or gave no row, or rows were left: the run
  /// ends with status 1.
  bool incomplete = false;
  /// The note on pressures beyond the thermometers' calibration was given.
  bool high_pressure_noted = false;
  /// The note on sulfur below the sulfide model's range was given.
  bool cold_sulfur_noted = false;
  /// The note that the olivine routes do not use a given temperature was given.
  bool given_t_noted = false;
};
