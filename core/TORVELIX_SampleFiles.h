// The per-sample result files of the crystallization route: their names, the
// distinct name of a sample whose file an earlier sample of the run has, and
// their lifecycle. While its sample runs a file is written as "<name>.part";
// it gets its name when the sample ends, so a file that a killed or failed
// run leaves behind is never taken for a finished sample. A run removes the
// per-sample files an earlier run listed in OUTPUT/RUN_STATE.TXT as its own,
// and lists its own there as it creates them.
#pragma once

#include <string>
#include <string_view>

/// The per-sample result file "OUTPUT/00000001_" + name + ".Z7.TXT"; characters
/// that would lead out of OUTPUT/ or cannot stand in a file name become "_".
std::string DATA_SAMPLEFILE(std::string_view name);
/// Starts the per-sample files of a run: forgets the names given out and
/// removes the per-sample files (finished or not) the earlier run listed.
void DATA_SAMPLEFILES_BEGIN();
/// Gives the new sample its file (DATA_SAMPLEFILE of its name, or, when an
/// earlier sample of the run has that file, the same with "_2", "_3", ...
/// before ".Z7.TXT", said on the console) and returns the path written while
/// the sample runs: that name with ".part" appended (the caller makes it and
/// lists it in the run's state).
const std::string& DATA_NEW_SAMPLEFILE(std::string_view name);
/// The path the current sample's rows are written to (the ".part" file).
const std::string& DATA_CURRENT_SAMPLEFILE();
/// The sample has ended: the progress file gets the sample's last line, its
/// ".part" file is closed and gets its name (nothing to do when the sample
/// had no file).
void DATA_END_SAMPLEFILE();
/// Records a sample set up for computing: its number in the run ("#"), the
/// file its name gives and the file it got (or none, on the temperature-only
/// route). The list goes to OUTPUT/RUN_STATE.TXT at the end of the run, so
/// that the results of several runs over parts of one table can be merged.
void DATA_RECORD_SAMPLE(long long number, std::string_view name, bool has_file);
/// The recorded samples, one line each: "sample", number, first file, file (TAB-separated).
const std::string& DATA_SAMPLE_MANIFEST();
