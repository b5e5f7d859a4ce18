// The "-info" description report: what the program reads and writes, for
// front-ends that build their forms from it.
#include "core/TORVELIX_Info.h"

#include <string>

#include "modules/_lib_calc.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_text.h"

namespace {

// These strings are printed verbatim as keys, so changing one changes the name a front-end sees.
constexpr const char* kInputParameters[] = {"Sample",   "logfO2",        "T(C)",      "P(b)",
                                            "H2O_SATURATED", "Fo(host)", "FeOt(initial)", "Fo(target)"};
constexpr const char* kResultParameters[] = {
    "#",          "Sample",       "T(C)",         "P(kb)",    "log(fO2)",  "%cryst(wt%)",
    "%cryst(mol%)", "%cryst(vol%)", "dQFM",        "dNNO",     "Melt(wt%)", "Lq(Fe2/Fe*)",
    "Lq.FeO*(wt%)", "Lq.MG#",       "SCSS(wt%)",    "S6-/SCSS",  "Fl(wt%)",   "H2Osat(wt%)"};
// Each of these also stands in kResultParameters with the same spelling; a renamed column has to
// change in both arrays.
constexpr const char* kCommonResultParameters[] = {"%cryst(wt%)", "T(C)", "P(kb)", "log(fO2)"};
/// The routes of ROUTE, and the columns of the one row per sample of the
/// olivine routes (PEC, PRIMARY; PRIMARY writes Fo(target) for Fo(host)).
constexpr const char* kRoutes[] = {"CRYST", "THERM", "PEC", "PRIMARY"};
// The titles repeat, in order, those that CELLS_CONDITIONS and CELLS_CORRECTION write, and must be
// kept in step by hand. A row holds either Fo(host) or Fo(target), so it has one column fewer than
// this list. The Lq. and Ol. composition columns are not listed.
constexpr const char* kOlivineRouteResults[] = {
    "#",         "Sample",    "T(C)",       "T0(C)",      "P(kb)",     "log(fO2)", "dQFM",
    "Fo(host)",  "Fo(target)", "Fo0",       "Fo",         "Ol.add(wt%)", "MgO0(wt%)", "FeOt0(wt%)",
    "FeOt(wt%)", "dFeOt(wt%)", "Kd(Fe-Mg)", "Fe2/Fe*",    "Fe3/Fe2",   "Steps"};

// N is deduced from the array itself, so a key added to a list is printed without a count to
// update.
template <std::size_t N>
void PRINT_SECTION(const char* header, const char* const (&keys)[N]) {
  CONSOLE_LINE(header);
  for (const char* key : keys) CONSOLE_LINE(std::string(key) + "=true");
}

void PRINT_PHASES_LIST() {
  CONSOLE_LINE("[PHASESLIST]");
  std::string line = "list=\"";
  // Starts at 2 because phase 1 is the melt; three minerals A, B and C give list="A,B,C".
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    if (i > 2) line += ",";
    line += TEXT_TRIM(CHEM.phases(i).name);
  }
  CONSOLE_LINE(line + "\"");
}

void PRINT_PHASES() {
  CONSOLE_LINE("[PHASES]");
  // Unlike the list above, this walks the whole phase table, melt included.
  for (const PHASE_T& p : CHEM.phases) {
    const std::string name(TEXT_TRIM(p.name));
    CONSOLE_LINE(name + "=" + std::string(TEXT_TRIM(p.code)));
    for (const MINAL_T& m : p.minals) CONSOLE_LINE(name + "/endmembers/" + std::string(TEXT_TRIM(m.name)) + "=true");
  }
}

void PRINT_BUFFERS() {
  CONSOLE_LINE("[BUFFERS]");
  for (const BUFFER_T& b : CHEM.buffers) {
    const std::string title(TEXT_TRIM(b.title));
    CONSOLE_LINE(title + "=\"" + std::string(TEXT_TRIM(b.reference)) + "\"");
    // The suffixes count from 0 while the fields are lettered: a0, a1, a2 are a, b, c.
    CONSOLE_LINE(title + "\\a0=" + FMT_COEF25(b.a));
    CONSOLE_LINE(title + "\\a1=" + FMT_COEF25(b.b));
    CONSOLE_LINE(title + "\\a2=" + FMT_COEF25(b.c));
  }
}

}  // namespace

// The first five sections come from the constants above, the rest from CHEM, whose tables must be
// filled before the call.
void TORVELIX_INFO() {
  PRINT_SECTION("[PARAMETERS-INPUT]", kInputParameters);
  PRINT_SECTION("[PARAMETERS-RESULT]", kResultParameters);
  PRINT_SECTION("[PARAMETERS-RESULT-COMMON]", kCommonResultParameters);
  PRINT_SECTION("[ROUTES]", kRoutes);
  PRINT_SECTION("[PARAMETERS-RESULT-OLIVINE-ROUTES]", kOlivineRouteResults);
  CONSOLE_LINE("[OXIDES]");
  for (const OXIDE_T& o : CHEM.oxides) CONSOLE_LINE(std::string(TEXT_TRIM(o.name)) + "=true");
  CONSOLE_LINE("[TRACES]");
  for (const TRACE_T& t : CHEM.traces) CONSOLE_LINE(std::string(TEXT_TRIM(t.name)) + "=true");
  PRINT_PHASES_LIST();
  PRINT_PHASES();
  PRINT_BUFFERS();
}
