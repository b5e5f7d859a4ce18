// The command line: no argument (a run in the working directory), "-info"
// (the description report for front-ends), and, for people at a terminal,
// "--help", "--version" and a working directory to run in.
#pragma once

#include <string>

enum class COMMAND { kRun, kInfo, kHelp, kVersion, kUnknownOption, kNoWorkdir };

struct COMMAND_LINE_T {
  COMMAND command = COMMAND::kRun;
  std::string workdir;  // run there instead of the current directory (empty: here)
  std::string option;   // the option not understood
  std::string reason;   // why `workdir` cannot be worked in (kNoWorkdir)
};

/// No argument: a run here. "-info", "--help", "--version": what they say.
/// Any other first argument is the working directory; one that is not an
/// existing directory (a mistyped name, a file) is kNoWorkdir, and the
/// program ends without touching anything.
COMMAND_LINE_T PARSE_COMMAND_LINE(int argc, char** argv);
/// The text of --help and of --version.
std::string HELP_TEXT();
std::string VERSION_TEXT();
