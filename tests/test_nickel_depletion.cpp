// Olivine fractionated alone from Ni-bearing basalts takes nearly all of the
// melt's nickel within a few percent (its D_Ni is large); the path goes on
// with a melt that has none left. Once failed with "[CHEM_PhaseExtract] melt
// composition error" (a composition that kept a trace of nickel the melt no
// longer had) or with the sulfide model's Ni solve failing in a melt without
// sulfur; both ended the sample with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/test_result_table.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace result_table;

namespace {

TEST(NickelDepletion, OlivineAloneTakesTheNickelAndThePathGoesOn) {
  TempWorkDir wd;
  // reference melts of data/reference_melts.csv with 0.03 wt% NiO
  const std::map<std::string, const char*> melts = {
      {"MORB-GALE13", "50.47\t1.68\t14.70\t10.43\t0.18\t7.58\t11.39\t2.79\t0.16\t0.18"},
      {"VG-2", "50.81\t1.85\t14.06\t11.84\t0.22\t6.71\t11.12\t2.62\t0.19\t0.20"},
      {"BHVO-2", "49.90\t2.73\t13.50\t11.07\t0.17\t7.23\t11.40\t2.22\t0.52\t0.27"},
      {"W-2", "52.44\t1.06\t15.35\t9.66\t0.16\t6.37\t10.87\t2.14\t0.63\t0.13"},
  };
  std::string table = "Sample\tSiO2\tTiO2\tAl2O3\tFeOt\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tNiO\n";
  for (const auto& [name, oxides] : melts) table += name + "\t" + oxides + "\t0.03\n";
  WRITE_FILE(wd.dir / "__INPUT",
             "ROUTE\tCRYST\nFi_STEP\t0.002\nFi_MAX\t0.1\nP,kbar\t2\nOL_FRACT\t1\n"
             "PL\tF\nAG\tF\nPG\tF\nOP\tF\nIL\tF\nMT\tF\n");
  WRITE_FILE(wd.dir / "__COMPOS", table);
  const RUN_RESULT r = RUN_TORVELIX(wd.dir, {});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("[ERROR]"), std::string::npos) << r.out;
  const TABLE t = READ_TABLE(wd.dir / "OUTPUT/00000001.Z7.TXT");
  std::map<std::string, double> reached, nio_before;
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    const std::string name = t.Text(k, "Sample");
    const double nio = t.Num(k, "Lq.NiO(wt%)");
    EXPECT_GE(nio, 0.0) << name;
    if (nio_before.count(name)) {
      EXPECT_LE(nio, nio_before[name]) << name << ": olivine only takes nickel away";
    }
    nio_before[name] = nio;
    reached[name] = t.Num(k, "%cryst(mol%)");
  }
  for (const auto& [name, oxides] : melts) {
    EXPECT_GE(reached[name], 9.99) << name << " reaches Fi_MAX";
    EXPECT_LT(nio_before[name], 0.001) << name << ": the melt's nickel is used up";
  }
}

}  // namespace
