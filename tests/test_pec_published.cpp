// The melt-inclusion correction against a published one: the worked examples
// of Rasmussen et al. (2020)'s correction program (tests/data/literature/,
// README there), eight olivine-hosted inclusions with their host Fo, the
// inclusions' Fe3+/FeT fixed at 0.2, and the olivine the program added or
// removed. The publication's Kd(Fe-Mg) model, Toplis (2005), is restated
// here and checked on its own published values; the correction is restated
// here too, as olivine (Mg,Fe)2SiO4 added in small steps at a constant Kd.
// With the publication's final Kd the restatement gives its olivine back;
// with the program's Kd it gives the program's: what is left between the
// program and the publication is then its olivine model's Kd.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

using ROW = std::map<std::string, std::string>;

// Molar masses, g/mol, from the IUPAC 2007 standard atomic weights (Wieser &
// Berglund 2009, Pure Appl. Chem. 81, 2131-2156).
const std::map<std::string, double> kMolar = {
    {"SiO2", 60.0843},  {"TiO2", 79.8658}, {"Al2O3", 101.9613}, {"FeO", 71.8444},  {"Fe2O3", 159.6882},
    {"MnO", 70.9374},   {"MgO", 40.3044},  {"CaO", 56.0774},    {"Na2O", 61.9789}, {"K2O", 94.1960},
    {"P2O5", 141.9445}, {"Cr2O3", 151.9904}, {"H2O", 18.0153}};
/// Gas constant, J/(mol K).
constexpr double kR = 8.3144;
constexpr double kZeroCelsius_K = 273.15;

std::vector<ROW> LITERATURE(const char* name) {
  const fs::path path = fs::path(TORVELIX_SOURCE_DIR) / "tests/data/literature" / name;
  const std::vector<ROW> rows = READ_CSV_ROWS(path);
  if (rows.empty()) ADD_FAILURE() << "cannot read " << path;
  return rows;
}

double NUM(const ROW& r, const std::string& column) { return std::stod(r.at(column)); }

/// Kd(Fe-Mg) of olivine and melt after Toplis (2005), as restated in the
/// literature notes: ln Kd = -6766/(RT) - 7.34/R + ln(0.036 SiO2_A - 0.22)
/// + 3000 (1 - 2 X_Fo)/(RT) + 0.035 (P - 1)/(RT), with SiO2_A = SiO2 +
/// Psi (Na2O + K2O) + 0.8 H2O (SiO2, Na2O, K2O anhydrous mol%, H2O wt%), T in
/// K, P in bar. `wt` holds the anhydrous oxides with all iron as FeO, and H2O.
double TOPLIS_KD(const std::map<std::string, double>& wt, double T_K, double P_bar, double x_fo) {
  std::map<std::string, double> mol;
  double total = 0.0;
  for (const auto& [oxide, w] : wt) {
    if (oxide == "H2O") continue;
    mol[oxide] = w / kMolar.at(oxide);
    total += mol[oxide];
  }
  const double si = 100.0 * mol["SiO2"] / total, alk = 100.0 * (mol["Na2O"] + mol["K2O"]) / total;
  const double psi = si < 60.0 ? (0.46 * 100.0 / (100.0 - si) - 0.93) * alk + (-5.33 * 100.0 / (100.0 - si) + 9.69)
                               : (11.0 - 5.5 * 100.0 / (100.0 - si)) * std::exp(-0.13 * alk);
  const auto h2o = wt.find("H2O");
  const double si_a = si + psi * alk + 0.8 * (h2o == wt.end() ? 0.0 : h2o->second);
  const double rt = kR * T_K;
  return std::exp(-6766.0 / rt - 7.34 / kR + std::log(0.036 * si_a - 0.22) + 3000.0 * (1.0 - 2.0 * x_fo) / rt +
                  0.035 * (P_bar - 1.0) / rt);
}

/// "SiO2=51 TiO2=0.48 ...; Fe3+/FeT=0.2" of the Kd examples: the oxides, FeOt as FeO.
std::map<std::string, double> LIQUID(const std::string& text) {
  std::map<std::string, double> wt;
  const std::string oxides = text.substr(0, text.find(';'));
  std::size_t at = 0;
  while (at < oxides.size()) {
    const std::size_t eq = oxides.find('=', at), end = oxides.find(' ', eq);
    std::string name = oxides.substr(at, eq - at);
    if (name == "FeOt") name = "FeO";
    wt[name] = std::stod(oxides.substr(eq + 1, end - eq - 1));
    at = end == std::string::npos ? oxides.size() : end + 1;
  }
  return wt;
}

TEST(PublishedKd, ToplisAsRestatedGivesItsPublishedValues) {
  int checked = 0;
  for (const ROW& r : LITERATURE("olivine_melt_kd_examples.csv")) {
    if (r.at("model").rfind("Toplis", 0) != 0 || r.at("olivine_Fo_input").empty()) continue;
    std::map<std::string, double> liquid = LIQUID(r.at("liquid_wt_percent"));
    liquid["H2O"] = NUM(r, "H2O_wt");  // the anhydrous rows turn the water term off
    EXPECT_NEAR(TOPLIS_KD(liquid, NUM(r, "T_K"), NUM(r, "P_bar"), NUM(r, "olivine_Fo_input")), NUM(r, "Kd_FeMg"), 1e-5)
        << r.at("row_id");
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

/// One inclusion of the published examples.
struct INCLUSION {
  ROW row;
  std::map<std::string, double> analysed;  // g per the analysis as given; FeO and Fe2O3 at its Fe3+/FeT
  double host_fo = 0.0;                    // fraction
};

const char* const kInclusionOxides[] = {"SiO2", "TiO2", "Al2O3", "MnO", "MgO", "CaO", "Na2O", "K2O", "P2O5", "H2O"};

/// The examples without Fe loss (their Fe-loss rows give corrected FeO and
/// Fe2O3 that do not keep the Fe3+/FeT they state, and cannot be restated).
std::vector<INCLUSION> INCLUSIONS() {
  std::vector<INCLUSION> v;
  for (const ROW& r : LITERATURE("pec_mimic_examples.csv")) {
    if (!r.at("FeOt_initial_target").empty()) continue;
    INCLUSION inc{r, {}, NUM(r, "host_Fo_mol_percent") / 100.0};
    for (const char* o : kInclusionOxides) inc.analysed[o] = NUM(r, std::string("in_") + o);
    const double feot = NUM(r, "in_FeOt"), fe3 = NUM(r, "Fe3_FeT");
    inc.analysed["FeO"] = feot * (1.0 - fe3);
    inc.analysed["Fe2O3"] = feot * fe3 * kMolar.at("Fe2O3") / (2.0 * kMolar.at("FeO"));
    v.push_back(inc);
  }
  return v;
}

/// Fo (fraction) of the olivine in equilibrium with the melt at `kd` (Fe2+ of the melt).
double FO_AT(const std::map<std::string, double>& g, double kd) {
  const double fe_mg = (g.at("FeO") / kMolar.at("FeO")) / (g.at("MgO") / kMolar.at("MgO"));
  return 1.0 / (1.0 + kd * fe_mg);
}

/// Olivine (Mg,Fe)2SiO4 in equilibrium at `kd` added (or removed) in steps of
/// 0.001 g until its Fo is the host's, Fe2O3 left in the melt: wt% of the
/// inclusion as analysed.
double ADDED_AT_CONSTANT_KD(const INCLUSION& inc, double kd) {
  constexpr double kStep_g = 0.001;
  std::map<std::string, double> g = inc.analysed;
  double mass = 0.0;
  for (const auto& [o, w] : g) mass += w;
  const double sign = FO_AT(g, kd) < inc.host_fo ? 1.0 : -1.0;
  double added = 0.0;
  while ((FO_AT(g, kd) - inc.host_fo) * sign < 0.0) {
    const double x = FO_AT(g, kd);
    const double formula = 2.0 * (x * kMolar.at("MgO") + (1.0 - x) * kMolar.at("FeO")) + kMolar.at("SiO2");
    const double d = sign * kStep_g / formula;
    g["MgO"] += d * 2.0 * x * kMolar.at("MgO");
    g["FeO"] += d * 2.0 * (1.0 - x) * kMolar.at("FeO");
    g["SiO2"] += d * kMolar.at("SiO2");
    added += sign * kStep_g;
  }
  return 100.0 * added / mass;
}

/// Agreement of two corrections of one inclusion: the Kd changes along a
/// correction, which a constant Kd leaves out, by up to a tenth of it.
double PATH_TOL_WT(double added_wt) { return 0.05 + 0.1 * std::fabs(added_wt); }

TEST(PublishedPec, RestatedCorrectionAndKdGiveThePublishedOnes) {
  const std::vector<INCLUSION> incs = INCLUSIONS();
  ASSERT_EQ(incs.size(), 8u);
  for (const INCLUSION& inc : incs) {
    SCOPED_TRACE(inc.row.at("sample"));
    const double published = NUM(inc.row, "olivine_added_percent"), kd = NUM(inc.row, "Kd_final");
    EXPECT_NEAR(ADDED_AT_CONSTANT_KD(inc, kd), published, PATH_TOL_WT(published));
    // Toplis on the corrected melt at the trapped melt's temperature and the
    // host's Fo (pressure not given: 1 bar; 1 kbar would add 0.001)
    std::map<std::string, double> out;
    for (const char* o : kInclusionOxides) out[o] = NUM(inc.row, std::string("out_") + o);
    out["FeO"] = NUM(inc.row, "out_FeO") + NUM(inc.row, "out_Fe2O3") * 2.0 * kMolar.at("FeO") / kMolar.at("Fe2O3");
    EXPECT_NEAR(TOPLIS_KD(out, NUM(inc.row, "T_initial_C") + kZeroCelsius_K, 1.0, inc.host_fo), kd, 0.0015);
  }
}

// The program on the same inclusions (olivine alone, at 1 kbar, the iron
// split at Fe2+/FeT 0.8): its correction is the restated one at its own Kd,
// and its Kd is Toplis's on its corrected melt within 0.03. The figures of
// each inclusion are printed: the program against the publication, and the
// share of their difference that the Kd (the olivine model) makes.
TEST(PublishedPec, ProgramDiffersFromThePublicationByItsOlivineModel) {
  TempWorkDir wd;
  const std::vector<INCLUSION> incs = INCLUSIONS();
  std::string compos = "Sample\tSiO2\tTiO2\tAl2O3\tFeOt\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tH2O\tFo(host)\n";
  for (const INCLUSION& inc : incs) {
    compos += inc.row.at("sample");
    for (const char* o : {"SiO2", "TiO2", "Al2O3", "FeOt", "MnO", "MgO", "CaO", "Na2O", "K2O", "P2O5", "H2O"})
      compos += "\t" + inc.row.at(std::string("in_") + o);
    compos += "\t" + inc.row.at("host_Fo_mol_percent") + "\n";
  }
  WRITE_FILE("__INPUT",
             "ROUTE\tPEC\nP,kbar\t1\nFe_MODEL\t0\nFe_RATIO\t0.8\nPL\tF\nAG\tF\nPG\tF\nOP\tF\nIL\tF\nMT\tF\n");
  WRITE_FILE("__COMPOS", compos);
  const RUN_RESULT run = RUN_TORVELIX(fs::current_path(), {});
  ASSERT_EQ(run.status, 0) << run.out;
  const TABLE t = READ_TABLE("OUTPUT/00000001.Z7.TXT");
  ASSERT_EQ(t.rows.size(), incs.size());
  std::printf("inclusion   published  program | olivine-model share  path share\n");
  for (std::size_t k = 0; k < incs.size(); ++k) {
    const INCLUSION& inc = incs[k];
    SCOPED_TRACE(inc.row.at("sample"));
    ASSERT_EQ(t.Text(k, "Sample"), inc.row.at("sample"));
    const double program = t.Num(k, "Ol.add(wt%)"), published = NUM(inc.row, "olivine_added_percent");
    const double kd = t.Num(k, "Kd(Fe-Mg)");
    const double at_program_kd = ADDED_AT_CONSTANT_KD(inc, kd);
    const double at_published_kd = ADDED_AT_CONSTANT_KD(inc, NUM(inc.row, "Kd_final"));
    EXPECT_NEAR(program, at_program_kd, PATH_TOL_WT(program));
    std::map<std::string, double> melt;
    for (const char* o : kInclusionOxides) melt[o] = t.Num(k, std::string("Lq.") + o + "(wt%)");
    melt["FeO"] = t.Num(k, "FeOt(wt%)");
    EXPECT_NEAR(kd, TOPLIS_KD(melt, t.Num(k, "T(C)") + kZeroCelsius_K, 1000.0 * t.Num(k, "P(kb)"), inc.host_fo), 0.03);
    std::printf("%-10s %8.2f %8.2f | %8.2f (Kd %.4f for %.4f) %8.2f\n", inc.row.at("sample").c_str(), published,
                program, at_program_kd - at_published_kd, kd, NUM(inc.row, "Kd_final"),
                (program - at_program_kd) - (published - at_published_kd));
  }
}

}  // namespace
