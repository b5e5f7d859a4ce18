// Fuzz target: a whole temperature-only run (ROUTE THERM) of the samples of a
// composition table whose title line is fixed and whose rows are the fuzz
// input, with a small olivine-plagioclase thermometer set: set-up, liquidus
// search, multiphase equilibrium, sulfide saturation and the result row.
#include <cstdint>
#include <string>

#include "core/TORVELIX_Run.h"
#include "fuzz/fuzz_support.h"

namespace {

/// Both minerals follow x = a_melt exp(c1 + B/T), so that a basalt saturates
/// in olivine near 1200 degC and in plagioclase near 1170 degC.
constexpr const char* kOlivineDat =
    "Olivine: Mg2SiO4 and Fe2SiO4\n"
    "#Fo\tMgO*2+SiO2*1\n\t-14.72\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fa\tFeO*2+SiO2*1\n\t-15.59\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "@Sc\t0.25\n";
constexpr const char* kPlagioclaseDat =
    "Plagioclase: CaAl2Si2O8 and NaAlSi3O8\n"
    "#An\tCaO*1+Al2O3*2+SiO2*2\n\t-9.20\tconst\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Ab\tNa2O*1+Al2O3*1+SiO2*3\n\t-9.86\tconst\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "@Sr\t1.8\n";
/// At most three samples per input keep one execution short.
constexpr const char* kConfig = "ROUTE\tTHERM\nNCOMPOS\t3\n";
/// The melt, the conditions, then an analysed olivine and a stop limit.
constexpr const char* kTitles =
    "Sample\tSiO2\tTiO2\tAl2O3\tFe2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tH2O\tNiO\tS\tT(C)\tP(kb)\tlogfO2"
    "\tSiO2(Ol)\tMgO(Ol)\tFeO(Ol)\tSTOP=Ol.Fo\n";
constexpr const char* kKeep = "_THERM_Ol.DAT;_THERM_Pl.DAT;__INPUT";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::ENTER_SANDBOX();
  fuzz::WRITE_INPUT("_THERM_Ol.DAT", kOlivineDat);
  fuzz::WRITE_INPUT("_THERM_Pl.DAT", kPlagioclaseDat);
  fuzz::WRITE_INPUT("__INPUT", kConfig);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::BEGIN_INPUT(kKeep);
  std::string table = kTitles;
  table.append(reinterpret_cast<const char*>(data), size);
  fuzz::WRITE_INPUT("__COMPOS", table);
  fuzz::RUN_GUARDED([] {
    fuzz::RESET_MODULES();
    TORVELIX_RUN();
  });
  fuzz::CHECK_AFTER_INPUT();
  return 0;
}
