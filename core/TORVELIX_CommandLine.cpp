// Command line and the texts of --help and --version.
#include "core/TORVELIX_CommandLine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "modules/_lib_text.h"

// Turns the first argument into a COMMAND_LINE_T and supplies the texts for its help and version
// commands. The exact options are tested first, then the "--" prefix, and what is left is taken as
// a directory, so a new option must be compared ahead of the prefix test. Arguments after the
// first are not looked at. Nothing is printed or changed here: the outcome, faults included, goes
// back in the returned record.
COMMAND_LINE_T PARSE_COMMAND_LINE(int argc, char** argv) {
  COMMAND_LINE_T cl;
  // The record's defaults already mean a run in the current directory; returning here also keeps
  // argv[1] from being read when it is absent.
  if (argc < 2) return cl;
  const std::string_view first = argv[1];
  if (TEXT_EQ(first, "-info")) {
    cl.command = COMMAND::kInfo;
  } else if (first == "--help") {
    cl.command = COMMAND::kHelp;
  } else if (first == "--version") {
    // Searching back from position 0 can match only at the start: "--verbose" gives 0 and is an
    // option, "data--1" gives npos and is a directory name. A single dash, as in "-x", is also
    // taken for a directory.
    cl.command = COMMAND::kVersion;
  } else if (first.rfind("--", 0) == 0) {
    cl.command = COMMAND::kUnknownOption;
    cl.option = first;
  } else {
    cl.workdir = first;
    struct stat st {};
    // A regular file passes stat without setting errno, so ENOTDIR is supplied for it; errno is
    // read at once, before another call can overwrite it.
    const int error = ::stat(cl.workdir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (error != 0) {
      cl.command = COMMAND::kNoWorkdir;
      cl.reason = std::strerror(error);
    }
  }
  // For a usable directory the command is still kRun, now with workdir filled in.
  return cl;
}

std::string HELP_TEXT() {
  // The raw literal ends at the first parenthesis followed directly by a double quote, so the text
  // must not contain that pair. Route names and keys are written out by hand and must follow
  // ROUTE_CODE and APPLY_FIXED_KEY.
  return R"(Usage: torvelix [WORKDIR]      crystallization paths of the samples of a working directory
       torvelix -info             description report of inputs, results, oxides, phases, buffers
       torvelix --help | --version

A run reads its working directory (WORKDIR, or the current directory):
  __INPUT            run configuration: KEY<TAB>value lines (ROUTE, Fi_STEP, Fi_MAX, P,kbar,
                     BUF_TITLE, BUF_SHIFT, Fe_MODEL, OL_FRACT, ...); read from standard input
                     when the file is missing
  __COMPOS           composition table (or the file FCOMPOS names): TAB-separated, a title line
                     (Sample, SiO2, TiO2, Al2O3, FeO or FeOt, ..., optional T(C), P(kb), logfO2),
                     then one sample per row, oxides in wt%
  _THERM_<code>.INF  thermometer equations of olivine (Ol), plagioclase (Pl), augite (Ag),
  _THERM_<code>.DAT  pigeonite (Pg), orthopyroxene (Op), ilmenite (Il) and magnetite (Mt);
                     without any of them the default set is used (TORVELIX_THERMOMETERS, the
                     installed set, or the source tree's data/thermometers)
and writes OUTPUT/: 00000001.Z7.TXT (every step of every sample), 00000001_<sample>.Z7.TXT
(one sample), OUTPUT.TXT (a summary line per step), RUN_STATE.TXT, COUNTER.TXT.

Routes (ROUTE in __INPUT):
  CRYST   crystallization path in steps of Fi_STEP to Fi_MAX (fractions of the melt's moles);
          equilibrium by default, fractional with <CODE>_FRACT 1 for each mineral (OL_FRACT ...)
  THERM   the saturation temperature of every mineral and the liquidus, one row per sample
  PEC     melt inclusions corrected to their host olivine: equilibrium olivine added back (or
          removed) until its Fo is the host's (column Fo(host)), with the Fe-Mg exchange that
          restores the trapped melt's FeOt when one is given (column FeOt(initial), or the keys
          PEC_FEOT, or PEC_FEOT_A and PEC_FEOT_B for a trend FeOt = a + b MgO); one row per
          inclusion in 00000001.Z7.TXT, no per-sample files
  PRIMARY equilibrium olivine added until it reaches Fo FO_TARGET (default 90; a column
          Fo(target) per sample): the primary melt, one row per sample as PEC

Exit status: 0 when every row was computed and every sample ended by the path's own rules;
1 after a fatal error, a skipped sample, rows not computed, or a step that could not be computed.

Documentation: docs/user-guide.md (a first run, every key and column, recipes),
docs/errors.md (every message with its cause and fix), docs/validation.md (accuracy);
installed in share/doc/torvelix.
)";
}

std::string VERSION_TEXT() {
  // Starting from a std::string makes every + a concatenation; two plain literals cannot be added.
  return std::string("torvelix ") + TORVELIX_VERSION + "\nbuild " + TORVELIX_BUILD + "\ndefault thermometer set " +
         TORVELIX_DEFAULT_SET + "\n";
}
