// The CIPW norm: rocks mixed from the norm's own minerals in proportions the
// norm's rules allow must give those minerals back, for silica-oversaturated,
// peraluminous, peralkaline and silica-undersaturated melts; the norm weighs
// what the melt weighs; natural melts fall on either side of the residua
// system's threshold as they must.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/TORVELIX_Residua.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_norm.h"
#include "tests/test_support.h"

namespace {

/// A normative mineral as oxide formula units; "FM" stands for (Mg,Fe)O with
/// the rock's Mg / (Mg + Fe2+).
const std::map<std::string, std::map<std::string, double>> kFormulas = {
    {"Q", {{"SiO2", 1}}},
    {"C", {{"Al2O3", 1}}},
    {"Or", {{"K2O", 1}, {"Al2O3", 1}, {"SiO2", 6}}},
    {"Ab", {{"Na2O", 1}, {"Al2O3", 1}, {"SiO2", 6}}},
    {"An", {{"CaO", 1}, {"Al2O3", 1}, {"SiO2", 2}}},
    {"Lc", {{"K2O", 1}, {"Al2O3", 1}, {"SiO2", 4}}},
    {"Ne", {{"Na2O", 1}, {"Al2O3", 1}, {"SiO2", 2}}},
    {"Kp", {{"K2O", 1}, {"Al2O3", 1}, {"SiO2", 2}}},
    {"Ac", {{"Na2O", 1}, {"Fe2O3", 1}, {"SiO2", 4}}},
    {"Ns", {{"Na2O", 1}, {"SiO2", 1}}},
    {"Di", {{"CaO", 1}, {"FM", 1}, {"SiO2", 2}}},
    {"Hy", {{"FM", 1}, {"SiO2", 1}}},
    {"Ol", {{"FM", 2}, {"SiO2", 1}}},
    {"Cs", {{"CaO", 2}, {"SiO2", 1}}},
    {"Mt", {{"FeO", 1}, {"Fe2O3", 1}}},
    {"Il", {{"FeO", 1}, {"TiO2", 1}}},
    {"Ap", {{"CaO", 10.0 / 3.0}, {"P2O5", 1}}},
};

double MASS(const std::string& oxide) { return CHEM.oxides(CHEM_OXIDEINDEX(oxide)).mass; }

/// A rock mixed from normative minerals (formula moles) with one Mg / (Mg + Fe2+).
struct MIX {
  const char* rock;
  double x_mg;
  std::map<std::string, double> moles;

  /// The oxides of the mixture, wt% (not normalised), and each mineral's share of its mass, wt%.
  RVec oxides_wt() const {
    RVec wt;
    ARR_ALLOCATE_F_1(wt, CHEM.noxides());
    for (const auto& [mineral, n] : moles)
      for (const auto& [oxide, count] : kFormulas.at(mineral)) {
        if (oxide == "FM") {
          wt(CHEM_OXIDEINDEX("MgO")) += n * count * x_mg * MASS("MgO");
          wt(CHEM_OXIDEINDEX("FeO")) += n * count * (1.0 - x_mg) * MASS("FeO");
        } else {
          wt(CHEM_OXIDEINDEX(oxide)) += n * count * MASS(oxide);
        }
      }
    return wt;
  }
  double mineral_mass(const std::string& mineral) const {
    double m = 0.0;
    for (const auto& [oxide, count] : kFormulas.at(mineral))
      m += count * (oxide == "FM" ? x_mg * MASS("MgO") + (1.0 - x_mg) * MASS("FeO") : MASS(oxide));
    return moles.count(mineral) ? moles.at(mineral) * m : 0.0;
  }
};

std::map<std::string, double> AS_MAP(const CIPW_NORM_T& n) {
  return {{"Q", n.Q},   {"C", n.C},   {"Or", n.Or}, {"Ab", n.Ab}, {"An", n.An}, {"Lc", n.Lc}, {"Ne", n.Ne},
          {"Kp", n.Kp}, {"Ac", n.Ac}, {"Ns", n.Ns}, {"Ks", n.Ks}, {"Di", n.Di}, {"Wo", n.Wo}, {"Hy", n.Hy},
          {"Ol", n.Ol}, {"Cs", n.Cs}, {"Mt", n.Mt}, {"Hm", n.Hm}, {"Il", n.Il}, {"Ru", n.Ru}, {"Ap", n.Ap}};
}

struct Norm : testing::Test {
  TempWorkDir wd;
  void SetUp() override { CHEM_FRESH(); }
};

TEST_F(Norm, RocksMixedFromNormativeMineralsGiveThemBack) {
  const MIX mixes[] = {
      {"quartz tholeiite", 0.55,
       {{"Q", 0.05}, {"Or", 0.01}, {"Ab", 0.07}, {"An", 0.10}, {"Di", 0.08}, {"Hy", 0.12}, {"Mt", 0.012},
        {"Il", 0.015}, {"Ap", 0.001}}},
      {"peraluminous granite", 0.35,
       {{"Q", 0.50}, {"Or", 0.045}, {"Ab", 0.06}, {"An", 0.02}, {"C", 0.01}, {"Hy", 0.02}, {"Mt", 0.004},
        {"Il", 0.004}, {"Ap", 0.0005}}},
      {"peralkaline rhyolite", 0.2,
       {{"Q", 0.55}, {"Or", 0.08}, {"Ab", 0.06}, {"Ac", 0.01}, {"Ns", 0.004}, {"Di", 0.01}, {"Hy", 0.01},
        {"Il", 0.003}, {"Ap", 0.0002}}},
      {"basanite", 0.65,
       {{"Or", 0.02}, {"Ab", 0.03}, {"Ne", 0.04}, {"An", 0.07}, {"Di", 0.12}, {"Ol", 0.10}, {"Mt", 0.015},
        {"Il", 0.03}, {"Ap", 0.004}}},
      {"leucite basanite", 0.6,
       {{"Or", 0.01}, {"Lc", 0.03}, {"Ne", 0.05}, {"An", 0.06}, {"Di", 0.10}, {"Ol", 0.10}, {"Mt", 0.015},
        {"Il", 0.02}, {"Ap", 0.003}}},
      {"melilitite-like", 0.7,
       {{"Kp", 0.02}, {"Ne", 0.06}, {"An", 0.05}, {"Cs", 0.04}, {"Ol", 0.15}, {"Mt", 0.015}, {"Il", 0.02},
        {"Ap", 0.004}}},
  };
  for (const MIX& mix : mixes) {
    SCOPED_TRACE(mix.rock);
    const RVec wt = mix.oxides_wt();
    const double total = ARR_SUM(wt);
    const CIPW_NORM_T norm = CIPW_NORM(wt);
    for (const auto& [mineral, w] : AS_MAP(norm)) {
      const double expected = kFormulas.count(mineral) ? 100.0 * mix.mineral_mass(mineral) / total : 0.0;
      EXPECT_NEAR(w, expected, 1e-9) << mineral;
    }
    EXPECT_NEAR(norm.silica_lacking, 0.0, 1e-12);
  }
}

double SUM(const CIPW_NORM_T& n) {
  double s = 0.0;
  for (const auto& [mineral, w] : AS_MAP(n)) s += w;
  return s;
}

/// Oxide wt% of a melt given by name.
RVec MELT(const std::map<std::string, double>& oxides) {
  RVec wt;
  ARR_ALLOCATE_F_1(wt, CHEM.noxides());
  for (const auto& [oxide, w] : oxides) wt(CHEM_OXIDEINDEX(oxide)) = w;
  return wt;
}

/// USGS RGM-1 obsidian and a mean MORB (Gale et al. 2013), oxide wt% with
/// Fe2O3/FeO near QFM.
const std::map<std::string, double> kRhyoliteRGM1 = {
    {"SiO2", 73.4}, {"TiO2", 0.27}, {"Al2O3", 13.7}, {"Fe2O3", 0.3}, {"FeO", 1.4}, {"MnO", 0.04},
    {"MgO", 0.28},  {"CaO", 1.15},  {"Na2O", 4.07},  {"K2O", 4.3},    {"P2O5", 0.05}};
const std::map<std::string, double> kMeanMorb = {
    {"SiO2", 50.47}, {"TiO2", 1.68}, {"Al2O3", 14.7}, {"Fe2O3", 1.2}, {"FeO", 9.35},  {"MnO", 0.18},
    {"MgO", 7.58},   {"CaO", 11.39}, {"Na2O", 2.79},  {"K2O", 0.16},  {"P2O5", 0.18}, {"NiO", 0.02}};

TEST_F(Norm, NaturalMeltsFallOnTheirSideOfTheResiduaSystem) {
  struct Case {
    const char* melt;
    std::map<std::string, double> oxides;
    double residua_min, residua_max;  // Q + Or + Ab + Ne + Lc + Kp, wt%
  };
  // USGS RGM-1 obsidian and a mean MORB (Gale et al. 2013), Fe2O3/FeO near QFM;
  // an obsidian's feldspars and quartz are nearly all of it, a basalt's far from half.
  const Case cases[] = {
      {"rhyolite RGM-1",
       kRhyoliteRGM1,
       88.0, 97.0},
      {"MORB",
       kMeanMorb,
       15.0, 35.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.melt);
    const RVec wt = MELT(c.oxides);
    const CIPW_NORM_T norm = CIPW_NORM(wt);
    EXPECT_NEAR(SUM(norm), 100.0, 1e-9);  // the norm weighs what the melt weighs
    EXPECT_GE(CIPW_RESIDUA(norm), c.residua_min);
    EXPECT_LE(CIPW_RESIDUA(norm), c.residua_max);
  }
}

// A path ends where its melt would crystallize quartz or alkali feldspar:
// once quartz and feldspars are four fifths of its norm, or once its norm
// holds 40 wt% quartz. A melt poor in alkalis (a trondhjemite) gets to quartz
// saturation with Q + Or + Ab below four fifths: without the quartz share its
// path ran on to 547 degC and 83 wt% SiO2.
TEST_F(Norm, APathEndsAtQuartzOrAlkaliFeldsparSaturation) {
  struct Case {
    const char* melt;
    std::map<std::string, double> oxides;
    double start_sio2_wt;  // of the melt its path started from
    bool reached, silica_poor;
  };
  // A basanite's melt after olivine and augite (SiO2 38.0 wt% normalised, Ne-normative).
  const std::map<std::string, double> basanite_melt = {{"SiO2", 37.88}, {"TiO2", 3.68}, {"Al2O3", 13.02},
                                                       {"FeO", 13.5},   {"MnO", 0.3},   {"MgO", 7.65},
                                                       {"CaO", 15.82},  {"Na2O", 4.49}, {"K2O", 1.96},
                                                       {"P2O5", 1.5}};
  const Case cases[] = {
      {"rhyolite RGM-1", kRhyoliteRGM1, 73.4, true, false},
      {"trondhjemite (Q + Or + Ab below 80 wt%)",
       {{"SiO2", 77.0}, {"TiO2", 0.2}, {"Al2O3", 12.5}, {"FeO", 1.2}, {"MgO", 0.4}, {"CaO", 3.2}, {"Na2O", 3.2},
        {"K2O", 0.4}},
       77.0, true, false},
      {"MORB", kMeanMorb, 50.5, false, false},
      {"basanite melt below 38 wt% SiO2, from 40", basanite_melt, 40.0, false, true},
      {"the same melt from a melilitite of 38.5 (less than 1 wt% below its start)", basanite_melt, 38.5, false,
       false},
      {"the same melt from a picrobasalt of 39.5", basanite_melt, 39.5, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.melt);
    PHASE_T& melt = CHEM.melt();
    melt.wt = MELT(c.oxides);
    CHEM_PHASEFROMWT(melt);
    const RESIDUA_T r = MELT_RESIDUA(c.start_sio2_wt);
    EXPECT_EQ(r.reached, c.reached) << "Q + Or + Ab + Ne " << r.norm_wt << " wt%, Q " << r.quartz_wt << " wt%";
    EXPECT_EQ(r.silica_poor, c.silica_poor) << "SiO2 " << r.sio2_wt << " wt%";
  }
  // The trondhjemite is the case the quartz share is for.
  const RVec tdj = MELT(cases[1].oxides);
  const CIPW_NORM_T norm = CIPW_NORM(tdj);
  EXPECT_LT(CIPW_RESIDUA(norm), kResiduaNormMin_wt);
  EXPECT_GE(norm.Q, kQuartzNormMin_wt);
}

TEST_F(Norm, AMeltWithoutOxidesHasAnEmptyNormAndNoneIsNegative) {
  RVec wt;
  ARR_ALLOCATE_F_1(wt, CHEM.noxides());
  EXPECT_EQ(SUM(CIPW_NORM(wt)), 0.0);
  // Pure silica is all quartz; a melt of alkalis and silica alone makes the
  // alkali metasilicates; one of FeO and TiO2 with TiO2 to spare makes rutile.
  EXPECT_NEAR(CIPW_NORM(MELT({{"SiO2", 100}})).Q, 100.0, 1e-12);
  const CIPW_NORM_T alkali = CIPW_NORM(MELT({{"SiO2", 60}, {"Na2O", 20}, {"K2O", 20}}));
  EXPECT_GT(alkali.Ns, 0.0);
  EXPECT_GT(alkali.Ks, 0.0);
  const CIPW_NORM_T ti = CIPW_NORM(MELT({{"FeO", 10}, {"TiO2", 20}, {"SiO2", 70}}));
  EXPECT_GT(ti.Ru, 0.0);
  for (const CIPW_NORM_T& n : {alkali, ti, CIPW_NORM(MELT({{"SiO2", -5}, {"MgO", 50}, {"CaO", 50}}))}) {
    EXPECT_NEAR(SUM(n) - n.silica_lacking, 100.0, 1e-9);
    for (const auto& [mineral, w] : AS_MAP(n)) EXPECT_GE(w, 0.0) << mineral;
  }
}

}  // namespace
