// Conversions between oxide wt%, single-cation moles and end-member fractions.
#include <gtest/gtest.h>

#include "modules/_lib_chemistry.h"
#include "tests/test_support.h"

// Feeds small hand-made compositions to the conversion functions and compares the results with
// fractions worked out here from molar masses per cation. The functions write into the global CHEM
// records, so SetUp calls CHEM_FRESH to keep one test's values from reaching the next. Tests that
// need olivine end-members call OlivineFormulas before converting, because the conversions read
// the formulas and characteristic oxides it fills in.
class Convert : public testing::Test {
 protected:
  TempWorkDir wd;
  void SetUp() override { CHEM_FRESH(); }
  /// Gives olivine the formula of forsterite (MgO2/3 SiO2 1/3 per cation) and fayalite.
  static void OlivineFormulas(PHASE_T& ol) {
    const CHEM_INDEX_T& ix = CHEM.ix;
    MINAL_T& fo = ol.minals(ix.ol_Fo);
    MINAL_T& fa = ol.minals(ix.ol_Fa);
    fo.stoich_norm(ix.MgO) = 2.0 / 3;
    fo.stoich_norm(ix.SiO2) = 1.0 / 3;
    fa.stoich_norm(ix.FeO) = 2.0 / 3;
    fa.stoich_norm(ix.SiO2) = 1.0 / 3;
    // The characteristic oxide has to be one that the other end-member lacks: SiO2 is in both
    // formulas and could not tell them apart.
    fo.own_oxide = ix.MgO;
    fa.own_oxide = ix.FeO;
  }
};

TEST_F(Convert, MolesToWeightPercent) {
  RVec ml;
  ARR_ALLOCATE_F_1(ml, 15);
  ml(1) = 1;
  EXPECT_DOUBLE_EQ(CHEM_ML1_TO_WT(ml)(1), 100.0);
  ml(3) = 1;  // one mole of AlO1.5
  // ml counts single cations, so the molar mass of Al2O3 is halved. One mole each of the two
  // oxides gives 50.98 / (50.98 + 60.08), about 45.9 wt%.
  const double al = 101.961277 / 2;
  EXPECT_NEAR(CHEM_ML1_TO_WT(ml)(3), 100 * al / (al + 60.0843), 1e-12);
  // An empty composition has no sum to normalise by; it must come back as zeros, not as NaN from
  // 0/0.
  ARR_ALLOCATE_F_1(ml, 15);
  for (double w : CHEM_ML1_TO_WT(ml)) EXPECT_EQ(w, 0.0);
}

TEST_F(Convert, FromWeightPercentDropsNegativesAndSumsToOne) {
  PHASE_T& melt = CHEM.melt();
  const CHEM_INDEX_T& ix = CHEM.ix;
  melt.wt(ix.SiO2) = 50;
  melt.wt(ix.MgO) = 10;
  melt.wt(ix.FeO) = 10;
  melt.wt(ix.CaO) = -3;
  CHEM_PHASEFROMWT(melt);
  EXPECT_EQ(melt.wt(ix.CaO), 0.0);
  EXPECT_NEAR(ARR_SUM(melt.x), 1.0, 1e-15);
  EXPECT_NEAR(ARR_SUM(melt.ml), 1.0, 1e-15);
  // CaO is missing from the sum because its -3 is set to 0 first. The moles 0.832, 0.248 and 0.139
  // make MgO about 0.203.
  const double mol_si = 50 / 60.0843, mol_mg = 10 / 40.3044, mol_fe = 10 / 71.8444;
  EXPECT_NEAR(melt.x(ix.MgO), mol_mg / (mol_si + mol_mg + mol_fe), 1e-14);
  // Round trip back to wt% (normalised over the non-negative oxides).
  const RVec wt = CHEM_ML1_TO_WT(melt.ml);
  EXPECT_NEAR(wt(ix.SiO2), 50.0 / 70 * 100, 1e-12);
}

TEST_F(Convert, MagnetiteIronIsRecalculatedToStoichiometry) {
  PHASE_T& mt = CHEM.phases(CHEM.ix.Mt);
  const CHEM_INDEX_T& ix = CHEM.ix;
  // Moles per cation: TiO2 0.1, FeO 0.6, Fe2O3 0.3 (sum 1).
  mt.wt(ix.TiO2) = 0.1 * 79.8658;
  mt.wt(ix.FeO) = 0.6 * 71.8444;
  mt.wt(ix.Fe2O3) = 0.3 * 159.6882 / 2;
  CHEM_PHASEFROMWT(mt);
  // Total iron stays at 0.9 and is only split anew: Fe2O3 becomes 2/3 - 2 * 0.1 = 0.467 and FeO
  // takes the remaining 0.433, replacing the 0.3 and 0.6 given.
  EXPECT_NEAR(mt.x(ix.Fe2O3), 2.0 / 3 - 0.2, 1e-12);
  EXPECT_NEAR(mt.x(ix.FeO), 0.9 - (2.0 / 3 - 0.2), 1e-12);
  EXPECT_NEAR(mt.x(ix.TiO2), 0.1, 1e-12);
}

TEST_F(Convert, EndMemberFractionsFromCharacteristicOxides) {
  PHASE_T& ol = CHEM.phases(CHEM.ix.Ol);
  OlivineFormulas(ol);
  ol.wt(CHEM.ix.SiO2) = 40;
  ol.wt(CHEM.ix.MgO) = 48;
  ol.wt(CHEM.ix.FeO) = 12;
  CHEM_PHASEFROMWT(ol);
  const double mg = 48 / 40.3044, fe = 12 / 71.8444;
  // Only the characteristic oxides count, not SiO2: 1.191 mol MgO against 0.167 mol FeO gives
  // about 0.877 for this end-member.
  EXPECT_NEAR(ol.minals(CHEM.ix.ol_Fo).x, mg / (mg + fe), 1e-14);
  EXPECT_NEAR(ol.minals(CHEM.ix.ol_Fa).x, fe / (mg + fe), 1e-14);
  EXPECT_EQ(ol.minals(CHEM.ix.ol_Mn).x, 0.0) << "no characteristic oxide";
}

TEST_F(Convert, FromMinalsAccumulatesWhenAbsentAndRebuildsWhenPresent) {
  PHASE_T& ol = CHEM.phases(CHEM.ix.Ol);
  const CHEM_INDEX_T& ix = CHEM.ix;
  OlivineFormulas(ol);
  ol.minals(ix.ol_Fo).x = 1.0;
  CHEM_PHASEFROMMINALS(ol);  // amount 0 right after zeroing
  EXPECT_NEAR(ol.x(ix.MgO), 2.0 / 3, 1e-15);
  ol.minals(ix.ol_Fo).x = 0.0;
  ol.minals(ix.ol_Fa).x = 1.0;
  CHEM_PHASEFROMMINALS(ol);  // average of the old and the new vector
  // MgO is the mean of 2/3 and 0, FeO that of 0 and 2/3; a rebuild would have given 0 and 2/3.
  EXPECT_NEAR(ol.x(ix.MgO), 1.0 / 3, 1e-15);
  EXPECT_NEAR(ol.x(ix.FeO), 1.0 / 3, 1e-15);
  EXPECT_EQ(ol.ml(ix.MgO), 0.0) << "ml untouched for an absent phase";

  // A non-zero amount selects the rebuild: the fractions 0.2 and 0.2 are rescaled in place to 0.5
  // each, and ml is scaled to sum to the amount.
  ol.amount = 2;
  ol.minals(ix.ol_Fo).x = 0.2;
  ol.minals(ix.ol_Fa).x = 0.2;
  CHEM_PHASEFROMMINALS(ol);
  EXPECT_DOUBLE_EQ(ol.minals(ix.ol_Fo).x, 0.5);
  EXPECT_DOUBLE_EQ(ol.minals(ix.ol_Fa).x, 0.5);
  EXPECT_NEAR(ARR_SUM(ol.ml), 2.0, 1e-15);
  EXPECT_NEAR(ol.x(ix.SiO2), 1.0 / 3, 1e-15);
  EXPECT_NEAR(ARR_SUM(ol.wt), 100.0, 1e-12);
}
