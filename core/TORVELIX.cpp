// TORVELIX: crystallization of silicate magmas. Program entry.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <string_view>

#include "core/TORVELIX_CommandLine.h"
#include "core/TORVELIX_DefaultSet.h"
#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Reset.h"
#include "core/TORVELIX_Info.h"
#include "core/TORVELIX_Run.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_data.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_text.h"

namespace {

/// A write beyond a file-size limit fails with EFBIG, which the result files
/// report by name, instead of ending the process with SIGXFSZ.
void IGNORE_FILE_SIZE_SIGNAL() { std::signal(SIGXFSZ, SIG_IGN); }

/// Thermometers of a working directory without any: the default set, said on
/// the console. (The description report does not depend on them and stays as
/// front-ends know it.)
void USE_DEFAULT_THERMOMETERS() {
  if (WORKDIR_HAS_THERMOMETERS()) return;
  const std::optional<THERMOMETER_SET_T> set = FIND_DEFAULT_THERMOMETERS();
  if (!set) return;
  CHEM_SET_THERMOFILES_DIR(set->dir);
  CONSOLE_LINE(DEFAULT_SET_LINE(*set));
}

/// --help, --version, an unknown option and a working directory that is not
/// one are answered at once; the exit status.
int ANSWER(const COMMAND_LINE_T& cl) {
  if (cl.command == COMMAND::kHelp) std::fputs(HELP_TEXT().c_str(), stdout);
  if (cl.command == COMMAND::kVersion) std::fputs(VERSION_TEXT().c_str(), stdout);
  if (cl.command == COMMAND::kUnknownOption)
    std::fprintf(stderr, "torvelix: unknown option %s (torvelix --help lists the options)\n", cl.option.c_str());
  if (cl.command == COMMAND::kNoWorkdir)
    std::fprintf(stderr, "torvelix: %s: not a directory to work in (%s); nothing was run (torvelix --help)\n",
                 cl.workdir.c_str(), cl.reason.c_str());
  return cl.command == COMMAND::kUnknownOption || cl.command == COMMAND::kNoWorkdir ? kExitFailure : kExitOk;
}

void ENTER_WORKDIR(const std::string& dir) {
  std::error_code ec;
  std::filesystem::current_path(dir, ec);
  if (ec) PROGRAM_FAIL("[ERROR] " + dir + ": cannot work in this directory (" + ec.message() + ")");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const COMMAND_LINE_T cl = PARSE_COMMAND_LINE(argc, argv);
    if (cl.command != COMMAND::kRun && cl.command != COMMAND::kInfo) return ANSWER(cl);
    CALC_FLUSH_SUBNORMALS();
    IGNORE_FILE_SIZE_SIGNAL();
    SOLVER_INIT();
    ENGINE_MODE_FROM_ENVIRONMENT();
    if (!cl.workdir.empty()) ENTER_WORKDIR(cl.workdir);
    const bool info = cl.command == COMMAND::kInfo;
    if (!info) USE_DEFAULT_THERMOMETERS();
    TORVELIX_RESET();
    if (info) {
      TORVELIX_INFO();
    } else {
      TORVELIX_RUN();
    }
  } catch (const ProgramEnd& end) {
    DATA_RUNSTATE_END(end.status, false);  // a run that had begun ended early
    std::fflush(stdout);
    return end.status;
  }
  std::fflush(stdout);
  return kExitOk;
}
