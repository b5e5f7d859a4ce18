// The shipped default thermometer set: the example basalts set up from their
// liquidus (no temperature given) must find it, with olivine or plagioclase
// as the first mineral to crystallize, and the example directory must carry
// the same files as data/thermometers.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>

#include "core/TORVELIX_Data.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_thermometry.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = TORVELIX_SOURCE_DIR;
const fs::path kThermometers = kSource / "data" / "thermometers";
const fs::path kExample = kSource / "examples" / "basalts";

/// Liquidus of a basaltic melt at low pressure, K: far outside this range the
/// search has not found a saturation temperature but a bound of the solver.
constexpr double kLiquidusMinK = 1000.0 + 273.15;
constexpr double kLiquidusMaxK = 1400.0 + 273.15;

void COPY_THERMOMETERS(const fs::path& to) {
  for (const fs::directory_entry& f : fs::directory_iterator(kThermometers))
    fs::copy_file(f.path(), to / f.path().filename(), fs::copy_options::overwrite_existing);
}

/// Index of the mineral with the highest saturation temperature of the last search.
int LIQUIDUS_PHASE() {
  int best = 0;
  for (int i = 2; i <= CHEM.nphases(); ++i)
    if (!CHEM.phases(i).minals.empty() && (best == 0 || CHEM.phases(i).t > CHEM.phases(best).t)) best = i;
  return best;
}

}  // namespace

TEST(DefaultThermometers, ExampleBasaltsStartAtAnOlivineOrPlagioclaseLiquidus) {
  TempWorkDir wd;
  COPY_THERMOMETERS(wd.dir);
  fs::copy_file(kExample / "__INPUT", wd.dir / "__INPUT");
  fs::copy_file(kExample / "__COMPOS", wd.dir / "__COMPOS");
  CHEM_FRESH();
  CONFIG_RESET();
  MLIB_DATA_CLOSE();
  DATA_READCONFIG();
  const int nsamples = CONFIG.ncompos;
  ASSERT_GE(nsamples, 4) << "the example holds the three reference basalts and the mean MORB";
  for (int k = 1; k <= nsamples; ++k) {
    SCOPED_TRACE("sample " + std::to_string(k));
    int status = 99;
    DATA_DATACLEAR();
    RUN_RECORD_T run;
    DATA_DATAREAD(run, status);
    ASSERT_EQ(status, 0) << "the liquidus search failed";
    const int liq = LIQUIDUS_PHASE();
    ASSERT_GT(liq, 0);
    const std::string code = CHEM.phases(liq).code;
    EXPECT_TRUE(code == "Ol" || code == "Pl") << "liquidus phase " << code;
    EXPECT_DOUBLE_EQ(CHEM.system.t, CHEM.phases(liq).t) << "the sample starts at its liquidus";
    EXPECT_GT(CHEM.system.t, kLiquidusMinK);
    EXPECT_LT(CHEM.system.t, kLiquidusMaxK);
  }
  MLIB_DATA_CLOSE();
}

// K of every end-member must fall with temperature (as for crystallization
// from a melt) over the calibrated pressures, 1 bar to 10 kbar:
// d lnK / d(1/T) = A + B (1000 P - 1) >= 0 at both ends (it is linear in P).
// Then the saturation temperature is always bracketed, never taken as the
// smaller of two free roots, which once gave a titanomagnetite saturation at
// 118 degC in a 1300 degC liquid.
TEST(DefaultThermometers, EveryEquationHasKFallingWithTemperatureUpTo10kbar) {
  constexpr std::array<double, 2> kCalibratedP_kbar = {0.001, 10.0};
  TempWorkDir wd;
  COPY_THERMOMETERS(wd.dir);
  CHEM_FRESH();
  std::set<std::string> with_equations;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    for (const MINAL_T& m : ph.minals) {
      if (!m.term_coef.empty()) with_equations.insert(ph.code);
      for (double P : kCalibratedP_kbar) {
        SCOPED_TRACE(ph.code + " " + m.name + " at " + std::to_string(P) + " kbar");
        EXPECT_GE(m.coef_inv_t + m.coef_p_t * (1000.0 * P - 1.0), 0.0);
      }
    }
  }
  EXPECT_EQ(with_equations, (std::set<std::string>{"Ag", "Il", "Mt", "Ol", "Op", "Pg", "Pl"}));
}

TEST(DefaultThermometers, ExampleDirectoryCarriesTheShippedFiles) {
  int n = 0;
  for (const fs::directory_entry& f : fs::directory_iterator(kThermometers)) {
    if (f.path().filename().string().rfind("_THERM_", 0) != 0) continue;  // the set's id stays beside them
    SCOPED_TRACE(f.path().filename().string());
    ASSERT_TRUE(fs::exists(kExample / f.path().filename()));
    EXPECT_EQ(READ_FILE(f.path()), READ_FILE(kExample / f.path().filename()));
    ++n;
  }
  EXPECT_EQ(n, 14) << "an .INF and a .DAT file for each of the seven minerals";
}

// The residual melt of a basaltic andesite (BCR-2) after ilmenite has been
// fractionated away to 64 % crystallized, at 874 degC and 1 kbar on QFM:
// hardly any Ti is left (single-cation moles below; its Fe2O3 a little
// higher than on that path, which makes the ilmenite's Fe3+ share large
// enough to show the fault). The ilmenite's Mg share
// is tied to its Ti share and must not turn negative, or the ilmenite would
// take negative MgO from the melt and end the whole run.
TEST(DefaultThermometers, IlmeniteOfAMeltWithoutTitaniumHasNoNegativeShare) {
  TempWorkDir wd;
  COPY_THERMOMETERS(wd.dir);
  CHEM_FRESH();
  PHASE_T& melt = CHEM.melt();
  const std::array<double, 11> ml = {0.2348, 1.019e-6, 0.05541, 1.5e-3, 2.560e-3, 3.221e-4,
                                     5.480e-5, 5.628e-3, 0.03154, 0.02072, 2.850e-3};
  for (int i = 1; i <= melt.ml.size(); ++i) melt.ml(i) = i <= 11 ? ml[static_cast<std::size_t>(i - 1)] : 0.0;
  melt.x = ARR_TO_1(melt.ml);
  SYSTEM_T& s = CHEM.system;
  s.p = 1.0;
  s.t = 874.0 + 273.15;
  s.buffer_index = CHEM.ix.QFM;
  s.log_fo2 = CHEM_LOGFO2(s.t, s.p, s.buffer_index);
  PHASE_T& il = CHEM.phases(CHEM.ix.Il);
  int status = 0;
  THERMO_PHASEGET(il, il.t, status);
  ASSERT_EQ(status, 0);
  double sum = 0.0;
  for (const MINAL_T& m : il.minals) {
    SCOPED_TRACE(m.name);
    EXPECT_GE(m.x, 0.0);
    sum += m.x;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
}
