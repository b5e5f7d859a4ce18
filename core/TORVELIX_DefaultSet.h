// The default thermometer set, for a working directory that holds no
// "_THERM_*" file at all: found in the directory named by TORVELIX_THERMOMETERS,
// in the installed data directory beside the program, or, for a program run
// from its build tree, in the source tree's data/thermometers.
#pragma once

#include <optional>
#include <string>

struct THERMOMETER_SET_T {
  std::string dir;    // the directory of the set's "_THERM_*" files
  std::string id;     // its name in THERMOMETER_SET.txt ("" when it has none)
  std::string found;  // how it was found, for the console
};

/// Whether the working directory holds any "_THERM_*" file.
bool WORKDIR_HAS_THERMOMETERS();
/// The default set, in the order above; none when no place holds one. A
/// TORVELIX_THERMOMETERS that names no directory with "_THERM_*" files ends
/// the program with one line: the user asked for that set.
std::optional<THERMOMETER_SET_T> FIND_DEFAULT_THERMOMETERS();
/// The console line that says which set a run uses.
std::string DEFAULT_SET_LINE(const THERMOMETER_SET_T& set);
