// Melt inclusions and primary melts, run as a user runs them: a parent melt
// crystallizes olivine fractionally on the crystallization route, and the
// olivine routes take the derivative melt back to the parent with the same
// thermometers. The parent's liquidus olivine is the host (or the target) and
// the derivative the inclusion as analysed; with Fe loss, FeO of the
// derivative is exchanged for MgO before it is corrected, and the parent's
// FeOt is the trapped melt's. The corrected melt is checked against the
// parent oxide by oxide, the olivine added against the olivine crystallized,
// the components olivine does not take against their dilution, and its olivine
// saturation, computed again on the temperature-only route, against the host.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tests/test_result_table.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace result_table;

namespace {

// Molar masses, g/mol, from the IUPAC 2007 standard atomic weights (Wieser &
// Berglund 2009, Pure Appl. Chem. 81, 2131-2156).
constexpr double kMolarFeO = 55.845 + 15.9994;
constexpr double kMolarMgO = 24.3050 + 15.9994;
constexpr double kMolarFe2O3 = 2 * 55.845 + 3 * 15.9994;

const char* const kOxides[] = {"SiO2", "TiO2", "Al2O3", "Fe2O3", "FeO", "MnO", "MgO", "CaO",
                               "Na2O", "K2O",  "P2O5",  "Cr2O3", "NiO", "S",   "H2O"};
/// Oxides olivine takes none of: the corrected melt holds them diluted by the
/// olivine added, whatever the olivine's composition.
const char* const kNotInOlivine[] = {"TiO2", "Al2O3", "Na2O", "K2O", "P2O5", "H2O"};

/// Twenty melts from picrite to basaltic andesite (wt%; typical compositions
/// of each kind, rounded, dry; FeOt as FeO), at 2 kbar. The water of a melt
/// inclusion is checked by its dilution (the mass balance below): a hydrous
/// melt's olivine path on the crystallization route is not one the olivine
/// routes can retrace, as its melt also exsolves.
const char* const kParentTitles = "Sample\tSiO2\tTiO2\tAl2O3\tFeOt\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tNiO";
const char* const kParents[] = {
    "picrite-Hawaii\t46.5\t1.9\t10.0\t11.5\t0.17\t18.0\t8.5\t1.6\t0.35\t0.20\t0.10",
    "picrite-Baffin\t46.0\t0.7\t10.5\t11.0\t0.18\t20.0\t9.0\t1.0\t0.05\t0.05\t0.12",
    "picrite-Iceland\t47.5\t0.6\t12.5\t9.8\t0.17\t15.5\t11.5\t1.4\t0.03\t0.04\t0.08",
    "high-Mg-basalt\t47.5\t1.5\t11.5\t11.0\t0.17\t15.0\t10.0\t1.9\t0.40\t0.20\t0.07",
    "ankaramite\t46.0\t1.2\t11.0\t11.0\t0.17\t14.0\t13.0\t1.8\t0.6\t0.25\t0.06",
    "primitive-MORB\t49.0\t0.9\t15.5\t8.5\t0.15\t10.5\t12.5\t2.0\t0.05\t0.08\t0.04",
    "N-MORB\t50.5\t1.5\t15.2\t9.5\t0.17\t7.8\t11.6\t2.6\t0.15\t0.13\t0.02",
    "E-MORB\t50.0\t1.8\t15.5\t9.3\t0.17\t7.5\t11.0\t2.9\t0.6\t0.25\t0.02",
    "Hawaiian-tholeiite\t50.0\t2.4\t13.5\t11.0\t0.17\t8.5\t10.8\t2.2\t0.4\t0.25\t0.03",
    "alkali-basalt\t46.5\t2.8\t15.0\t11.5\t0.18\t8.5\t10.0\t3.3\t1.2\t0.5\t0.02",
    "basanite\t44.5\t2.9\t13.5\t12.0\t0.20\t10.5\t11.0\t3.5\t1.4\t0.8\t0.03",
    "flood-basalt\t50.5\t2.2\t14.0\t12.5\t0.20\t6.5\t10.5\t2.5\t0.6\t0.25\t0.01",
    "ferrobasalt\t49.5\t2.0\t13.5\t14.0\t0.22\t6.5\t10.5\t2.6\t0.2\t0.2\t0.01",
    "arc-high-Mg-basalt\t50.5\t0.8\t15.0\t9.0\t0.17\t10.0\t11.5\t2.2\t0.6\t0.15\t0.03",
    "arc-basalt\t51.0\t0.9\t17.5\t9.5\t0.18\t6.5\t10.5\t2.8\t0.8\t0.2\t0.01",
    "calc-alkaline-basalt\t52.0\t1.0\t16.5\t8.5\t0.16\t7.0\t9.5\t3.0\t1.2\t0.25\t0.01",
    "shoshonitic-basalt\t50.0\t1.1\t16.0\t9.0\t0.17\t7.0\t9.5\t3.0\t2.5\t0.5\t0.02",
    "high-Mg-andesite\t54.5\t0.7\t15.0\t7.5\t0.14\t8.0\t8.5\t3.0\t1.3\t0.2\t0.02",
    "basaltic-andesite\t54.0\t1.0\t17.0\t8.0\t0.15\t5.5\t8.5\t3.3\t1.2\t0.25\t0.01",
    "boninitic-andesite\t56.0\t0.25\t12.0\t8.5\t0.15\t12.0\t8.5\t1.5\t0.6\t0.05\t0.05",
};
/// Olivine alone, fractional, in small steps.
const char* const kOlivineOnly = "PL\tF\nAG\tF\nPG\tF\nOP\tF\nIL\tF\nMT\tF\nP,kbar\t2\n";
/// The exchange of Fe loss: single-cation moles of FeO exchanged for MgO per
/// 100 g of the derivative melt (about 1.4 wt% FeO less).
constexpr double kFeLoss_mol = 0.02;

/// Bounds of the round trip: the parent within 0.05 wt% per oxide, the
/// olivine added within 0.2 wt% of what crystallized.
constexpr double kOxideTol_wt = 0.05;
constexpr double kOlivineTol_wt = 0.2;

double FO_OF(const TABLE& t, std::size_t row, const std::string& code = "Ol") {
  const double mg = t.Num(row, code + ".MgO(wt%)") / kMolarMgO, fe = t.Num(row, code + ".FeO(wt%)") / kMolarFeO;
  return 100.0 * mg / (mg + fe);
}

/// The parent, the derivative and how much olivine separated, of one path.
struct PATH {
  std::string name;
  std::map<std::string, double> parent, derivative;  // oxide wt% of the melt
  double host_fo = 0.0;       // the parent's liquidus olivine
  double crystallized = 0.0;  // olivine crystallized, wt% of the parent
};

double FEOT(const std::map<std::string, double>& m) {
  return m.at("FeO") + m.at("Fe2O3") * 2 * kMolarFeO / kMolarFe2O3;
}

struct RoundTrip : testing::Test {
  TempWorkDir wd;
  int runs = 0;

  RUN_RESULT Run(const std::string& config, const std::string& compos, const fs::path& dir) {
    fs::create_directories(dir);
    WRITE_FILE(dir / "__INPUT", config);
    WRITE_FILE(dir / "__COMPOS", compos);
    return RUN_TORVELIX(dir, {});
  }

  /// Every parent crystallizes about 10 mol% olivine, fractionally.
  std::vector<PATH> Forward() {
    std::string compos = std::string(kParentTitles) + "\n";
    for (const char* p : kParents) compos += std::string(p) + "\n";
    const fs::path dir = wd.dir / "forward";
    // Some of the paths end with an error a little before Fi_MAX (the run's
    // status is then 1): their rows before it stand, and the last is the
    // derivative.
    Run(std::string("ROUTE\tCRYST\nFi_STEP\t0.002\nFi_MAX\t0.1\nOL_FRACT\t1\n") + kOlivineOnly, compos, dir);
    const TABLE t = READ_TABLE(dir / "OUTPUT/00000001.Z7.TXT");
    std::vector<PATH> paths;
    for (std::size_t k = 0; k < t.rows.size(); ++k) {
      const std::string name = t.Text(k, "Sample");
      if (paths.empty() || paths.back().name != name) {
        paths.push_back({name, {}, {}, FO_OF(t, k), 0.0});
        for (const char* o : kOxides) paths.back().parent[o] = t.Num(k, std::string("Lq.") + o + "(wt%)");
      }
      for (const char* o : kOxides) paths.back().derivative[o] = t.Num(k, std::string("Lq.") + o + "(wt%)");
      paths.back().crystallized = t.Num(k, "%cryst(wt%)");
    }
    EXPECT_EQ(paths.size(), std::size(kParents));
    for (const PATH& p : paths) EXPECT_GT(p.crystallized, 5.0) << p.name << ": too short a path to take back";
    return paths;
  }

  /// The derivatives as inclusions in their parents' olivine, corrected on
  /// the PEC route; with Fe loss, their FeO exchanged for MgO and the
  /// parent's FeOt as the trapped melt's.
  TABLE Back(const std::vector<PATH>& paths, bool fe_loss, const std::string& route = "PEC", double h2o_wt = 0.0) {
    std::string compos = "Sample";
    for (const char* o : kOxides) compos += std::string("\t") + o;
    compos += route == "PEC" ? "\tFo(host)\tFeOt(initial)\n" : "\tFo(target)\n";
    for (const PATH& p : paths) {
      std::map<std::string, double> d = p.derivative;
      d["H2O"] = h2o_wt;
      if (fe_loss) {
        d["FeO"] -= kFeLoss_mol * kMolarFeO;
        d["MgO"] += kFeLoss_mol * kMolarMgO;
      }
      compos += p.name;
      for (const char* o : kOxides) compos += fmt::format("\t{:.4f}", d[o]);
      compos += fmt::format("\t{:.4f}", p.host_fo);
      if (route == "PEC") compos += fe_loss ? fmt::format("\t{:.4f}", FEOT(p.parent)) : "\t";
      compos += "\n";
    }
    const fs::path dir = wd.dir / (route + std::to_string(++runs));
    const RUN_RESULT r = Run("ROUTE\t" + route + "\n" + kOlivineOnly, compos, dir);
    EXPECT_EQ(r.status, 0) << r.out;
    return READ_TABLE(dir / "OUTPUT/00000001.Z7.TXT");
  }

  /// Olivine crystallized from 100 g of parent, as wt% of the inclusion as
  /// analysed (its mass changed by the exchange when it lost Fe).
  static double EXPECTED_ADDED(const PATH& p, bool fe_loss) {
    const double exchange_g = fe_loss ? kFeLoss_mol * (kMolarFeO - kMolarMgO) : 0.0;
    return 100.0 * p.crystallized * 100.0 / ((100.0 - p.crystallized) * (100.0 - exchange_g));
  }

  void ExpectParentsBack(const std::vector<PATH>& paths, const TABLE& back, bool fe_loss) {
    ASSERT_EQ(back.rows.size(), paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const PATH& p = paths[k];
      SCOPED_TRACE(p.name + (fe_loss ? " with Fe loss" : ""));
      ASSERT_EQ(back.Text(k, "Sample"), p.name);
      double worst = 0.0;
      std::string worst_oxide;
      for (const char* o : kOxides) {
        const double d = std::fabs(back.Num(k, std::string("Lq.") + o + "(wt%)") - p.parent.at(o));
        if (d > worst) worst = d, worst_oxide = o;
      }
      const double added = back.Num(k, "Ol.add(wt%)"), expected = EXPECTED_ADDED(p, fe_loss);
      EXPECT_LE(worst, kOxideTol_wt) << worst_oxide;
      EXPECT_NEAR(added, expected, kOlivineTol_wt);
      std::printf("%-22s %s worst oxide %-5s %.4f wt%%, olivine added %.3f for %.3f wt%%\n", p.name.c_str(),
                  fe_loss ? "Fe loss" : "PEC    ", worst_oxide.c_str(), worst, added, expected);
    }
  }
};

TEST_F(RoundTrip, PecGivesTheParentBackWithAndWithoutFeLoss) {
  const std::vector<PATH> paths = Forward();
  for (const bool fe_loss : {false, true}) ExpectParentsBack(paths, Back(paths, fe_loss), fe_loss);
}

TEST_F(RoundTrip, PrimaryGivesTheParentBackAtItsOlivine) {
  const std::vector<PATH> paths = Forward();
  ExpectParentsBack(paths, Back(paths, false, "PRIMARY"), false);
}

// The corrected melt of a hydrous inclusion as a mass balance: what olivine
// does not take (its water too) is only diluted by the olivine added, the trace elements olivine hardly takes with
// it, and the Kd of the row is that of its own olivine and melt; and its
// olivine saturation, found again on the temperature-only route from the
// corrected melt alone, has the host's Fo.
TEST_F(RoundTrip, CorrectedMeltBalancesItsOlivineAndIsInEquilibriumWithTheHost) {
  const std::vector<PATH> paths = Forward();
  constexpr double kInclusionH2O_wt = 2.5;
  const TABLE back = Back(paths, false, "PEC", kInclusionH2O_wt);
  std::string compos = "Sample";
  for (const char* o : kOxides) compos += std::string("\t") + o;
  compos += "\n";
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const PATH& p = paths[k];
    SCOPED_TRACE(p.name);
    // What olivine does not take keeps its proportions, and is diluted by the
    // olivine added; the melt's mass also changes by the oxygen its iron
    // exchanges with the buffer, a few parts in 10^4.
    const auto analysed = [&](const char* o) {
      return std::string(o) == "H2O" ? kInclusionH2O_wt : p.derivative.at(o);
    };
    const double al_ratio = back.Num(k, "Lq.Al2O3(wt%)") / analysed("Al2O3");
    for (const char* o : kNotInOlivine)
      EXPECT_NEAR(back.Num(k, std::string("Lq.") + o + "(wt%)"), analysed(o) * al_ratio, 2e-4) << o;
    double sum = kInclusionH2O_wt;
    for (const char* o : kOxides)
      if (std::string(o) != "H2O") sum += p.derivative.at(o);
    const double dilution = 100.0 / (100.0 + back.Num(k, "Ol.add(wt%)"));
    EXPECT_NEAR(al_ratio * sum / 100.0, dilution, 5e-4 * dilution);
    EXPECT_NEAR(back.Num(k, "Lq.La"), dilution, 2e-3) << "La, relative to the inclusion as analysed";
    const double ol_fe_mg = (100.0 - back.Num(k, "Fo")) / back.Num(k, "Fo");
    const double melt_fe_mg = (back.Num(k, "Lq.FeO(wt%)") / kMolarFeO) / (back.Num(k, "Lq.MgO(wt%)") / kMolarMgO);
    EXPECT_NEAR(back.Num(k, "Kd(Fe-Mg)"), ol_fe_mg / melt_fe_mg, 2e-4);
    EXPECT_NEAR(back.Num(k, "Fo"), p.host_fo, 0.01);
    compos += p.name;
    for (const char* o : kOxides) compos += "\t" + back.Text(k, std::string("Lq.") + o + "(wt%)");
    compos += "\n";
  }
  const fs::path dir = wd.dir / "therm";
  const RUN_RESULT r = Run(std::string("ROUTE\tTHERM\n") + kOlivineOnly, compos, dir);
  ASSERT_EQ(r.status, 0) << r.out;
  const TABLE t = READ_TABLE(dir / "OUTPUT/00000001.Z7.TXT");
  ASSERT_EQ(t.rows.size(), paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    EXPECT_NEAR(FO_OF(t, k), paths[k].host_fo, 0.02) << paths[k].name;  // the melt read back to 4 decimals
    EXPECT_NEAR(t.Num(k, "T(C)"), back.Num(k, "T(C)"), 0.1) << paths[k].name << ": entrapment temperature";
  }
}

}  // namespace

namespace {

// Rows that cannot be corrected are named by sample and line with the reason,
// get no row, and the run ends with status 1; the rows between them are
// corrected. An inclusion more primitive than its host has olivine removed,
// and says so.
TEST(OlivineRoutesInput, BadRowsAreSkippedByNameAndLineAndTheOthersCorrected) {
  TempWorkDir wd;
  const std::string morb = "\t50.5\t1.5\t15.2\t9.5\t0.17\t7.8\t11.6\t2.6\t0.15\t0.13";
  struct ROW {
    const char* name;
    std::string cells;    // oxides, Fo(host), FeOt(initial)
    const char* console;  // what the console says of it
  };
  const ROW rows[] = {
      {"good-1", morb + "\t87\t", "[good-1] T ="},
      {"no-host", morb + "\t\t", "sample \"no-host\" (line 3 of __COMPOS): no Fo(host)"},
      {"host-55", morb + "\t55\t", "sample \"host-55\" (line 4 of __COMPOS): Fo(host) 55 is outside 60 to 95 mol% Fo"},
      {"host-text", morb + "\teighty\t",
       "sample \"host-text\" (line 5 of __COMPOS): column \"Fo(host)\": cannot read \"eighty\" as a number"},
      {"plag-melt", "\t49.0\t0.5\t26.0\t2.5\t0.05\t1.5\t14.5\t3.2\t0.1\t0.05\t80\t",
       "sample \"plag-melt\" (line 6 of __COMPOS): no olivine on its liquidus, and none within 20 wt% of added "
       "olivine"},
      {"far-host", "\t55.0\t1.5\t15.5\t9.5\t0.17\t2.5\t7.0\t3.6\t1.2\t0.3\t95\t",
       "sample \"far-host\" (line 7 of __COMPOS): the correction would be over 50 wt% of the melt as analysed"},
      {"feot-40", morb + "\t87\t40",
       "sample \"feot-40\" (line 8 of __COMPOS): FeOt(initial) 40 is outside 0 to 30 wt%"},
      {"primitive", "\t49.0\t0.9\t15.5\t8.5\t0.15\t10.5\t12.5\t2.0\t0.05\t0.08\t85\t",
       "sample \"primitive\": its melt is more primitive than its host"},
  };
  std::string compos = "Sample\tSiO2\tTiO2\tAl2O3\tFeOt\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tFo(host)\tFeOt(initial)\n";
  for (const ROW& r : rows) compos += r.name + r.cells + "\n";
  WRITE_FILE("__INPUT", "ROUTE\tPEC\nP,kbar\t1\n");
  WRITE_FILE("__COMPOS", compos);
  const RUN_RESULT run = RUN_TORVELIX(fs::current_path(), {});
  EXPECT_EQ(run.status, 1);
  for (const ROW& r : rows) EXPECT_NE(run.out.find(r.console), std::string::npos) << r.name << "\n" << run.out;
  const TABLE t = READ_TABLE("OUTPUT/00000001.Z7.TXT");
  ASSERT_EQ(t.rows.size(), 2u) << run.out;
  EXPECT_EQ(t.Text(0, "Sample"), "good-1");
  EXPECT_EQ(t.Text(1, "Sample"), "primitive");
  EXPECT_GT(t.Num(0, "Ol.add(wt%)"), 0.0);
  EXPECT_LT(t.Num(1, "Ol.add(wt%)"), 0.0);
  for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(t.Num(k, "Fo"), t.Num(k, "Fo(host)"), 0.01);
  // one table, no per-sample files
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator("OUTPUT")) files += e.path().filename().string().find("_") == 8;
  EXPECT_EQ(files, 0u);
}

}  // namespace

namespace {

// Olivine removed from a hydrous melt whose olivine takes most of its nickel:
// the steps shrink where the melt cannot give a whole one, and the melt keeps
// less NiO than it had, never a negative amount.
TEST(OlivineRoutesInput, OlivineRemovedFromANickelRichHydrousMelt) {
  TempWorkDir wd;
  WRITE_FILE("__INPUT", "ROUTE\tPEC\nP,kbar\t1\nPL\tF\n");
  WRITE_FILE("__COMPOS", "Sample\tSiO2\tTiO2\tAl2O3\tFeOt\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tNiO\tH2O\tFo(host)\n"
                         "ni\t50.5\t1.5\t15.2\t9.5\t0.17\t9.90\t11.6\t2.6\t0.15\t0.13\t0.02\t1.0\t84.0\n");
  const RUN_RESULT run = RUN_TORVELIX(fs::current_path(), {});
  ASSERT_EQ(run.status, 0) << run.out;
  const TABLE t = READ_TABLE("OUTPUT/00000001.Z7.TXT");
  ASSERT_EQ(t.rows.size(), 1u);
  EXPECT_LT(t.Num(0, "Ol.add(wt%)"), -1.0);
  EXPECT_NEAR(t.Num(0, "Fo"), 84.0, 0.01);
  EXPECT_GE(t.Num(0, "Lq.NiO(wt%)"), 0.0);
  EXPECT_LT(t.Num(0, "Lq.NiO(wt%)"), 0.02 * 100.0 / 102.27);  // the analysis sums to 102.27
}

}  // namespace

namespace {

struct OlivineKeys : testing::Test {
  TempWorkDir wd;
  /// A MORB inclusion in Fo87 olivine and a plagioclase-saturated melt; the route and keys given.
  TABLE Run(const std::string& config, RUN_RESULT& run) {
    WRITE_FILE("__INPUT", config + "P,kbar\t1\n");
    WRITE_FILE("__COMPOS", "Sample\tSiO2\tTiO2\tAl2O3\tFeOt\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tFo(host)\n"
                           "MI\t50.5\t1.5\t15.2\t9.5\t0.17\t7.8\t11.6\t2.6\t0.15\t0.13\t87\n"
                           "plag\t49.0\t0.5\t21.0\t5.5\t0.1\t6.0\t14.5\t3.2\t0.1\t0.05\t85\n");
    run = RUN_TORVELIX(fs::current_path(), {});
    return READ_TABLE("OUTPUT/00000001.Z7.TXT");
  }
};

// The trapped FeOt of rows without their own: PEC_FEOT for every inclusion,
// or the suite's trend a + b MgO of the corrected melt.
TEST_F(OlivineKeys, TrappedFeotFromTheRunOrTheSuitesTrend) {
  RUN_RESULT run;
  const TABLE fixed = Run("ROUTE\tPEC\nPL\tF\nPEC_FEOT\t11.0\n", run);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NEAR(fixed.Num(0, "FeOt(wt%)"), 11.0, 0.001);
  const TABLE trend = Run("ROUTE\tPEC\nPL\tF\nPEC_FEOT_A\t6.0\nPEC_FEOT_B\t0.5\n", run);
  ASSERT_EQ(run.status, 0) << run.out;
  for (std::size_t k = 0; k < trend.rows.size(); ++k) {
    EXPECT_NEAR(trend.Num(k, "FeOt(wt%)"), 6.0 + 0.5 * trend.Num(k, "Lq.MgO(wt%)"), 0.001) << trend.Text(k, "Sample");
    EXPECT_NEAR(trend.Num(k, "Fo"), trend.Num(k, "Fo(host)"), 0.01);
  }
}

// A primary melt from a melt that is not olivine-saturated is computed, with
// the note that it is no primary melt; the target is FO_TARGET.
TEST_F(OlivineKeys, PrimaryNotesAMeltThatIsNotOlivineSaturated) {
  RUN_RESULT run;
  const TABLE t = Run("ROUTE\tPRIMARY\nFO_TARGET\t89\n", run);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(t.rows.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(t.Num(k, "Fo"), 89.0, 0.01);
  EXPECT_NE(run.out.find("sample \"plag\": the melt as analysed has no olivine on its liquidus (Plagioclase"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("it is not olivine-saturated, and the result is no primary melt"), std::string::npos);
}

}  // namespace
