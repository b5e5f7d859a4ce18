// A starting melt outside what the thermometers were fitted on gets one
// console note naming each quantity, its value and the range; it is computed.
#include <gtest/gtest.h>

#include <string>

#include "tests/test_support.h"

namespace {

struct RANGE_CASE {
  const char* what;
  const char* row;  // SiO2 TiO2 Al2O3 FeO MgO CaO Na2O K2O H2O logfO2 P(kb)
  /// the parts of the note, with the values normalised by hand (13 / 111.95
  /// wt% H2O; 79 / 100.8 wt% SiO2; 15 / 98.5 wt% alkalis)
  std::vector<const char*> named;
};

TEST(CalibrationRange, EachQuantityOutsideIsNamedOnceWithItsRange) {
  const RANGE_CASE cases[] = {
      {"MORB", "50.5\t1.5\t15.2\t9.5\t8.0\t11.5\t2.6\t0.15\t0.5\tQFM\t2", {}},
      {"wet", "50.5\t1.5\t15.2\t9.5\t8.0\t11.5\t2.6\t0.15\t13\tQFM\t2", {"H2O 11.6 wt% (fitted on 0.0 to 9.8)"}},
      {"deep wet", "50.5\t1.5\t15.2\t9.5\t8.0\t11.5\t2.6\t0.15\t2\tQFM\t5",
       {"H2O solubility extrapolated at P 5.0 kbar (Moore et al. 1998 fitted up to 3.0 kbar)"}},
      {"deep dry", "50.5\t1.5\t15.2\t9.5\t8.0\t11.5\t2.6\t0.15\t0\tQFM\t5", {}},
      {"alkaline", "56\t0.5\t20\t4\t1\t2\t9\t6\t0\tQFM-6\t2",
       {"Na2O+K2O (anhydrous) 15.2 wt% (fitted on 0.0 to 13.6)", "log fO2 - QFM -6.0 log units (fitted on -4.8 to 8.0)"}},
      {"silicic", "79\t0.1\t12\t1\t0.1\t0.6\t3.5\t4.5\t0\tQFM\t2", {"SiO2 (anhydrous) 78.4 wt% (fitted on 38.0 to 76.9)"}},
  };
  TempWorkDir wd;
  std::string table = "SAMPLE\tSiO2\tTiO2\tAl2O3\tFeO\tMgO\tCaO\tNa2O\tK2O\tH2O\tlogfO2\tP(kb)\n";
  for (const RANGE_CASE& c : cases) table += std::string(c.what) + "\t" + c.row + "\n";
  WRITE_FILE(wd.dir / "__INPUT", "ROUTE\tTHERM\n");
  WRITE_FILE(wd.dir / "__COMPOS", table);
  const RUN_RESULT r = RUN_TORVELIX(wd.dir, {});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const RANGE_CASE& c : cases) {
    const std::string head = std::string("[note] sample \"") + c.what + "\"";
    std::string note;
    for (const std::string& line : SPLIT_LINES(r.out))
      if (line.rfind(head, 0) == 0) note += line;
    if (c.named.empty()) {
      EXPECT_EQ(note, "") << c.what;
      continue;
    }
    EXPECT_NE(note.find("outside what the thermometers were fitted on"), std::string::npos) << note;
    for (const char* part : c.named) EXPECT_NE(note.find(part), std::string::npos) << c.what << ": " << note;
    EXPECT_NE(note.find("; it is computed"), std::string::npos) << note;
  }
}

}  // namespace
