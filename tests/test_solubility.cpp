// Sulfide saturation: the SCSS fields, the temperature window, the sulfur
// balance and the Fe/(Fe+Ni) searches, and whole runs in which a crystallizing
// basalt separates a sulfide liquid.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Equil.h"
#include "core/TORVELIX_Reset.h"
#include "core/TORVELIX_Run.h"
#include "core/TORVELIX_SampleRecord.h"
#include "core/TORVELIX_Solubility.h"
#include "models/_m_sulfur_2008.h"
#include "modules/_lib_chemistry.h"
#include "tests/test_support.h"

namespace {

constexpr double kKelvin = 273.15;

/// Oxide titles and wt% of a tholeiitic basalt with 0.02 wt% NiO, without S.
const std::vector<std::pair<std::string, double>> kBasalt = {
    {"SiO2", 50.0}, {"TiO2", 1.5}, {"Al2O3", 15.0}, {"Fe2O3", 1.5}, {"FeO", 8.5},  {"MnO", 0.17}, {"MgO", 8.0},
    {"CaO", 11.0},  {"Na2O", 2.6}, {"K2O", 0.3},    {"P2O5", 0.15}, {"NiO", 0.02},
};

// ---- the routine on a prepared melt ------------------------------------------

class Solubility : public ::testing::Test {
 protected:
  TempWorkDir wd;  // no thermometer files: the tables only
  SAMPLE_RECORD_T rec;  // the engine's memory within the sample
  void SetUp() override {
    TORVELIX_RESET();
    CHEM.system.t = 1453.15;
    CHEM.system.p = 1.0;
    CHEM.system.d_qfm = 0.0;
  }
  PHASE_T& Melt() { return CHEM.melt(); }
  PHASE_T& Sulfide() { return CHEM.phases(CHEM.ix.Sf); }
  /// The basalt as the melt (ml summing to 1), with the given S and NiO wt%.
  void SetMelt(double s_wt, double nio_wt = 0.02) {
    PHASE_T& melt = Melt();
    for (double& w : melt.wt) w = 0.0;
    for (const auto& [ox, wt] : kBasalt) melt.wt(CHEM_OXIDEINDEX(ox)) = wt;
    melt.wt(CHEM.ix.NiO) = nio_wt;
    melt.wt(CHEM.ix.S) = s_wt;
    CHEM_PHASEFROMWT(melt);
    CHEM.system.ml_start = ARR_SUM(melt.ml);
  }
  /// A temperature at which the routine's test T - 273.15 gives exactly `t_c`
  /// or the nearest value above it.
  static double KelvinOf(double t_c) { return t_c + kKelvin; }
};

TEST_F(Solubility, TemperatureWindowIsInclusive) {
  struct CASE {
    const char* what;
    double t_k;
    bool runs;
  };
  const CASE cases[] = {
      {"just below 1000 C", std::nextafter(KelvinOf(1000.0), 0.0), false},
      {"1000 C", KelvinOf(1000.0), true},
      {"1200 C", KelvinOf(1200.0), true},
      {"2500 C", KelvinOf(2500.0), true},
      {"just above 2500 C", std::nextafter(KelvinOf(2500.0), 1e9), false},
  };
  for (const CASE& c : cases) {
    SetMelt(0.0);  // no sulfur: never more than the SCSS, no equilibrium call
    CHEM.system.t = c.t_k;
    PHASE_T& sf = Sulfide();
    sf.scss = sf.scss_x = sf.scss_ml = sf.scss_s2 = 0.123;
    const RVec ml_before = Melt().ml;
    int status = 7;
    testing::internal::CaptureStdout();
    TORVELIX_PHASESOLUBILITY(rec, status);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!c.runs) {
      EXPECT_EQ(status, 7) << c.what;  // not even written
      EXPECT_EQ(sf.scss, 0.123) << c.what;
      EXPECT_EQ(sf.scss_s2, 0.123) << c.what;
      EXPECT_TRUE(out.empty()) << c.what;
    } else if (status == 0) {
      EXPECT_NE(sf.scss, 0.123) << c.what;
      EXPECT_NE(sf.scss_s2, 0.123) << c.what;
    } else {
      // far above its calibration the model may find no solution: the
      // failure is reported and nothing else changes
      EXPECT_EQ(status, -1) << c.what;
      EXPECT_NE(out.find("[ERROR] Calculation error: sulfur solubility"), std::string::npos) << c.what;
      EXPECT_EQ(sf.scss, 0.123) << c.what;
    }
    EXPECT_EQ(Melt().ml.v, ml_before.v) << c.what;
    EXPECT_EQ(sf.amount, 0.0) << c.what;
    if (c.t_k < 2000.0 && c.runs) {
      EXPECT_EQ(status, 0) << c.what;
    }
  }
}

TEST_F(Solubility, ScssFieldsInEveryUnit) {
  SetMelt(0.0);
  CHEM.system.d_qfm = 1.0;
  for (double& m : Melt().ml) m *= 2.5;  // a melt of 2.5 single-cation moles
  int status = 0;
  TORVELIX_PHASESOLUBILITY(rec, status);
  ASSERT_EQ(status, 0);
  const PHASE_T& sf = Sulfide();
  const double q = MSULFIDE_S6_RATIO_JUGO_2005(1.0);
  double p = CHEM.system.p;
  const auto r = MSULFUR_SULFIDE_2009_MC1(ARR_TO_1(Melt().ml), CHEM.system.t, p);
  EXPECT_DOUBLE_EQ(sf.scss_x, r[1] / (1.0 - q));
  EXPECT_DOUBLE_EQ(sf.scss_ml, 2.5 * sf.scss_x);
  // wt% S of the melt that holds scss_ml of sulfur
  const OXIDE_T& s = CHEM.oxides(CHEM.ix.S);
  EXPECT_NEAR(sf.scss, 100.0 * sf.scss_ml * s.mass / CHEM_ML_MASS(Melt().ml), 1e-14);
  EXPECT_DOUBLE_EQ((sf.scss - sf.scss_s2) / sf.scss, q);  // the "S6-/SCSS" cell
  EXPECT_GT(sf.scss, 0.05);
  EXPECT_LT(sf.scss, 0.5);
}

TEST_F(Solubility, TemperatureOnlyRouteShowsAVanishingSulfide) {
  CONFIG.route = CONFIG.route_therm;
  SetMelt(0.25);
  const double s_before = Melt().ml(CHEM.ix.S);
  int status = 0;
  TORVELIX_PHASESOLUBILITY(rec, status);
  EXPECT_EQ(status, 0);
  const PHASE_T& sf = Sulfide();
  EXPECT_DOUBLE_EQ(sf.amount, 2.0 * 2.220446049250313e-15);
  EXPECT_EQ(Melt().ml(CHEM.ix.S), s_before);  // no sulfur leaves the melt
  double p = CHEM.system.p;
  const auto r = MSULFUR_SULFIDE_2009_MC1(ARR_TO_1(Melt().ml), CHEM.system.t, p);
  EXPECT_DOUBLE_EQ(2.0 * sf.minals(CHEM.ix.sf_Fe).x, r[0]);
  EXPECT_LT(r[0], 1.0);
}

TEST_F(Solubility, UndersaturatedMeltKeepsItsSulfur) {
  SetMelt(0.05);
  const RVec before = Melt().ml;
  int status = 0;
  TORVELIX_PHASESOLUBILITY(rec, status);
  EXPECT_EQ(status, 0);
  EXPECT_LT(Melt().ml(CHEM.ix.S), Sulfide().scss_ml);
  EXPECT_EQ(Melt().ml.v, before.v);
  EXPECT_EQ(Sulfide().amount, 0.0);
}

TEST_F(Solubility, SulfurBalanceFallsThroughZeroAndFeNiIsConsistent) {
  SetMelt(0.25);
  const double s_all = Melt().ml(CHEM.ix.S);
  const double f0 = SULFUR_PHASESOLUBILITY(0.0);
  const double f1 = SULFUR_PHASESOLUBILITY(s_all);
  EXPECT_GT(f0, 0.0);  // supersaturated: the sulfide must take sulfur
  EXPECT_LT(f1, 0.0);  // all sulfur in the sulfide is too much

  const double n_s = 0.5 * s_all;
  const double f_half = SULFUR_PHASESOLUBILITY(n_s);
  EXPECT_TRUE(std::isfinite(f_half));
  const PHASE_T& sf = Sulfide();
  EXPECT_DOUBLE_EQ(sf.amount, 2.0 * n_s);
  EXPECT_EQ(Melt().ml(CHEM.ix.S), s_all);  // the melt's moles are restored
  // the melt's x is the melt less the sulfide
  RVec rest = Melt().ml;
  for (int i = 1; i <= rest.size(); ++i) rest(i) -= sf.ml(i);
  rest = ARR_TO_1(rest);
  for (int i = 1; i <= rest.size(); ++i) EXPECT_NEAR(Melt().x(i), rest(i), 1e-15);

  // the sulfide's Fe/(Fe+Ni) is the one the model gives for the melt it leaves
  const double x_fes = 2.0 * sf.minals(CHEM.ix.sf_Fe).x;
  EXPECT_GT(x_fes, 0.0);
  EXPECT_LT(x_fes, 1.0);
  EXPECT_NEAR(SULFUR_PHASESOLUBILITY_NI(n_s, x_fes), 0.0, 1e-12);
  // the sulfide cannot take more nickel than the melt has
  EXPECT_LE(sf.ml(CHEM.ix.NiO), Melt().ml(CHEM.ix.NiO));
}

TEST_F(Solubility, NickelFreeMeltGivesPureFeS) {
  SetMelt(0.25, 0.0);
  const double n_s = 0.3 * Melt().ml(CHEM.ix.S);
  SULFUR_PHASESOLUBILITY(n_s);
  const PHASE_T& sf = Sulfide();
  EXPECT_EQ(sf.minals(CHEM.ix.sf_Fe).x, 0.5);
  EXPECT_EQ(sf.minals(CHEM.ix.sf_Ni).x, 0.0);
  EXPECT_EQ(sf.ml(CHEM.ix.NiO), 0.0);
  EXPECT_EQ(sf.ml(CHEM.ix.FeO), n_s);
}

// ---- whole runs --------------------------------------------------------------

/// Olivine thermometer: forsterite and fayalite with ln K = a + 15000 / T.
const char* kOlivineDat =
    "#Fo\tMgO*1+SiO2*0.5+\n\t-9.32\tCONST\n\t15000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fa\tFeO*1+SiO2*0.5+\n\t-10.36\tCONST\n\t15000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";

/// One row of the composition table: the basalt with its own S and NiO wt%.
struct SAMPLE {
  std::string name;
  double s_wt;
  double nio_wt = 0.02;
};

std::string CompositionTable(const std::vector<SAMPLE>& samples) {
  std::string t = "Sample";
  for (const auto& [ox, wt] : kBasalt) t += "\t" + ox;
  t += "\tS\n";
  for (const SAMPLE& smp : samples) {
    t += smp.name;
    for (const auto& [ox, wt] : kBasalt) t += "\t" + std::to_string(ox == "NiO" ? smp.nio_wt : wt);
    t += "\t" + std::to_string(smp.s_wt) + "\n";
  }
  return t;
}

/// S wt% of a sample's starting melt (the table's wt% normalised to 100).
double StartSulfurWt(const SAMPLE& smp) {
  double sum = smp.s_wt;
  for (const auto& [ox, wt] : kBasalt) sum += ox == "NiO" ? smp.nio_wt : wt;
  return 100.0 * smp.s_wt / sum;
}

/// The rows of the run's result table, cells by column title.
struct RESULT_TABLE {
  std::map<std::string, int> col;
  std::vector<std::vector<std::string>> rows;

  static std::string Trim(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
  }
  explicit RESULT_TABLE(const std::string& text) {
    const auto lines = SPLIT_LINES(text);
    if (lines.empty()) return;
    const auto titles = SPLIT_TABS(lines[0]);
    for (int i = 0; i < static_cast<int>(titles.size()); ++i) col[Trim(titles[i])] = i;
    for (std::size_t k = 1; k < lines.size(); ++k) rows.push_back(SPLIT_TABS(lines[k]));
  }
  std::string Text(std::size_t row, const std::string& title) const {
    const auto it = col.find(title);
    if (it == col.end()) ADD_FAILURE() << "no column " << title;
    return it == col.end() ? "" : Trim(rows.at(row).at(it->second));
  }
  double Num(std::size_t row, const std::string& title) const { return std::stod(Text(row, title)); }
  /// Rows of one sample, in order.
  std::vector<std::size_t> Of(const std::string& sample) const {
    std::vector<std::size_t> r;
    for (std::size_t k = 0; k < rows.size(); ++k)
      if (Text(k, "Sample") == sample) r.push_back(k);
    return r;
  }
};

/// Sulfur of melt and sulfide in a row, as wt% of the sample's starting mass.
double SystemSulfur(const RESULT_TABLE& t, std::size_t row) {
  return t.Num(row, "Melt(wt%)") / 100.0 * t.Num(row, "Lq.S(wt%)") +
         t.Num(row, "Sf(wt%)") / 100.0 * t.Num(row, "Sf.S(wt%)");
}

class SulfideRun : public ::testing::Test {
 protected:
  TempWorkDir wd;
  void Write(const std::string& config, const std::vector<SAMPLE>& samples) {
    WRITE_FILE("_THERM_Ol.DAT", kOlivineDat);
    WRITE_FILE("__INPUT", config);
    WRITE_FILE("__COMPOS", CompositionTable(samples));
  }
  RESULT_TABLE Run() {
    const RUN_RESULT r = RUN_TORVELIX(wd.dir, {});
    EXPECT_EQ(r.status, 0) << r.out;
    output = r.out;
    return RESULT_TABLE(READ_FILE("OUTPUT/00000001.Z7.TXT"));
  }
  std::string output;
};

TEST_F(SulfideRun, CrystallizingBasaltSeparatesSulfideAtItsScss) {
  // olivine crystallization cools the melt from about 1180 C to below 1000 C
  const SAMPLE b25_sample{"B25", 0.25};
  Write("Fi_STEP\t0.01\nFi_MAX\t0.26\nP,kbar\t1.0\n", {b25_sample, {"B08", 0.08}, {"B00", 0.0}});
  const RESULT_TABLE t = Run();

  // 0.25 wt% S: saturated from the first step; the melt follows the SCSS
  const auto b25 = t.Of("B25");
  ASSERT_GT(b25.size(), 20u) << output;
  double last_scss_in_window = 0.0;
  bool crossed = false;
  for (std::size_t k : b25) {
    EXPECT_GT(t.Num(k, "Sf(wt%)"), 0.0);
    EXPECT_GT(t.Num(k, "Sf.XNi"), 0.0);  // nickel goes into the sulfide
    EXPECT_GT(t.Num(k, "SF(Ni/(Ni+Fe))"), 0.0);
    EXPECT_NEAR(t.Num(k, "Sf.XFe") + t.Num(k, "Sf.XNi"), 100.0, 0.011);
    // melt and sulfide together keep the sample's sulfur (to the cells' digits)
    EXPECT_NEAR(SystemSulfur(t, k) / StartSulfurWt(b25_sample), 1.0, 2e-3) << "row " << k;
    if (t.Num(k, "T(C)") >= 1000.0) {
      last_scss_in_window = t.Num(k, "SCSS(wt%)");
      // the melt is saturated; it holds slightly more than scss_ml, by the
      // sulfide's share of the moles the balance is taken over
      EXPECT_NEAR(t.Num(k, "Lq.S(wt%)") / t.Num(k, "SCSS(wt%)"), 1.0, 0.01) << "row " << k;
    } else {
      crossed = true;  // below 1000 C the SCSS fields keep their last values
      EXPECT_EQ(t.Num(k, "SCSS(wt%)"), last_scss_in_window) << "row " << k;
    }
  }
  EXPECT_TRUE(crossed);
  // first row with a sulfide: the minerals' cells are empty, the sulfide's filled
  EXPECT_EQ(t.Num(b25[0], "Ol(wt%)"), 0.0);
  EXPECT_GT(t.Num(b25[0], "Sf.S(wt%)"), 30.0);
  EXPECT_GT(t.Num(b25[1], "Ol(wt%)"), 0.0);
  EXPECT_EQ(t.Num(b25[0], "Sil/Sf"), 0.0);
  for (std::size_t k : b25) {
    // along the QFM buffer the sulfate share is that of dQFM 0
    EXPECT_NEAR(t.Num(k, "S6-/SCSS"), 0.0453, 0.0002) << "row " << k;
    if (k == b25[0]) continue;
    // crystals per unit of sulfide: here olivine only
    EXPECT_NEAR(t.Num(k, "Sil/Sf") / (t.Num(k, "Ol(wt%)") / t.Num(k, "Sf(wt%)")), 1.0, 2e-3) << "row " << k;
  }
  // falling T and FeO lower the SCSS as the melt evolves
  EXPECT_LT(t.Num(b25.back(), "SCSS(wt%)"), t.Num(b25[0], "SCSS(wt%)"));

  // 0.08 wt% S: undersaturated first; sulfur rises with crystallization and
  // the sulfide appears once it exceeds the falling SCSS
  const auto b08 = t.Of("B08");
  ASSERT_GT(b08.size(), 20u);
  EXPECT_EQ(t.Num(b08[0], "Sf(wt%)"), 0.0);
  EXPECT_LT(t.Num(b08[0], "Lq.S(wt%)"), t.Num(b08[0], "SCSS(wt%)"));
  std::size_t first_sf = 0;
  for (std::size_t k : b08) {
    if (t.Num(k, "T(C)") < 1000.0) break;
    if (t.Num(k, "Sf(wt%)") == 0.0) {
      EXPECT_EQ(first_sf, 0u) << "sulfide vanished in row " << k;
      EXPECT_LE(t.Num(k, "Lq.S(wt%)"), t.Num(k, "SCSS(wt%)"));
    } else {
      if (first_sf == 0) first_sf = k;
      EXPECT_NEAR(t.Num(k, "Lq.S(wt%)") / t.Num(k, "SCSS(wt%)"), 1.0, 0.01) << "row " << k;
    }
  }
  EXPECT_GT(first_sf, b08[1]);
  EXPECT_GT(t.Num(first_sf - 1, "Lq.S(wt%)"), t.Num(b08[0], "Lq.S(wt%)"));

  // no sulfur: never a sulfide, but an SCSS
  const auto b00 = t.Of("B00");
  ASSERT_FALSE(b00.empty());
  for (std::size_t k : b00) {
    EXPECT_EQ(t.Num(k, "Sf(wt%)"), 0.0);
    EXPECT_EQ(t.Num(k, "Sf.XFe"), 0.0);
    EXPECT_EQ(t.Num(k, "Lq.S(wt%)"), 0.0);
  }
  EXPECT_GT(t.Num(b00[0], "SCSS(wt%)"), 0.05);
}

TEST_F(SulfideRun, SaturatedStartBeginsAtOnePercentAboveScss) {
  // nickel-free: a pure FeS sulfide hardly changes the melt's SCSS
  Write("Fi_STEP\t0.01\nFi_MAX\t0.05\nP,kbar\t1.0\nSF_SATURATED\t\n", {{"B00", 0.0, 0.0}});
  const RESULT_TABLE t = Run();
  const auto rows = t.Of("B00");
  ASSERT_GE(rows.size(), 3u) << output;
  const std::size_t first = rows[0];
  EXPECT_GT(t.Num(first, "Sf(wt%)"), 0.0);
  // melt + sulfide start at 1.01 x the SCSS measured before the melt is
  // renormalised (which dilutes the added sulfur by its own 0.3 %) and before
  // the first equilibrium moves T by a kelvin or so; the sulfide takes the excess
  const double total = SystemSulfur(t, first);
  EXPECT_GT(total / t.Num(first, "SCSS(wt%)"), 1.004);
  EXPECT_LT(total / t.Num(first, "SCSS(wt%)"), 1.02);
  const double in_sulfide = t.Num(first, "Sf(wt%)") / 100.0 * t.Num(first, "Sf.S(wt%)");
  EXPECT_LT(in_sulfide / total, 0.02);
  EXPECT_NEAR(t.Num(first, "Lq.S(wt%)") / t.Num(first, "SCSS(wt%)"), 1.0, 0.002);
  // later steps keep the sulfur the system has
  for (std::size_t k : rows) EXPECT_NEAR(SystemSulfur(t, k) / SystemSulfur(t, first), 1.0, 0.002) << "row " << k;
}

// The sulfide re-equilibrated step after step with the real engine: sulfur
// of melt + sulfide stays that of the sample.
TEST_F(SulfideRun, RepeatedSeparationConservesSulfur) {
  WRITE_FILE("_THERM_Ol.DAT", kOlivineDat);
  TORVELIX_RESET();  // reads the olivine thermometer of the working directory
  SAMPLE_RECORD_T rec;
  SYSTEM_T& sys = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  PHASE_T& sf = CHEM.phases(CHEM.ix.Sf);
  for (double& w : melt.wt) w = 0.0;
  for (const auto& [ox, wt] : kBasalt) melt.wt(CHEM_OXIDEINDEX(ox)) = wt;
  melt.wt(CHEM.ix.S) = 0.25;
  CHEM_PHASEFROMWT(melt);
  sys.p = 1.0;
  sys.t = 1473.15;
  sys.buffer_index = CHEM.ix.QFM;
  sys.log_fo2 = CHEM_LOGFO2(sys.t, sys.p, CHEM.ix.QFM);
  sys.ml_start = ARR_SUM(melt.ml);
  const double s_start = melt.ml(CHEM.ix.S);

  for (int step = 1; step <= 6; ++step) {
    // a cooler, more evolved melt: some MgO and FeO leave with "olivine"
    melt.ml(CHEM.ix.MgO) *= 0.95;
    melt.ml(CHEM.ix.FeO) *= 0.98;
    int status = 0;
    TORVELIX_EQUIL(rec, status);
    ASSERT_EQ(status, 0) << "step " << step;
    ASSERT_GE(sys.t - kKelvin, 1000.0);
    sys.d_qfm = LOGFO2_OR_ZERO(sys) - CHEM_LOGFO2(sys.t, sys.p, CHEM.ix.QFM);
    TORVELIX_PHASESOLUBILITY(rec, status);
    ASSERT_EQ(status, 0) << "step " << step;
    EXPECT_GT(sf.amount, 0.0);
    EXPECT_NEAR((melt.ml(CHEM.ix.S) + sf.ml(CHEM.ix.S)) / s_start, 1.0, 1e-9) << "step " << step;
    EXPECT_NEAR(melt.ml(CHEM.ix.S) / sf.scss_ml, 1.0, 0.01) << "step " << step;
    EXPECT_NEAR(ARR_SUM(melt.x), 1.0, 1e-14);
    EXPECT_NEAR(ARR_SUM(melt.wt), 100.0, 1e-12);
  }
}

}  // namespace
