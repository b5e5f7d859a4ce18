// Melt-mineral exchange: composition setting at constant amount and the
// extraction or dissolution of crystals, with the melt never negative.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/TORVELIX_Reset.h"
#include "modules/_lib_chemistry.h"
#include "tests/test_support.h"

namespace {

/// An olivine of forsterite MgSi0.5 and fayalite FeSi0.5 (single-cation
/// formulas), and a melt given in single-cation moles.
struct Exchange : testing::Test {
  TempWorkDir wd;
  const CHEM_INDEX_T& ix = CHEM.ix;
  void SetUp() override {
    TORVELIX_RESET();
    MINAL_T& fo = Ol().minals(ix.ol_Fo);
    MINAL_T& fa = Ol().minals(ix.ol_Fa);
    fo.stoich_norm(ix.MgO) = 0.5;
    fo.stoich_norm(ix.SiO2) = 0.5;
    fa.stoich_norm(ix.FeO) = 0.5;
    fa.stoich_norm(ix.SiO2) = 0.5;
  }
  void TearDown() override { CHEM_RESET(); }
  PHASE_T& Ol() { return CHEM.phases(ix.Ol); }
  void SetMeltMl(std::initializer_list<std::pair<int, double>> parts) {
    PHASE_T& melt = CHEM.melt();
    for (double& e : melt.ml) e = 0.0;
    for (const auto& [i, v] : parts) melt.ml(i) = v;
    melt.x = ARR_TO_1(melt.ml);
    melt.wt = CHEM_ML1_TO_WT(melt.ml);
  }
  /// Melt plus mineral moles of every oxide.
  RVec Total() {
    RVec t = CHEM.melt().ml;
    for (int j = 1; j <= t.size(); ++j) t(j) += Ol().ml(j);
    return t;
  }
  void ExpectSame(const RVec& a, const RVec& b, double tol) {
    ASSERT_EQ(a.size(), b.size());
    for (int j = 1; j <= a.size(); ++j) EXPECT_NEAR(a(j), b(j), tol) << CHEM.oxides(j).name;
  }
  RVec Fractions(double fo, double fa) {
    RVec x;
    for (int k = 1; k <= Ol().minals.size(); ++k) x.push_back(k == ix.ol_Fo ? fo : (k == ix.ol_Fa ? fa : 0.0));
    return x;
  }
};

TEST_F(Exchange, ExtractionReducedUntilTheMeltStaysPositive) {
  SetMeltMl({{ix.SiO2, 1.0}, {ix.MgO, 0.01}, {ix.CaO, 0.2}});
  Ol().minals(ix.ol_Fo).x = 1.0;
  const RVec before = Total();
  double dx = 0.1;
  int status = 0;
  CHEM_PHASEEXTRACT(CHEM.melt(), Ol(), dx, &status);
  EXPECT_EQ(status, 0);
  double expected = 0.1;
  for (int k = 0; k < 32; ++k) expected *= 0.95;  // the first value with 0.5 dx <= 0.01
  EXPECT_DOUBLE_EQ(dx, expected);
  EXPECT_NEAR(dx, 0.019371, 5e-7);
  EXPECT_NEAR(CHEM.melt().ml(ix.MgO), 0.000314, 5e-7);
  EXPECT_GE(CHEM.melt().ml(ix.MgO), 0.0);
  EXPECT_DOUBLE_EQ(Ol().amount, dx);
  ExpectSame(Total(), before, 1e-15);
  EXPECT_NEAR(ARR_SUM(CHEM.melt().x), 1.0, 1e-15);
  EXPECT_NEAR(ARR_SUM(Ol().wt), 100.0, 1e-12);
}

TEST_F(Exchange, DissolvingMoreThanThereIsReturnsExactlyTheMineral) {
  SetMeltMl({{ix.SiO2, 1.0}, {ix.MgO, 0.3}, {ix.FeO, 0.2}});
  Ol().amount = 0.3;
  Ol().minals(ix.ol_Fo).x = 0.8;
  Ol().minals(ix.ol_Fa).x = 0.2;
  CHEM_PHASEFROMMINALS(Ol());
  const RVec mineral = Ol().ml;
  const RVec melt_before = CHEM.melt().ml;
  double dx = -0.5;
  int status = 0;
  CHEM_PHASEEXTRACT(CHEM.melt(), Ol(), dx, &status);
  EXPECT_EQ(status, 0);
  EXPECT_DOUBLE_EQ(dx, -0.3);
  EXPECT_DOUBLE_EQ(Ol().amount, 0.0);
  for (double e : Ol().ml) EXPECT_DOUBLE_EQ(e, 0.0);
  for (int j = 1; j <= mineral.size(); ++j)
    EXPECT_NEAR(CHEM.melt().ml(j), melt_before(j) + mineral(j), 1e-15) << CHEM.oxides(j).name;
  EXPECT_NEAR(mineral(ix.MgO), 0.3 * 0.8 * 0.5, 1e-15);
}

// Dissolving all but a rounding residue of a mineral leaves none of it, and
// no composition either: the fractions of such a residue would be noise of
// either sign, and a mineral joining again later starts from them (it took
// negative Al2O3 into an augite on a line of descent and ended the run).
TEST_F(Exchange, DissolvingAllButARoundingResidueLeavesNoCompositionBehind) {
  SetMeltMl({{ix.SiO2, 1.0}, {ix.MgO, 0.3}, {ix.FeO, 0.2}});
  Ol().amount = 1e-4;
  Ol().minals(ix.ol_Fo).x = 0.8;
  Ol().minals(ix.ol_Fa).x = 0.2;
  CHEM_PHASEFROMMINALS(Ol());
  double dx = -(1e-4 - 1e-20);
  int status = 0;
  CHEM_PHASEEXTRACT(CHEM.melt(), Ol(), dx, &status);
  EXPECT_EQ(Ol().amount, 0.0);
  for (int j = 1; j <= Ol().x.size(); ++j) {
    EXPECT_EQ(Ol().ml(j), 0.0) << CHEM.oxides(j).name;
    EXPECT_EQ(Ol().x(j), 0.0) << CHEM.oxides(j).name;
  }
  Ol().minals(ix.ol_Fo).x = 0.9;
  Ol().minals(ix.ol_Fa).x = 0.1;
  dx = 1e-3;
  CHEM_PHASEEXTRACT(CHEM.melt(), Ol(), dx, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(Ol().ml(ix.MgO), 1e-3 * 0.9 * 0.5, 1e-15);
  EXPECT_NEAR(Ol().ml(ix.FeO), 1e-3 * 0.1 * 0.5, 1e-15);
  for (int j = 1; j <= Ol().ml.size(); ++j) EXPECT_GE(Ol().ml(j), 0.0) << CHEM.oxides(j).name;
}

TEST_F(Exchange, VanishingTransferChangesNothing) {
  SetMeltMl({{ix.SiO2, 1.0}, {ix.MgO, 0.5}});
  Ol().minals(ix.ol_Fo).x = 1.0;
  const RVec melt_ml = CHEM.melt().ml, ol_x = Ol().x;
  double dx = 1e-17;
  CHEM_PHASEEXTRACT(CHEM.melt(), Ol(), dx);
  EXPECT_EQ(dx, 1e-17);
  ExpectSame(CHEM.melt().ml, melt_ml, 0.0);
  ExpectSame(Ol().x, ol_x, 0.0);  // not even the mineral's composition vectors
  EXPECT_EQ(Ol().amount, 0.0);
}

TEST_F(Exchange, DissolutionIntoANegativeMeltIsAnError) {
  SetMeltMl({{ix.SiO2, 1.0}, {ix.MgO, 0.5}, {ix.CaO, -0.01}});  // CaO is not in olivine
  Ol().amount = 0.2;
  Ol().minals(ix.ol_Fo).x = 1.0;
  CHEM_PHASEFROMMINALS(Ol());
  const RVec melt_ml = CHEM.melt().ml;
  double dx = -0.1;
  int status = 0;
  testing::internal::CaptureStdout();
  CHEM_PHASEEXTRACT(CHEM.melt(), Ol(), dx, &status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] [CHEM_PhaseExtract] melt composition error\n");
  EXPECT_EQ(status, -1);
  EXPECT_DOUBLE_EQ(dx, -0.095);  // a single reduction
  EXPECT_DOUBLE_EQ(Ol().amount, 0.2);
  ExpectSame(CHEM.melt().ml, melt_ml, 0.0);
}

TEST_F(Exchange, SetComposRefusesWhatTheMeltCannotSupply) {
  SetMeltMl({{ix.SiO2, 1.0}, {ix.MgO, 0.05}, {ix.FeO, 0.3}});
  Ol().minals(ix.ol_Fo).x = 0.2;
  Ol().minals(ix.ol_Fa).x = 0.8;
  Ol().amount = 0.5;
  CHEM_PHASEFROMMINALS(Ol());  // MgO 0.05 and FeO 0.2 in the mineral
  const RVec melt_ml = CHEM.melt().ml, ol_ml = Ol().ml;
  // Fo 0.9 needs 0.225 MgO; melt and mineral hold 0.10.
  EXPECT_FALSE(CHEM_PHASESETCOMPOS(Ol(), Fractions(0.9, 0.1)));
  ExpectSame(CHEM.melt().ml, melt_ml, 0.0);
  ExpectSame(Ol().ml, ol_ml, 0.0);
  EXPECT_DOUBLE_EQ(Ol().minals(ix.ol_Fo).x, 0.2);

  const RVec before = Total();
  ASSERT_TRUE(CHEM_PHASESETCOMPOS(Ol(), Fractions(0.35, 0.65)));
  ExpectSame(Total(), before, 1e-15);  // melt + mineral conserved
  EXPECT_NEAR(ARR_SUM(Ol().ml), 0.5, 1e-15);
  EXPECT_NEAR(Ol().ml(ix.MgO), 0.5 * 0.35 * 0.5, 1e-15);
  EXPECT_DOUBLE_EQ(Ol().minals(ix.ol_Fo).x, 0.35);
  EXPECT_NEAR(ARR_SUM(CHEM.melt().x), 1.0, 1e-15);
  EXPECT_NEAR(ARR_SUM(CHEM.melt().wt), 100.0, 1e-12);
}

TEST_F(Exchange, SetComposOfAnAbsentMineral) {
  SetMeltMl({{ix.SiO2, 1.0}, {ix.MgO, 0.1}});
  const RVec melt_ml = CHEM.melt().ml;
  ASSERT_TRUE(CHEM_PHASESETCOMPOS(Ol(), Fractions(0.5, 0.5)));
  EXPECT_DOUBLE_EQ(Ol().minals(ix.ol_Fa).x, 0.5);
  EXPECT_DOUBLE_EQ(ARR_SUM(Ol().ml), 0.0);
  ExpectSame(CHEM.melt().ml, melt_ml, 0.0);
  EXPECT_FALSE(CHEM_PHASESETCOMPOS(Ol(), RVec{}));  // not a vector of this mineral's end-members
}

}  // namespace
