// Physical behaviour of the shipped thermometer set over natural melts from
// picrite to rhyolite (data/reference_melts.csv). Saturation temperatures are
// found as a run finds them, self-consistently with the QFM buffer and the
// melt's iron split at the temperature found. Whatever set is shipped must
// obey these rules; each case names the melt, mineral, pressure and fO2 of
// every point that breaks one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/TORVELIX_Data.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "tests/test_support.h"
#include "tests/thermo_physics_support.h"

namespace {

/// Pressures between which the slope of a saturation temperature is taken, kbar.
const std::vector<double> kSlopePressures_kbar = {kOneBar_kbar, 1.0, 2.0, 5.0, 10.0};
/// Pressures of the temperature-range and oxide-liquidus rules, kbar.
const std::vector<double> kGridPressures_kbar = {kOneBar_kbar, 1.0, 5.0, 10.0};
/// log fO2 relative to QFM of the pressure, range and redox rules.
const std::vector<double> kRedoxDqfm = {-2.0, 0.0, 2.0};
/// Saturation temperatures rise with pressure by 0 to 12 degC/kbar (within 0.5 degC/kbar).
constexpr double kMinSlope_C_per_kbar = 0.0;
constexpr double kMaxSlope_C_per_kbar = 12.0;
constexpr double kSlopeTolerance_C_per_kbar = 0.5;
/// Any saturation temperature of a natural melt lies in this range, degC.
constexpr double kMinSaturation_C = 600.0;
constexpr double kMaxSaturation_C = 1700.0;
/// Fe-Ti oxides of a primitive basalt saturate at least this far below its liquidus, degC.
constexpr double kOxideBelowLiquidus_C = 50.0;
/// A silicate feels fO2 through its melt's Fe2+ only: its saturation moves by
/// at most this much per log unit between QFM - 2 and QFM + 2, degC.
constexpr double kMaxFo2Slope_C_per_log = 10.0;
/// Except olivine in melts of 65 wt% SiO2 and more: a fayalitic olivine's
/// stability is itself a redox equilibrium (fayalite + O2 = magnetite + quartz).
constexpr double kFo2RuleOlivineMaxSiO2_wt = 65.0;
/// Olivine liquidus of Kilauea picrites at 1 bar from their glass MgO (wt%):
/// T = 20.1 MgO + 1014 degC, Helz & Thornber (1987), Bull. Volcanol. 49,
/// 651-668, eq. 1; the set lies within 30 degC of it for MgO 12 to 20 wt%.
/// (Check: the Kilauea picrite of 16.5 wt% MgO, 1345.7 degC.)
constexpr double kHelzThornberSlope_C_per_wt = 20.1;
constexpr double kHelzThornberIntercept_C = 1014.0;
constexpr double kPicriteTolerance_C = 30.0;
constexpr double kPicriteMinMgO_wt = 12.0, kPicriteMaxMgO_wt = 20.0;

const std::vector<std::string> kMinerals = {"Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt"};
const std::vector<std::string> kSilicates = {"Ol", "Pl", "Ag", "Pg", "Op"};
const std::vector<std::string> kFeTiOxides = {"Il", "Mt"};

std::string SIGNED(double v) { return (v >= 0.0 ? "+" : "") + FIXED_TEXT(v); }

/// "Mt in BHVO-2 at 5 kbar, dQFM +2.0"
std::string AT(const REFERENCE_MELT& m, const std::string& code, const CONDITIONS_T& c) {
  return code + " in " + m.name + " at " + (c.P_kbar == kOneBar_kbar ? "1 bar" : FIXED_TEXT(c.P_kbar, 0) + " kbar") +
         ", dQFM " + SIGNED(c.dqfm);
}

double CELSIUS(double T_K) { return T_K - kZeroCelsius_K; }

/// Saturation temperature in degC; a failure of the case when there is none.
std::optional<double> SATURATION_C(const REFERENCE_MELT& m, const std::string& code, const CONDITIONS_T& c) {
  const TEMPERATURE_RESULT r = SATURATION_T(m, PHASE_OF_CODE(code), c);
  if (r.ok) return CELSIUS(r.T_K);
  ADD_FAILURE() << AT(m, code, c) << ": no saturation temperature: " << r.failure;
  return std::nullopt;
}

// ---- the rules ----------------------------------------------------------------

/// Saturation temperature rises with pressure by 0 to 12 degC/kbar on every interval.
void CHECK_PRESSURE_SLOPE(const REFERENCE_MELT& m, const std::string& code) {
  for (double dqfm : kRedoxDqfm) {
    std::vector<std::optional<double>> T;
    for (double P : kSlopePressures_kbar) T.push_back(SATURATION_C(m, code, {P, dqfm}));
    for (std::size_t k = 1; k < T.size(); ++k) {
      if (!T[k - 1] || !T[k]) continue;
      const double dP = kSlopePressures_kbar[k] - kSlopePressures_kbar[k - 1];
      const double slope = (*T[k] - *T[k - 1]) / dP;
      EXPECT_TRUE(slope >= kMinSlope_C_per_kbar - kSlopeTolerance_C_per_kbar &&
                  slope <= kMaxSlope_C_per_kbar + kSlopeTolerance_C_per_kbar)
          << code << " in " << m.name << ", dQFM " << SIGNED(dqfm) << ", " << kSlopePressures_kbar[k - 1] << "-"
          << kSlopePressures_kbar[k] << " kbar: " << FIXED_TEXT(*T[k - 1]) << " -> " << FIXED_TEXT(*T[k])
          << " degC, slope " << FIXED_TEXT(slope) << " degC/kbar (allowed " << kMinSlope_C_per_kbar << " to "
          << kMaxSlope_C_per_kbar << ")";
    }
  }
}

/// Every saturation temperature lies between 600 and 1700 degC.
void CHECK_TEMPERATURE_RANGE(const REFERENCE_MELT& m, const std::string& code) {
  for (double P : kGridPressures_kbar)
    for (double dqfm : kRedoxDqfm) {
      const CONDITIONS_T c{P, dqfm};
      const std::optional<double> T = SATURATION_C(m, code, c);
      if (!T) continue;
      EXPECT_TRUE(*T >= kMinSaturation_C && *T <= kMaxSaturation_C)
          << AT(m, code, c) << ": saturates at " << FIXED_TEXT(*T) << " degC (allowed " << kMinSaturation_C << " to "
          << kMaxSaturation_C << ")";
    }
}

/// The root of the magnetite equation itself rises strictly with fO2, at 1 bar and 5 kbar.
void CHECK_MAGNETITE_RISES_WITH_FO2(const REFERENCE_MELT& m, const std::string&) {
  for (double P : {kOneBar_kbar, 5.0}) {
    std::optional<double> previous;
    double previous_dqfm = 0.0;
    for (double dqfm : kRedoxDqfm) {
      const CONDITIONS_T c{P, dqfm};
      const TEMPERATURE_RESULT r = MAGNETITE_ROOT_T(m, c);
      if (!r.ok) {
        ADD_FAILURE() << AT(m, "Mt", c) << ": no root of the magnetite equation: " << r.failure;
        previous.reset();
        continue;
      }
      const double T = CELSIUS(r.T_K);
      if (previous) {
        EXPECT_GT(T, *previous) << AT(m, "Mt", c)
                                << ": the magnetite equation's root does not rise with fO2: " << FIXED_TEXT(*previous)
                                << " degC at dQFM " << SIGNED(previous_dqfm) << ", " << FIXED_TEXT(T) << " degC ("
                                << FIXED_TEXT((T - *previous) / (dqfm - previous_dqfm), 2) << " degC per log unit)";
      }
      previous = T;
      previous_dqfm = dqfm;
    }
  }
}

/// At the olivine's 1 bar saturation temperature on QFM, its Fo rises strictly with fO2.
void CHECK_FORSTERITE_RISES_WITH_FO2(const REFERENCE_MELT& m, const std::string&) {
  const std::optional<double> T_C = SATURATION_C(m, "Ol", {kOneBar_kbar, 0.0});
  if (!T_C) return;
  const double T_K = *T_C + kZeroCelsius_K;
  std::vector<double> fo;
  for (double dqfm : kRedoxDqfm) {
    std::string failure;
    fo.push_back(OLIVINE_FO(m, T_K, {kOneBar_kbar, dqfm}, failure));
    if (!failure.empty()) {
      ADD_FAILURE() << AT(m, "Ol", {kOneBar_kbar, dqfm}) << ": " << failure;
      return;
    }
  }
  for (std::size_t k = 1; k < fo.size(); ++k)
    EXPECT_GT(fo[k], fo[k - 1]) << "Ol in " << m.name << " at 1 bar and " << FIXED_TEXT(*T_C) << " degC: Fo "
                                << FIXED_TEXT(fo[k - 1], 4) << " at dQFM " << SIGNED(kRedoxDqfm[k - 1]) << ", "
                                << FIXED_TEXT(fo[k], 4) << " at dQFM " << SIGNED(kRedoxDqfm[k]);
}

/// Ilmenite and magnetite saturate at least 50 degC below the liquidus of a primitive basalt.
void CHECK_OXIDES_BELOW_LIQUIDUS(const REFERENCE_MELT& m, const std::string&) {
  for (double P : kGridPressures_kbar)
    for (double dqfm : {-2.0, -1.0, 0.0}) {
      const CONDITIONS_T c{P, dqfm};
      std::optional<double> liquidus;
      std::string liquidus_phase;
      for (const std::string& code : kSilicates) {
        const std::optional<double> T = SATURATION_C(m, code, c);
        if (T && (!liquidus || *T > *liquidus)) {
          liquidus = T;
          liquidus_phase = code;
        }
      }
      if (!liquidus) continue;
      for (const std::string& code : kFeTiOxides) {
        const std::optional<double> T = SATURATION_C(m, code, c);
        if (!T) continue;
        EXPECT_LE(*T, *liquidus - kOxideBelowLiquidus_C)
            << AT(m, code, c) << ": saturates at " << FIXED_TEXT(*T) << " degC against the " << liquidus_phase
            << " liquidus at " << FIXED_TEXT(*liquidus) << " degC: " << FIXED_TEXT(*liquidus - *T)
            << " degC below it, at least " << kOxideBelowLiquidus_C << " required";
      }
    }
}

/// In a MORB at low pressure orthopyroxene saturates below both augite and plagioclase.
void CHECK_ORTHOPYROXENE_LATE_IN_MORB(const REFERENCE_MELT& m, const std::string&) {
  for (double P : {kOneBar_kbar, 1.0})
    for (double dqfm : {-1.0, 0.0}) {
      const CONDITIONS_T c{P, dqfm};
      const std::optional<double> op = SATURATION_C(m, "Op", c);
      if (!op) continue;
      for (const char* code : {"Ag", "Pl"}) {
        const std::optional<double> other = SATURATION_C(m, code, c);
        if (!other) continue;
        EXPECT_LT(*op, *other) << AT(m, "Op", c) << ": saturates at " << FIXED_TEXT(*op) << " degC, not below " << code
                               << " at " << FIXED_TEXT(*other) << " degC";
      }
    }
}

/// A silicate's saturation moves by at most 10 degC per log unit of fO2 on
/// each half of QFM - 2 .. QFM + 2, at 1 bar and 5 kbar.
void CHECK_SILICATE_FO2_RESPONSE(const REFERENCE_MELT& m, const std::string& code) {
  for (double P : {kOneBar_kbar, 5.0}) {
    std::vector<std::optional<double>> T;
    for (double dqfm : kRedoxDqfm) T.push_back(SATURATION_C(m, code, {P, dqfm}));
    for (std::size_t k = 1; k < T.size(); ++k) {
      if (!T[k - 1] || !T[k]) continue;
      const double slope = (*T[k] - *T[k - 1]) / (kRedoxDqfm[k] - kRedoxDqfm[k - 1]);
      EXPECT_LE(std::fabs(slope), kMaxFo2Slope_C_per_log)
          << AT(m, code, {P, kRedoxDqfm[k]}) << ": " << FIXED_TEXT(*T[k - 1]) << " degC at dQFM "
          << SIGNED(kRedoxDqfm[k - 1]) << ", " << FIXED_TEXT(*T[k]) << " degC: " << FIXED_TEXT(slope)
          << " degC per log unit (at most " << kMaxFo2Slope_C_per_log << ")";
    }
  }
}

/// The 1-bar olivine liquidus of a Kilauea picrite on QFM lies within 30 degC of Helz & Thornber's.
void CHECK_PICRITE_LIQUIDUS(const REFERENCE_MELT& m, const std::string&) {
  const double mgo = m.wt.at("MgO");
  const double expected_C = kHelzThornberSlope_C_per_wt * mgo + kHelzThornberIntercept_C;
  const std::optional<double> T = SATURATION_C(m, "Ol", {kOneBar_kbar, 0.0});
  if (!T) return;
  EXPECT_NEAR(*T, expected_C, kPicriteTolerance_C)
      << "Ol in " << m.name << " (MgO " << FIXED_TEXT(mgo) << " wt%) at 1 bar, QFM: " << FIXED_TEXT(*T)
      << " degC, Helz & Thornber " << FIXED_TEXT(expected_C) << " degC";
}

bool KILAUEA_PICRITE(const REFERENCE_MELT& m) {
  const double mgo = m.wt.at("MgO");
  return m.rock_class == "picrite" && mgo >= kPicriteMinMgO_wt && mgo <= kPicriteMaxMgO_wt;
}

// ---- the table of cases --------------------------------------------------------

using CHECK_FN = void (*)(const REFERENCE_MELT& melt, const std::string& code);

struct PHYSICS_CASE {
  std::string name;  // test name: mineral(s), melt, rule
  CHECK_FN check = nullptr;
  REFERENCE_MELT melt;
  std::string code;  // the mineral of a one-mineral rule
};

void PrintTo(const PHYSICS_CASE& c, std::ostream* os) { *os << c.name; }

/// The melt's name as it can stand in a test name: letters and digits only.
std::string IDENTIFIER(const std::string& name) {
  std::string id;
  for (char ch : name)
    if (std::isalnum(static_cast<unsigned char>(ch))) id += ch;
  return id;
}

std::vector<PHYSICS_CASE> ALL_CASES() {
  std::vector<REFERENCE_MELT> melts;
  try {
    melts = READ_REFERENCE_MELTS(REFERENCE_MELTS_FILE());
  } catch (const std::exception&) {
    return {};  // the melt-file test reports why
  }
  std::vector<PHYSICS_CASE> cases;
  auto add = [&](const std::string& code, const REFERENCE_MELT& m, const std::string& rule, CHECK_FN check) {
    cases.push_back({code + "_" + IDENTIFIER(m.name) + "_" + rule, check, m, code});
  };
  for (const REFERENCE_MELT& m : melts) {
    for (const std::string& code : kMinerals) add(code, m, "P_slope", CHECK_PRESSURE_SLOPE);
    for (const std::string& code : kMinerals) add(code, m, "T_range", CHECK_TEMPERATURE_RANGE);
    add("Mt", m, "root_rises_with_fO2", CHECK_MAGNETITE_RISES_WITH_FO2);
    add("Ol", m, "Fo_rises_with_fO2", CHECK_FORSTERITE_RISES_WITH_FO2);
    if (m.primitive()) add("IlMt", m, "below_liquidus", CHECK_OXIDES_BELOW_LIQUIDUS);
    if (m.morb) add("Op", m, "below_Ag_and_Pl", CHECK_ORTHOPYROXENE_LATE_IN_MORB);
    for (const std::string& code : kSilicates)
      if (code != "Ol" || m.wt.at("SiO2") < kFo2RuleOlivineMaxSiO2_wt)
        add(code, m, "fO2_response", CHECK_SILICATE_FO2_RESPONSE);
    if (KILAUEA_PICRITE(m)) add("Ol", m, "Helz_Thornber", CHECK_PICRITE_LIQUIDUS);
  }
  return cases;
}

class ThermometerPhysics : public testing::TestWithParam<PHYSICS_CASE> {
 protected:
  TempWorkDir wd;
  void SetUp() override { LOAD_SHIPPED_THERMOMETERS(); }
};

}  // namespace

TEST_P(ThermometerPhysics, Holds) { GetParam().check(GetParam().melt, GetParam().code); }

INSTANTIATE_TEST_SUITE_P(ShippedSet, ThermometerPhysics, testing::ValuesIn(ALL_CASES()),
                         [](const testing::TestParamInfo<PHYSICS_CASE>& info) { return info.param.name; });

// The calibration reads the same file: every row an anhydrous analysis of a
// known rock class, the grid spanning picrite to rhyolite with enough MORB
// and primitive basalts for the rules above.
TEST(ThermometerPhysicsMelts, FileIsSane) {
  constexpr double kMinTotal_wt = 97.0, kMaxTotal_wt = 101.0;
  constexpr int kMinMorb = 3, kMinPrimitive = 3;
  const std::set<std::string> classes = {"picrite",  "basalt", "basaltic_andesite", "andesite", "dacite",
                                         "rhyolite", "alkalic"};
  const std::set<std::string> series = {"tholeiitic", "calc-alkaline", "alkalic"};
  std::vector<REFERENCE_MELT> melts;
  ASSERT_NO_THROW(melts = READ_REFERENCE_MELTS(REFERENCE_MELTS_FILE()));
  std::set<std::string> ids, classes_seen, series_seen;
  int morb = 0, primitive = 0;
  for (const REFERENCE_MELT& m : melts) {
    SCOPED_TRACE(m.name);
    EXPECT_TRUE(ids.insert(IDENTIFIER(m.name)).second) << "names must differ in their letters and digits";
    EXPECT_FALSE(IDENTIFIER(m.name).empty());
    EXPECT_FALSE(m.source.empty());
    EXPECT_TRUE(classes.count(m.rock_class)) << "class " << m.rock_class;
    EXPECT_TRUE(series.count(m.series)) << "series " << m.series;
    EXPECT_TRUE(!m.morb || m.rock_class == "basalt") << "a MORB of class " << m.rock_class;
    EXPECT_GE(m.total_wt(), kMinTotal_wt);
    EXPECT_LE(m.total_wt(), kMaxTotal_wt);
    for (const auto& [oxide, v] : m.wt) EXPECT_GE(v, 0.0) << oxide;
    classes_seen.insert(m.rock_class);
    series_seen.insert(m.series);
    morb += m.morb ? 1 : 0;
    primitive += m.primitive() ? 1 : 0;
  }
  EXPECT_EQ(classes_seen, classes) << "every class from picrite to rhyolite";
  EXPECT_EQ(series_seen, series);
  EXPECT_GE(morb, kMinMorb);
  EXPECT_GE(primitive, kMinPrimitive) << "basalts with at least " << kPrimitiveMgO_wt << " wt% MgO";
}

// The self-consistent search finds what the program finds: the example basalts
// set up from their liquidus (no temperature given, 1 kbar on QFM) start at
// the highest of the minerals' saturation temperatures found here.
TEST(ThermometerPhysicsMelts, SaturationAgreesWithTheLiquidusOfTheSampleSetUp) {
  constexpr double kAgreement_C = 0.5;  // the example's oxides are not rounded to 2 decimals
  const std::filesystem::path example = std::filesystem::path(TORVELIX_SOURCE_DIR) / "examples" / "basalts";
  TempWorkDir wd;
  LOAD_SHIPPED_THERMOMETERS();
  for (const char* file : {"__INPUT", "__COMPOS"}) std::filesystem::copy_file(example / file, wd.dir / file);
  CONFIG_RESET();
  MLIB_DATA_CLOSE();
  DATA_READCONFIG();
  std::vector<std::pair<std::string, double>> liquidus_C;  // sample, start temperature
  for (int k = 1; k <= CONFIG.ncompos; ++k) {
    int status = 0;
    DATA_DATACLEAR();
    RUN_RECORD_T run;
    DATA_DATAREAD(run, status);
    ASSERT_EQ(status, 0);
    liquidus_C.emplace_back(CHEM.system.name, CELSIUS(CHEM.system.t));
  }
  const CONDITIONS_T c{CHEM.system.p, CONFIG.buf_shift};
  MLIB_DATA_CLOSE();
  const std::vector<REFERENCE_MELT> melts = READ_REFERENCE_MELTS(REFERENCE_MELTS_FILE());
  ASSERT_EQ(liquidus_C.size(), 4u);
  for (const auto& [sample, program_C] : liquidus_C) {
    const auto m = std::find_if(melts.begin(), melts.end(),
                                [&](const REFERENCE_MELT& r) { return UPCASE(TRIM_FULL(sample)) == UPCASE(r.name); });
    ASSERT_NE(m, melts.end()) << sample << " is one of the reference melts";
    double highest_C = -kHuge;
    for (const std::string& code : kMinerals)
      highest_C = std::max(highest_C, SATURATION_C(*m, code, c).value_or(-kHuge));
    EXPECT_NEAR(highest_C, program_C, kAgreement_C) << sample;
  }
}
