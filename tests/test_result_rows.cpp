// Result rows of real runs, each cell checked against the formula that defines
// it, recomputed in the test from the other cells of the same row: buffer
// distances from T, P and log fO2 with the published buffer equations, the
// volume crystallized from the melt's wt% and molar volumes, the sulfide's
// element wt% from its Ni/(Ni+Fe) with the atomic weights, Mg numbers. The
// program is run as a user runs it, in a temporary working directory, so the
// checks hold whatever the engine does inside.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/test_engine_fixture.h"
#include "tests/test_result_table.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace engine_fixture;
using namespace result_table;

namespace {

constexpr double kZeroCelsius_K = 273.15;

// Standard atomic weights, g/mol: IUPAC 2007 (Wieser M.E., Berglund M., 2009,
// Atomic weights of the elements 2007, Pure Appl. Chem. 81, 2131-2156).
constexpr double kAtomicH = 1.00794, kAtomicO = 15.9994, kAtomicNa = 22.98976928, kAtomicMg = 24.3050,
                 kAtomicAl = 26.9815386, kAtomicSi = 28.0855, kAtomicP = 30.973762, kAtomicS = 32.065,
                 kAtomicK = 39.0983, kAtomicCa = 40.078, kAtomicTi = 47.867, kAtomicCr = 51.9961,
                 kAtomicMn = 54.938045, kAtomicFe = 55.845, kAtomicNi = 58.6934;

/// An oxide of the result columns: its molar mass per cation (g/mol, from the
/// atomic weights) and its molar volume per cation (cm3/mol, the oxide table's
/// volume of the formula divided by its cations).
struct OXIDE {
  const char* name;
  double mass_per_cation;
  double volume_per_cation;
};
const OXIDE kOxides[] = {
    {"SiO2", kAtomicSi + 2 * kAtomicO, 27.2},
    {"TiO2", kAtomicTi + 2 * kAtomicO, 23.57},
    {"Al2O3", kAtomicAl + 1.5 * kAtomicO, 35.85 / 2},
    {"Fe2O3", kAtomicFe + 1.5 * kAtomicO, 12.38 / 2},
    {"FeO", kAtomicFe + kAtomicO, 12.38},
    {"MnO", kAtomicMn + kAtomicO, 12.38},
    {"MgO", kAtomicMg + kAtomicO, 12.17},
    {"CaO", kAtomicCa + kAtomicO, 15.21},
    {"Na2O", kAtomicNa + 0.5 * kAtomicO, 27.54 / 2},
    {"K2O", kAtomicK + 0.5 * kAtomicO, 45.17 / 2},
    {"P2O5", kAtomicP + 2.5 * kAtomicO, 55.0 / 2},
    {"Cr2O3", kAtomicCr + 1.5 * kAtomicO, 46.0 / 2},
    {"NiO", kAtomicNi + kAtomicO, 12.38},
    {"S", kAtomicS, 15.0},
    {"H2O", kAtomicH + 0.5 * kAtomicO, 16.0 / 2},
};

const OXIDE& OXIDE_OF(const std::string& name) {
  for (const OXIDE& o : kOxides)
    if (name == o.name) return o;
  ADD_FAILURE() << "no oxide " << name;
  return kOxides[0];
}

/// log10 fO2 (bar) of a buffer A/T + B + C (P - 1)/T, T in K, P in bar.
struct BUFFER_EQUATION {
  double A_K, B, C_K_per_bar;
  double LOG_FO2(double T_K, double P_kbar) const { return A_K / T_K + B + C_K_per_bar * (1000.0 * P_kbar - 1.0) / T_K; }
};
/// Ni-NiO: Huebner J.S. (1971), Buffering techniques for hydrostatic systems
/// at elevated pressures, in Ulmer G.C. (ed.), Research Techniques for High
/// Pressure and High Temperature, Springer, 123-177; the pressure term as
/// tabulated by Frost B.R. (1991), Rev. Mineral. 25, 1-9, table 1.
constexpr BUFFER_EQUATION kNNO{-24930.0, 9.36, 0.046};
/// Iron-wustite: Myers J., Eugster H.P. (1983), The system Fe-Si-O: oxygen
/// buffer calibrations to 1,500 K, Contrib. Mineral. Petrol. 82, 75-90; the
/// pressure term as tabulated by Frost (1991), table 1.
constexpr BUFFER_EQUATION kIW{-26834.7, 6.471, 0.055};

/// Runs the program in the current directory and reads its all-rows table.
TABLE RUN_AND_READ(const std::string& config, const std::string& compos, std::string* console = nullptr) {
  WRITE_FILE("__INPUT", config);
  WRITE_FILE("__COMPOS", compos);
  const RUN_RESULT r = RUN_TORVELIX(fs::current_path(), {});
  EXPECT_EQ(r.status, 0) << r.out;
  if (console) *console = r.out;
  return READ_TABLE("OUTPUT/00000001.Z7.TXT");
}

/// Volume per gram (cm3/g) of a composition given as oxide wt% (any sum).
template <typename WT>
double SPECIFIC_VOLUME(WT wt_of) {
  double mass = 0.0, volume = 0.0;
  for (const OXIDE& o : kOxides) {
    const double moles = wt_of(o.name) / o.mass_per_cation;
    mass += moles * o.mass_per_cation;
    volume += moles * o.volume_per_cation;
  }
  return volume / mass;
}

// ---------------------------------------------------------------------------
// One short path of a basalt with sulfur and nickel: olivine alone from a
// sulfide-saturated melt at 1.234 kbar on QFM + 0.5, the iron split at a fixed
// Fe2+/Fe of 0.8 so that the starting melt is known exactly. Olivine alone
// takes most of the melt's MgO, so the volume crystallized shows the molar
// volume of MgO.

constexpr double kPressure_kbar = 1.234;
constexpr double kFe2Ratio = 0.8;
const std::map<std::string, double> kSulfidicBasalt = {
    {"SiO2", 50.0}, {"TiO2", 1.5}, {"Al2O3", 15.0}, {"Fe2O3", 1.5}, {"FeO", 8.5}, {"MnO", 0.2}, {"MgO", 8.0},
    {"CaO", 11.5},  {"Na2O", 2.6}, {"K2O", 0.2},    {"P2O5", 0.1},  {"NiO", 0.03}, {"S", 0.25}};

/// The starting melt as the program makes it: the analysis with its iron
/// split at kFe2Ratio (per cation), oxide wt% (not normalised).
std::map<std::string, double> STARTING_MELT() {
  std::map<std::string, double> wt = kSulfidicBasalt;
  const double fe_cations = wt["FeO"] / (kAtomicFe + kAtomicO) + wt["Fe2O3"] / (kAtomicFe + 1.5 * kAtomicO);
  wt["FeO"] = kFe2Ratio * fe_cations * (kAtomicFe + kAtomicO);
  wt["Fe2O3"] = (1.0 - kFe2Ratio) * fe_cations * (kAtomicFe + 1.5 * kAtomicO);
  return wt;
}

struct SulfidicPath : testing::Test {
  TempWorkDir wd;
  TABLE t;
  void SetUp() override {
    WRITE_FILE("_THERM_Ol.DAT", kOlivineDat);
    std::string compos = "Sample", row = "\nA";
    for (const auto& [ox, wt] : kSulfidicBasalt) {
      compos.append("\t").append(ox);
      row.append("\t").append(std::to_string(wt));
    }
    std::string config = "Fi_STEP\t0.02\nFi_MAX\t0.16\nP,kbar\t";
    config.append(std::to_string(kPressure_kbar))
        .append("\nBUF_TITLE\tQFM\nBUF_SHIFT\t0.5\nFe_MODEL\t0\nFe_RATIO\t")
        .append(std::to_string(kFe2Ratio))
        .append("\nPL\tF\nAG\tF\nPG\tF\nOP\tF\nIL\tF\nMT\tF\n");
    t = RUN_AND_READ(config, compos + row + "\n");
  }
  /// Element wt% of a sulfide (Fe,Ni)S of molar Ni/(Ni+Fe) `ni`.
  static double SULFIDE_WT(double ni, double element_mass) {
    const double fe = 1.0 - ni;
    const double total = fe * kAtomicFe + ni * kAtomicNi + kAtomicS;
    return 100.0 * element_mass / total;
  }
  /// 100 Mg/(Mg + Fe2+), molar, of a phase from its wt% cells.
  double MG_NUMBER(std::size_t k, const std::string& code) const {
    const double mg = t.Num(k, code + ".MgO(wt%)") / (kAtomicMg + kAtomicO);
    const double fe = t.Num(k, code + ".FeO(wt%)") / (kAtomicFe + kAtomicO);
    return 100.0 * mg / (mg + fe);
  }
};

TEST_F(SulfidicPath, EveryCellIsItsFormulaOfTheRowsOwnCells) {
  ASSERT_GE(t.rows.size(), 8u);
  const double v_start = SPECIFIC_VOLUME([m = STARTING_MELT()](const char* ox) {
    const auto it = m.find(ox);
    return it == m.end() ? 0.0 : it->second;
  });
  enum WHEN { kEveryRow, kSulfidePresent, kOlivinePresent };
  struct CHECK {
    const char* column;
    WHEN when;
    std::function<double(std::size_t)> value;  // recomputed from other cells of row k
    double tolerance;                          // the cells' rounding
  };
  const auto num = [this](std::size_t k, const char* c) { return t.Num(k, c); };
  const auto T_K = [&](std::size_t k) { return num(k, "T(C)") + kZeroCelsius_K; };
  const auto ni_molar = [&](std::size_t k) { return num(k, "SF(Ni/(Ni+Fe))"); };
  const CHECK checks[] = {
      // log(fO2) and the distance to two decimals each; T to 0.005 K
      {"dNNO", kEveryRow, [&](std::size_t k) { return num(k, "log(fO2)") - kNNO.LOG_FO2(T_K(k), num(k, "P(kb)")); },
       0.0105},
      {"dIW", kEveryRow, [&](std::size_t k) { return num(k, "log(fO2)") - kIW.LOG_FO2(T_K(k), num(k, "P(kb)")); },
       0.0105},
      // the pressure given, to the three decimals of its cell
      {"P(kb)", kEveryRow, [](std::size_t) { return kPressure_kbar; }, 1e-12},
      // 100 (1 - melt volume / starting volume); the melt's mass from Melt(wt%)
      {"%cryst(vol%)", kEveryRow,
       [&](std::size_t k) {
         const double v_melt = SPECIFIC_VOLUME([&](const char* ox) { return t.Num(k, std::string("Lq.") + ox + "(wt%)"); });
         return 100.0 * (1.0 - num(k, "Melt(wt%)") / 100.0 * v_melt / v_start);
       },
       0.011},
      // the sulfide's FeO, NiO and S cells hold the elements' wt% of (Fe,Ni)S
      {"Sf.FeO(wt%)", kSulfidePresent, [&](std::size_t k) { return SULFIDE_WT(ni_molar(k), (1 - ni_molar(k)) * kAtomicFe); },
       1e-4},
      {"Sf.NiO(wt%)", kSulfidePresent, [&](std::size_t k) { return SULFIDE_WT(ni_molar(k), ni_molar(k) * kAtomicNi); },
       1e-4},
      {"Sf.S(wt%)", kSulfidePresent, [&](std::size_t k) { return SULFIDE_WT(ni_molar(k), kAtomicS); }, 1e-4},
      {"SF(Ni/(Ni+Fe)),wt%", kSulfidePresent,
       [&](std::size_t k) {
         const double ni = ni_molar(k) * kAtomicNi, fe = (1 - ni_molar(k)) * kAtomicFe;
         return ni / (ni + fe);
       },
       1e-8},
      // mol% FeS of the sulfide liquid
      {"Sf.XFe", kSulfidePresent, [&](std::size_t k) { return 100.0 * (1.0 - ni_molar(k)); }, 0.0051},
      // Mg/(Mg + Fe2+) of the melt as a fraction, of olivine in percent
      {"MG#", kEveryRow, [&](std::size_t k) { return MG_NUMBER(k, "Lq") / 100.0; }, 6e-5},
      {"Ol(mg#)", kOlivinePresent, [&](std::size_t k) { return MG_NUMBER(k, "Ol"); }, 0.0055},
  };
  std::size_t sulfide_rows = 0, olivine_rows = 0;
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    const bool sulfide = num(k, "Sf(wt%)") > 0.0, olivine = num(k, "Ol.MgO(wt%)") > 0.0;
    sulfide_rows += sulfide;
    olivine_rows += olivine;
    for (const CHECK& c : checks) {
      if ((c.when == kSulfidePresent && !sulfide) || (c.when == kOlivinePresent && !olivine)) continue;
      EXPECT_NEAR(num(k, c.column), c.value(k), c.tolerance) << c.column << " in row " << k;
    }
  }
  // The path must show what the checks are about.
  EXPECT_EQ(sulfide_rows, t.rows.size());
  EXPECT_GE(olivine_rows + 1, t.rows.size());
  EXPECT_GT(num(t.rows.size() - 1, "%cryst(wt%)"), 14.0);
  EXPECT_GT(num(t.rows.size() - 1, "Sf.NiO(wt%)"), 1.0);
}

// ---------------------------------------------------------------------------
// Mineral compositions of the temperature-only route (every end-member cell is
// shown), from thermometers whose answer is known in closed form.

/// Ilmenite of five end-members, each with its own oxide; Mg saturates ahead
/// of Ti in a basalt, so the Mg share is held below Ti.
const char* kIlmeniteDat =
    "#Ti\tTiO2*1\n\t-4\tconst\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fe3\tFe2O3*1\n\t-4.5\tconst\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fe2\tFeO*1\n\t-5\tconst\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Al\tAl2O3*1\n\t-6.5\tconst\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Mg\tMgO*1\n\t-6\tconst\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
/// Albite and orthoclase with one equation: their fractions are in the ratio
/// of their melt activities, which for the alkalis of one site is K/Na.
const char* kAlkaliFeldsparDat =
    "#Ab\tNa2O*1+Al2O3*1+SiO2*3\n\t-9.86\tconst\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Or\tK2O*1+Al2O3*1+SiO2*3\n\t-9.86\tconst\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
/// A potassic basalt (the columns of kComposTitles).
const char* kPotassicBasalt = "50.0\t1.5\t15.0\t1.5\t8.5\t0.2\t8.0\t11.5\t3.0\t1.5\t0.1\t0";

TEST(TemperatureOnlyRow, MineralCompositionsFollowTheirSiteRules) {
  TempWorkDir wd;
  WRITE_FILE("_THERM_Il.DAT", kIlmeniteDat);
  WRITE_FILE("_THERM_Pl.DAT", kAlkaliFeldsparDat);
  const TABLE t = RUN_AND_READ("ROUTE\tTHERM\nP,kbar\t1\n", COMPOS({{"K", kPotassicBasalt}}));
  ASSERT_EQ(t.rows.size(), 1u);
  const auto num = [&t](const char* c) { return t.Num(0, c); };
  const auto melt_cations = [&](const OXIDE& o) {
    return num((std::string("Lq.") + o.name + "(wt%)").c_str()) / o.mass_per_cation;
  };
  const double k_over_na = melt_cations(OXIDE_OF("K2O")) / melt_cations(OXIDE_OF("Na2O"));
  struct CHECK {
    const char* what;
    double cell, expected, tolerance;
  };
  const CHECK checks[] = {
      // ilmenite (Fe,Mg)TiO3-Fe2O3: the divalent cations match Ti, and Mg
      // beyond Ti leaves 1 mol% Fe2+ beside it
      {"Il end-members sum to 100", num("Il.XTi") + num("Il.XFe3") + num("Il.XFe2") + num("Il.XAl") + num("Il.XMg"),
       100.0, 0.026},
      {"Il.XMg + Il.XFe2 = Il.XTi", num("Il.XMg") + num("Il.XFe2"), num("Il.XTi"), 0.016},
      {"Il.XFe2 at the margin below Ti", num("Il.XFe2"), 1.0, 0.0051},
      {"Il.MgO(wt%) from the end-member cells", num("Il.MgO(wt%)"),
       [&] {
         // each end-member one single-cation oxide: TiO2, FeO1.5, FeO, AlO1.5, MgO
         const double mg = num("Il.XMg") * OXIDE_OF("MgO").mass_per_cation;
         return 100.0 * mg /
                (num("Il.XTi") * OXIDE_OF("TiO2").mass_per_cation + num("Il.XFe3") * OXIDE_OF("Fe2O3").mass_per_cation +
                 num("Il.XFe2") * OXIDE_OF("FeO").mass_per_cation + num("Il.XAl") * OXIDE_OF("Al2O3").mass_per_cation +
                 mg);
       }(),
       0.05},
      // K and Na on one site: XOr / XAb = K / Na of the melt
      {"Pl.XOr", num("Pl.XOr"), 100.0 * k_over_na / (1.0 + k_over_na), 0.011},
      {"Pl.XAb + Pl.XOr", num("Pl.XAb") + num("Pl.XOr"), 100.0, 0.011},
  };
  ASSERT_GT(num("Il.XMg"), 10.0) << "the melt must saturate the ilmenite's Mg ahead of its Ti";
  ASSERT_GT(k_over_na, 0.2);
  for (const CHECK& c : checks) EXPECT_NEAR(c.cell, c.expected, c.tolerance) << c.what;
}

// ---------------------------------------------------------------------------
// The trace budget of fractional crystallization: crystals removed after a
// row take the trace elements they hold in that row, so with a share f of the
// olivine removed after every step, for every row k
//   sum over phases of TR x wt% = 100 - sum over rows j < k of f Ol.TR(j) Ol(wt%)(j).

TEST(FractionatedTraceBudget, RemovedCrystalsTakeTheirShareOfTheTraceElements) {
  for (const double f : {0.5, 1.0}) {
    SCOPED_TRACE("OL_FRACT " + std::to_string(f));
    TempWorkDir wd;
    // Sc compatible in olivine (D 3), La in nothing
    WRITE_FILE("_THERM_Ol.DAT", std::string(kOlivineDat) + "#\n@Sc\t3\n@La\t0\n");
    WRITE_FILE("_THERM_Pl.DAT", std::string(kPlagioclaseDat) + "#\n@Sc\t0.02\n@La\t0\n");
    const TABLE t = RUN_AND_READ("Fi_STEP\t0.02\nFi_MAX\t0.1\nOL_FRACT\t" + std::to_string(f) + "\n",
                                 COMPOS({{"A", kBasalt}}));
    ASSERT_GE(t.rows.size(), 4u);
    const char* const minerals[] = {"Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt", "Sf"};
    double removed = 0.0;  // wt% of the starting melt times relative concentration
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
      double held = t.Num(k, "Lq.Sc") * t.Num(k, "Melt(wt%)");
      for (const std::string code : minerals) held += t.Num(k, code + ".Sc") * t.Num(k, code + "(wt%)");
      EXPECT_NEAR(held, 100.0 - removed, 0.02 * (k + 1)) << "row " << k;
      removed += f * t.Num(k, "Ol.Sc") * t.Num(k, "Ol(wt%)");
    }
    EXPECT_GT(removed, 5.0) << "the olivine must hold much of the Sc";
  }
}

// ---------------------------------------------------------------------------
// A melt whose liquidus is near 600 degC crystallizes: only below 500 degC is
// a melt too cold to follow.

TEST(ColdLiquidus, SixHundredDegreeLiquidusIsNotTooCold) {
  TempWorkDir wd;
  // the fixture's olivine lowered by 25000 (1/873.15 - 1/1473.15) in ln K:
  // its liquidus moves from about 1200 degC to about 600 degC
  WRITE_FILE("_THERM_Ol.DAT",
             "#Fo\tMgO*2+SiO2*1\n\t-26.38\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
             "#Fa\tFeO*2+SiO2*1\n\t-27.25\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n");
  std::string console;
  const TABLE t = RUN_AND_READ("Fi_STEP\t0.01\nFi_MAX\t0.03\n", COMPOS({{"A", kBasalt}}), &console);
  EXPECT_EQ(console.find("Temperature too low"), std::string::npos) << console;
  ASSERT_EQ(t.rows.size(), 4u) << console;  // 0, 1, 2 and 3 mol% crystallized
  for (std::size_t k = 0; k < t.rows.size(); ++k) {
    EXPECT_GT(t.Num(k, "T(C)"), 550.0) << "row " << k;
    EXPECT_LT(t.Num(k, "T(C)"), 650.0) << "row " << k;
  }
}

}  // namespace
