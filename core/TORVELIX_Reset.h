// The resets of a run's state and of one sample's state.
#pragma once

/// Everything a run holds back to its start-up state: the chemistry tables are
/// rebuilt from the working directory's thermometer files, the settings are
/// the defaults, no table is open, no result row is pending. The engine mode
/// is kept. Used by the program at start, by the tests and the fuzz targets.
void TORVELIX_RESET();
/// The state of one sample: every phase record and the thermometer's
/// registered phase; the engine's memory within a sample is the run loop's
/// fresh record for each sample (SAMPLE_RECORD_T). Nothing of one sample
/// reaches the next.
void TORVELIX_SAMPLE_RESET();
