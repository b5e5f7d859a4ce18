// Temporary weak placeholders for routines still being written, so that the
// program and tests link while the units land one by one. A real definition
// replaces each. This file is removed once every unit is in.
#include <filesystem>
#include <stdexcept>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Equil.h"
#include "core/TORVELIX_Fract.h"
#include "core/TORVELIX_Info.h"
#include "core/TORVELIX_Output.h"
#include "core/TORVELIX_PhaseProportions.h"
#include "core/TORVELIX_Run.h"
#include "core/TORVELIX_Solubility.h"
#include "models/_m_sulfur_2008.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_text.h"
#include "modules/_lib_thermometry.h"

// Gives the linker a body for each routine the program calls, so that a build succeeds before the
// real units exist. Routines whose result or effect a caller would depend on mostly throw
// std::logic_error, while hooks for setup, control and cleanup do nothing or return 0 and let the
// caller go on. The linker matches parameter types as well as names, so a placeholder yields only
// to a strong definition with the same signature. The message is joined from adjacent string
// literals, so the argument must itself be a literal: PENDING("LNKD") reports "not built yet:
// LNKD".
#define PENDING(name) throw std::logic_error("not built yet: " name)
// Defined after the includes because the preprocessor would otherwise replace any identifier W
// inside those headers.
#define W __attribute__((weak))

W void CHEM_PHASEINITTHERMO(PHASE_T&) {}
W double CHEM_PARAMSGET(const RVec&, SYSTEM_T&, std::string_view, int) { PENDING("CHEM_PARAMSGET"); }
W double CHEM_PHASEMINALGETLNKD(const MINAL_T&, const PHASE_T&, SYSTEM_T&) { PENDING("LNKD"); }
W double CHEM_PHASEMINALGETACTIVITY(const MINAL_T&, const RVec&) { PENDING("ACTIVITY"); }
W double CALC_MODELTK(int, int) { PENDING("CALC_MODELTK"); }
W double CALC_MODELCOMPLEX(int, int) { PENDING("CALC_MODELCOMPLEX"); }
W bool CHEM_PHASESETCOMPOS(PHASE_T&, const RVec&) { PENDING("CHEM_PHASESETCOMPOS"); }
// The exception bypasses the status pointer: neither it nor the amount passed by reference is
// written.
W void CHEM_PHASEEXTRACT(PHASE_T&, PHASE_T&, double&, int*) { PENDING("CHEM_PHASEEXTRACT"); }
W void THERMO_PHASEGET(PHASE_T&, double, int&) { PENDING("THERMO_PHASEGET"); }
W double THERMO_PHASEGETCOMPOS(double) { PENDING("THERMO_PHASEGETCOMPOS"); }
W long long THERMO_EVALUATIONS() { return 0; }
W void SOLVER_INIT() {}
W ZBREN_RESULT CALC_ZBREN(const SOLVER_FN1&, double, double, double, double, int) { PENDING("CALC_ZBREN"); }
W ZREAL_RESULT CALC_ZREAL(const SOLVER_FN1&, double, double, double, double, int, int, std::array<double, 2>) {
  PENDING("CALC_ZREAL");
}
W NEQNF_RESULT CALC_NEQNF(const SOLVER_FCN2&, double, int, std::array<double, 2>) { PENDING("CALC_NEQNF"); }
W void UTIL_CLEARCONTROL() {}
W void UTIL_CHECKPAUSE() {}
W void UTIL_CHECKSTOP() {}
W int UTIL_CHECKNEXT() { return 0; }
W void UTIL_COUNTER_ITERATION(double, int) {}
W void UTIL_COUNTER_DONE(double) {}
W bool MLIB_DATA_READ_FILE(std::string_view) { PENDING("MLIB_DATA_READ_FILE"); }
// Stays silent although the read above throws, so a close during cleanup raises no second
// exception.
W void MLIB_DATA_CLOSE() {}
W void DATA_OUTPUTINIT() { PENDING("DATA_OUTPUTINIT"); }
W void DATA_OUTPUTROWS(std::string_view, int, std::string_view, std::string_view) { PENDING("DATA_OUTPUTROWS"); }
W void DATA_OUTPUTROWI(std::string_view, int, std::string_view, long long) { PENDING("DATA_OUTPUTROWI"); }
W void DATA_OUTPUTROWF(std::string_view, int, std::string_view, double) { PENDING("DATA_OUTPUTROWF"); }
W int DATA_OUTPUTFILE(std::string_view) { PENDING("DATA_OUTPUTFILE"); }
W void DATA_APPENDLINE(std::string_view, std::string_view) { PENDING("DATA_APPENDLINE"); }
W void CONFIG_RESET() {}
W void DATA_READCONFIG() { PENDING("DATA_READCONFIG"); }
W void DATA_DATACLEAR() { PENDING("DATA_DATACLEAR"); }
W void DATA_DATAREAD(int&) { PENDING("DATA_DATAREAD"); }
W std::string DATA_SAMPLEFILE(std::string_view) { PENDING("DATA_SAMPLEFILE"); }
W void TORVELIX_PHASEEQUIL(PHASE_T&, int&) { PENDING("TORVELIX_PHASEEQUIL"); }
W void TORVELIX_EQUIL(int&) { PENDING("TORVELIX_EQUIL"); }
W void TORVELIX_PHASEPROPORTIONS(int&, bool&) { PENDING("TORVELIX_PHASEPROPORTIONS"); }
W void TORVELIX_FRACT() { PENDING("TORVELIX_FRACT"); }
W void TORVELIX_OUTPUT() { PENDING("TORVELIX_OUTPUT"); }
// Returns normally, so a program without its run unit still starts and ends. The directory is
// relative to the working directory; one that already exists is no error, but failure to create it
// throws std::filesystem::filesystem_error.
W void TORVELIX_RUN() {
  CONSOLE_LINE(" The calculation run is not built yet.");
  std::filesystem::create_directories("OUTPUT");
}
W void TORVELIX_PHASESOLUBILITY(int&) {}
W double SULFUR_PHASESOLUBILITY(double) { PENDING("SULFUR_PHASESOLUBILITY"); }
W double SULFUR_PHASESOLUBILITY_NI(double) { PENDING("SULFUR_PHASESOLUBILITY_NI"); }
// A made-up number would pass unnoticed into the division by 1 - q in the solubility code: 0 would
// leave the SCSS uncorrected, 1 would divide by zero.
W double MSULFIDE_S6_RATIO_JUGO_2005(double) { PENDING("JUGO"); }
W std::array<double, 2> MSULFUR_SULFIDE_2009_MC1(const RVec&, double, double&, int*, bool*) { PENDING("MC1"); }
W void MSULFIDE_2008_FCN(std::array<double, 2>&, std::array<double, 2>&) { PENDING("FCN"); }
// Throws although it returns nothing, because callers read the sulfide's moles right after it and
// an empty body would leave them stale.
W void MSULFUR_COMPOSITION(double, double) { PENDING("MSULFUR_COMPOSITION"); }
