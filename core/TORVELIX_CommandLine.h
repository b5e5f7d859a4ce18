// The command line: no argument (a run in the working directory), "-info"
// (the description report for front-ends), and, for people at a terminal,
// "--help", "--version" and a working directory to run in.
#pragma once

#include <string>

enum class COMMAND { kRun, kInfo, kHelp, kVersion, kUnknownOption };

struct COMMAND_LINE_T {
  COMMAND command = COMMAND::kRun;
  std::string workdir;  // run there instead of the current directory (empty: here)
  std::string option;   // the option not understood
  std::string ignored;  // a first argument that is neither an option nor a directory
};

/// Only a first argument that starts with "--" or names an existing
/// directory means something new; every other command line is read as the
/// program always read it.
COMMAND_LINE_T PARSE_COMMAND_LINE(int argc, char** argv);
/// The text of --help and of --version.
std::string HELP_TEXT();
std::string VERSION_TEXT();
