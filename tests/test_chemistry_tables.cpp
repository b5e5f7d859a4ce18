// The chemistry tables, their lookups and the phase-record reset.
#include <gtest/gtest.h>

#include "modules/_lib_chemistry.h"
#include "tests/test_support.h"

// Pins the sizes and order of the global chemistry tables, the indices that name lookups return,
// and which fields of a phase record survive a reset. Indices count from 1, and -1 means the name
// was not found. The expected numbers are literals, so adding or moving a table entry means
// changing them here too.
class ChemTables : public testing::Test {
 protected:
  TempWorkDir wd;  // no thermometer files here
  void SetUp() override { CHEM_FRESH(); }
};

TEST_F(ChemTables, CountsAndOrder) {
  EXPECT_EQ(CHEM.noxides(), 15);
  EXPECT_EQ(CHEM.ntraces(), 15);
  EXPECT_EQ(CHEM.nphases(), 9);
  EXPECT_EQ(CHEM.buffers.size(), 16);
  int minals = 0;
  for (const PHASE_T& p : CHEM.phases) {
    minals += p.minals.size();
    EXPECT_EQ(p.minals.size(), p.minals_given.size());
    // Being active and being enabled are separate flags: the phase with code Sf starts inactive
    // but is still enabled.
    EXPECT_EQ(p.active, p.code != "Sf") << p.name;
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.x.size(), 15);
    EXPECT_EQ(p.trace.size(), 15);
    EXPECT_EQ(p.trace_d.rows, 15);
    EXPECT_EQ(p.trace_d.cols, 16);
  }
  EXPECT_EQ(minals, 40);
  EXPECT_EQ(CHEM.oxides(14).name, "S");
  EXPECT_EQ(CHEM.traces(15).name, "Lu");
  EXPECT_EQ(CHEM.phases(CHEM.ix.Mt).short_name, "Mgn");
  EXPECT_EQ(CHEM.phases(CHEM.ix.Il).minals(CHEM.ix.il_Fe2).name, "Fe2");
  EXPECT_EQ(CHEM.system.trace_start.size(), 15);
}

TEST_F(ChemTables, LookupsAreCaseAndLeadingBlankSensitive) {
  struct Case {
    const char* name;
    int oxide;
  };
  // A trailing blank does not matter, so "FeO " still finds 5, while an empty name matches
  // nothing.
  for (const Case& c : {Case{"FeO", 5}, Case{"FeO ", 5}, Case{"feo", -1}, Case{" FeO", -1}, Case{"H2O", 15},
                        Case{"", -1}})
    EXPECT_EQ(CHEM_OXIDEINDEX(c.name), c.oxide) << '"' << c.name << '"';
  // AIR and Air are two entries that differ only in case, so a lookup that ignored case could not
  // reach both.
  EXPECT_EQ(CHEM_BUFFERINDEX("AIR"), 14);
  EXPECT_EQ(CHEM_BUFFERINDEX("Air"), 15);
  EXPECT_EQ(CHEM_BUFFERINDEX("air"), -1);
  EXPECT_EQ(CHEM_BUFFERINDEX("QFM"), 6);
  EXPECT_EQ(CHEM_BUFFERINDEX("CONST"), 16);
  EXPECT_EQ(CHEM_BUFFERINDEX("qfm"), -1);
  EXPECT_EQ(CHEM_PHASEMINALINDEX(CHEM.phases(CHEM.ix.Ag), "Mn"), 5);
  EXPECT_EQ(CHEM_PHASEMINALINDEX(CHEM.melt(), "Fo"), -1);
  // The stored indices must agree with the lookup by name, as for QFM, which is 6 in both.
  EXPECT_EQ(CHEM.ix.QFM, 6);
  EXPECT_EQ(CHEM.ix.NNO, 8);
  EXPECT_EQ(CHEM.ix.IW, 1);
}

TEST_F(ChemTables, PhaseZeroKeepsConfigurationAndPartitionModels) {
  PHASE_T& ol = CHEM.phases(CHEM.ix.Ol);
  ol.shift = 5;
  ol.fract = 1;
  ol.stop = -1;
  ol.oxide_shift(1) = 2;
  ol.trace_d(6, 1) = 0.01;
  // Set against its starting value, so that the check after the reset shows the flag being
  // restored and not merely left alone.
  ol.active = false;
  ol.amount = 3;
  ol.ml(7) = 3;
  ol.minals(1).x = 0.9;
  // x and activity_model sit in the same end-member record, yet only x is cleared; a reset that
  // replaced the whole record would lose the model.
  ol.minals(1).activity_model = 2;
  CHEM_PHASESZERO();
  EXPECT_EQ(ol.shift, 5);
  EXPECT_EQ(ol.fract, 1);
  EXPECT_EQ(ol.stop, -1);
  EXPECT_EQ(ol.oxide_shift(1), 2);
  EXPECT_EQ(ol.trace_d(6, 1), 0.01);
  EXPECT_TRUE(ol.active);
  EXPECT_EQ(ol.amount, 0);
  EXPECT_EQ(ol.ml(7), 0);
  EXPECT_EQ(ol.minals(1).x, 0);
  EXPECT_EQ(ol.minals(1).activity_model, 2);
}
