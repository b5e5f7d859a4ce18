// Thermometer files and melt compositions shared by the engine and run tests.
//
// A small olivine-plagioclase-augite set: every end-member follows
//   x = a_melt * exp(c1 + B / T_K)
// with a_melt the default (model 0) melt activity of its formula. Calibrated
// on the basalt below so that olivine (Fo87) saturates near 1200 degC,
// plagioclase (An70) near 1170 degC and augite near 1140 degC: olivine is the
// liquidus phase and plagioclase joins it within the first 15 % of
// crystallization.
#pragma once

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace engine_fixture {

inline const char* kOlivineDat =
    "Olivine test thermometer: Mg2SiO4 and Fe2SiO4 in single-cation units\n"
    "#Fo\tMgO*2+SiO2*1\n\t-14.72\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fa\tFeO*2+SiO2*1\n\t-15.59\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
inline const char* kPlagioclaseDat =
    "Plagioclase test thermometer: CaAl2Si2O8 and NaAlSi3O8\n"
    "#An\tCaO*1+Al2O3*2+SiO2*2\n\t-9.20\tconst\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Ab\tNa2O*1+Al2O3*1+SiO2*3\n\t-9.86\tconst\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
inline const char* kAugiteDat =
    "Augite test thermometer: MgSiO3, FeSiO3 and CaSiO3\n"
    "#En\tMgO*1+SiO2*1\n\t-17.14\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fs\tFeO*1+SiO2*1\n\t-17.72\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Wo\tCaO*1+SiO2*1\n\t-17.29\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";

inline void WRITE_THERMOMETERS() {
  WRITE_FILE("_THERM_Ol.DAT", kOlivineDat);
  WRITE_FILE("_THERM_Pl.DAT", kPlagioclaseDat);
  WRITE_FILE("_THERM_Ag.DAT", kAugiteDat);
}

/// Column titles of the composition tables of the tests.
inline const char* kComposTitles = "Sample\tSiO2\tTiO2\tAl2O3\tFe2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tH2O";
/// A MORB-like basalt (wt%, the columns above after the name).
inline const char* kBasalt = "50.0\t1.5\t15.0\t1.5\t8.5\t0.2\t8.0\t11.5\t2.6\t0.2\t0.1\t0";
/// A melt whose minerals all saturate below 500 degC.
inline const char* kColdMelt = "60.0\t10.0\t15.0\t0\t1e-7\t0\t1e-7\t1e-7\t1e-7\t3.0\t0\t6.0";

/// Oxide wt% of the basalt in oxide-table order (SiO2 ... H2O).
inline std::vector<double> BASALT_WT() {
  return {50.0, 1.5, 15.0, 1.5, 8.5, 0.2, 8.0, 11.5, 2.6, 0.2, 0.1, 0.0, 0.0, 0.0, 0.0};
}

/// A composition table with one row per (name, composition) pair.
inline std::string COMPOS(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string t = std::string(kComposTitles) + "\n";
  for (const auto& [name, comp] : rows) t += name + "\t" + comp + "\n";
  return t;
}

}  // namespace engine_fixture
