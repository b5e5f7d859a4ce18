// The composition table reader: column titles of every kind, the cells of a
// row, log fO2 numbers and buffer texts, blank lines, and the rows and files
// that cannot be read.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "core/TORVELIX_Data.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "tests/test_support.h"

namespace {

// Gives the buffer's own log fO2, found by title, with no shift; the caller adds that. T is in
// kelvin and P in kbar: the cells 1200 and 2 are checked with 1473.15 and 2.0.
double BUFFER_AT(const char* title, double T, double P) {
  return CHEM_LOGFO2(T, P, CHEM_BUFFERINDEX(title));
}

}  // namespace

// The reader works on the global DATA_TABLE and CHEM and keeps the table open between calls: the
// first READ_ROW opens __COMPOS and takes its title line and a row, later calls go on from there.
// A test that has read a table and then writes another must therefore close the old one first, or
// it would go on with the old titles and rows.
class ComposTable : public testing::Test {
 protected:
  TempWorkDir wd;
  // A reference into the global chemistry, so the checks see what the latest READ_ROW stored
  // without fetching it again.
  SYSTEM_T& s = CHEM.system;
  void SetUp() override {
    CHEM_FRESH();
    MLIB_DATA_CLOSE();
  }
  // Runs before the members are destroyed, so the table is closed while the working directory of
  // wd is still there.
  void TearDown() override { MLIB_DATA_CLOSE(); }
  // True means that a row was read or that the table has ended, so callers look at
  // DATA_TABLE.table_end to tell the two apart. False means a row rejected for an unreadable cell,
  // with the reason in DATA_TABLE.row_fault.
  bool READ_ROW() { return MLIB_DATA_READ_FILE("__COMPOS"); }
  double MELT_WT(int oxide) { return CHEM.melt().wt(oxide); }
};

TEST_F(ComposTable, EveryTitleVariantOfEveryColumnKind) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  struct Case {
    const char* title;
    // The first number is the kind of column: 1 an oxide, followed by phase and oxide; 5 a stop
    // limit, followed by phase and end-member; 2 a quantity of the sample, followed by its number
    // and -1. Three times -1 marks a column the reader ignores. "SiO2(Ol)" thus gives {1, ix.Ol,
    // ix.SiO2}, and "P,kb" gives {2, 2, -1}.
    std::array<int, 3> map;
  };
  const Case cases[] = {
      // melt oxides
      {"SiO2", {1, ix.Lq, ix.SiO2}}, {"sio2", {1, ix.Lq, ix.SiO2}}, {"  SiO2", {1, ix.Lq, ix.SiO2}},
      {"SiO2(wt.%)", {1, ix.Lq, ix.SiO2}}, {"sio2(Lq,wt)", {1, ix.Lq, ix.SiO2}}, {"Lq.SiO2", {1, ix.Lq, ix.SiO2}},
      {"SiO2(Melt)", {1, ix.Lq, ix.SiO2}}, {"Melt.SiO2", {1, ix.Lq, ix.SiO2}}, {"SiO2(Melt,wt)", {1, ix.Lq, ix.SiO2}},
      {"SiO2(Lq)", {1, ix.Lq, ix.SiO2}}, {"Al2O3", {1, ix.Lq, ix.Al2O3}}, {"H2O", {1, ix.Lq, ix.H2O}},
      // mineral oxides
      {"SiO2(Ol)", {1, ix.Ol, ix.SiO2}}, {"Ol.SiO2", {1, ix.Ol, ix.SiO2}}, {"SiO2(Oliv,wt)", {1, ix.Ol, ix.SiO2}},
      {"Oliv.SiO2", {1, ix.Ol, ix.SiO2}}, {"SiO2(Oliv)", {1, ix.Ol, ix.SiO2}}, {"SiO2(OL,WT)", {1, ix.Ol, ix.SiO2}},
      {"MgO(Ag)", {1, ix.Ag, ix.MgO}}, {"Mgn.TiO2", {1, ix.Mt, ix.TiO2}}, {"S(Sf)", {1, ix.Sf, ix.S}},
      {"SiO2(Ol,wt.%)", {-1, -1, -1}},
      // end-member stop limits
      {"STOP=Ol.Fo", {5, ix.Ol, ix.ol_Fo}}, {"stop=il.fe3", {5, ix.Il, ix.il_Fe3}}, {"STOP=Oliv.Fo", {-1, -1, -1}},
      // temperature
      {"T(exp)", {2, 1, -1}}, {"T(exp),C", {2, 1, -1}}, {"T", {2, 1, -1}}, {"TC", {2, 1, -1}},
      {"T,C", {2, 1, -1}}, {"T(C)", {2, 1, -1}}, {"Temp", {2, 1, -1}}, {"TempC", {2, 1, -1}},
      {"Temp,C", {2, 1, -1}}, {"temp(c)", {2, 1, -1}}, {"T_C", {2, 1, -1}},
      // pressure
      {"P(exp)", {2, 2, -1}}, {"P", {2, 2, -1}}, {"Pkb", {2, 2, -1}}, {"Pkbar", {2, 2, -1}},
      {"P,kb", {2, 2, -1}}, {"P,kbar", {2, 2, -1}}, {"P(kb)", {2, 2, -1}}, {"P(kbar)", {2, 2, -1}},
      {"P_kbar", {2, 2, -1}},
      // oxygen fugacity
      {"log fO2", {2, 3, -1}}, {"log_fO2", {2, 3, -1}}, {"logfO2", {2, 3, -1}}, {"lg fO2", {2, 3, -1}},
      {"lg_fO2", {2, 3, -1}}, {"LGFO2", {2, 3, -1}}, {"f_O2", {2, 3, -1}},
      // name and bookkeeping
      {"Sample", {2, 4, -1}}, {"N#", {2, 5, -1}}, {"Exp", {2, 5, -1}}, {"REF_NO", {2, 5, -1}},
      {"NN", {2, 6, -1}}, {"run", {2, 6, -1}}, {"RUN_NO", {2, 6, -1}}, {"Dur,hr", {2, 7, -1}},
      {"DUR", {2, 7, -1}}, {"isUSE", {2, 8, -1}}, {"Use", {2, 8, -1}},
      // nothing
      {"Ni", {-1, -1, -1}}, {"Comment", {-1, -1, -1}}, {"", {-1, -1, -1}},
  };
  // one title per table: two titles of one quantity in a table are refused (below)
  for (const Case& c : cases) {
    MLIB_DATA_CLOSE();
    // The second column keeps a TAB in the line, so that even the empty title stands in a table of
    // two columns and not on an empty line.
    const std::string title_line = std::string(c.title) + "\tlast";
    WRITE_FILE("__COMPOS", title_line + "\n");
    ASSERT_TRUE(READ_ROW()) << c.title;
    // The table has titles and no rows: the read succeeds, reports the end at once and still
    // leaves the column map to check.
    EXPECT_TRUE(DATA_TABLE.table_end);
    // Columns are counted from 1, and an ASSERT stops here before an entry that does not exist is
    // looked up.
    ASSERT_EQ(DATA_TABLE.column_map.size(), 2) << c.title;
    EXPECT_EQ(DATA_TABLE.column_map(1), c.map) << '"' << c.title << '"';
    EXPECT_EQ(CHEM.system.header_line, title_line);
  }
  MLIB_DATA_CLOSE();
  WRITE_FILE("__COMPOS", "  SiO2\tMgO\n");
  ASSERT_TRUE(READ_ROW());
  EXPECT_EQ(DATA_TABLE.column_titles(1), "SiO2") << "leading blanks removed";
}

// Two columns of one quantity would let the later cell overwrite the earlier
// (an empty second SiO2 column makes the melt's SiO2 zero): the table is refused.
TEST_F(ComposTable, TwoColumnsOfOneQuantityAreRefused) {
  // The three tables repeat an oxide, a temperature and a stop limit, with the second title
  // spelled differently from the first. Duplicates must therefore be found by the quantity a title
  // stands for, not by its text.
  for (const char* titles : {"SiO2\tMgO\tsio2(Lq,wt)", "SiO2\tT(C)\tTemp", "SiO2\tSTOP=Ol.Fo\tstop=ol.fo"}) {
    MLIB_DATA_CLOSE();
    WRITE_FILE("__COMPOS", std::string(titles) + "\n50\t1\t1\n");
    const auto [status, out] = ENDING_OF([&] { READ_ROW(); });
    EXPECT_EQ(status, kExitFailure) << titles;
    EXPECT_NE(out.find(" [ERROR] __COMPOS, line 1: columns "), std::string::npos) << out;
    EXPECT_NE(out.find(") give the same quantity; keep one of them"), std::string::npos) << out;
  }
}

TEST_F(ComposTable, MeltRowWithTemperatureAndPressure) {
  // Both lines end in CR LF. The CR has to go before the line is split, or it would stick to the
  // last title and the last cell; the stored line is checked without it below.
  WRITE_FILE("__COMPOS", "SiO2\tMgO\tFeO\tT(C)\tP(kb)\r\n50.0\t8.0\t10.0\t1200.0\t2.0\r\n");
  ASSERT_TRUE(READ_ROW());
  ASSERT_FALSE(DATA_TABLE.table_end);
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.SiO2), 50.0);
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.MgO), 8.0);
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.FeO), 10.0);
  // The cell is in Celsius: 1200 + 273.15 = 1473.15 K. It goes to t_given, while the working
  // temperature s.t stays 0.
  EXPECT_DOUBLE_EQ(s.t_given.value_or(0.0), 1473.15);
  EXPECT_DOUBLE_EQ(s.t, 0.0);
  EXPECT_DOUBLE_EQ(s.p, 2.0);
  EXPECT_TRUE(s.p_given);
  EXPECT_FALSE(s.log_fo2.has_value());
  EXPECT_EQ(s.buffer_index, 0);
  EXPECT_EQ(DATA_TABLE.row_count, 1);
  EXPECT_EQ(s.line, "50.0\t8.0\t10.0\t1200.0\t2.0");
  ASSERT_TRUE(READ_ROW());
  EXPECT_TRUE(DATA_TABLE.table_end);
  // The row count goes back to 0 at the end of the table, so the number of rows has to be taken
  // before that.
  EXPECT_EQ(DATA_TABLE.row_count, 0);
}

TEST_F(ComposTable, LogFO2NumbersAndBufferTexts) {
  struct Case {
    const char* cell;
    const char* title;  // buffer title as read
    int index;
    double shift;
    // When true, the expected value is computed from title and shift, and the log_fo2 field of the
    // case is not used.
    bool from_buffer;   // log fO2 = buffer at T, P + shift
    double log_fo2;     // otherwise
  };
  const int QFM = CHEM_BUFFERINDEX("QFM");
  const int NNO = CHEM_BUFFERINDEX("NNO");
  const Case cases[] = {
      {"QFM+1", "QFM", QFM, 1.0, true, 0},
      {"NNO-0.5", "NNO", NNO, -0.5, true, 0},
      {"QFM*", "QFM", QFM, 0.0, true, 0},
      {"IW", "IW", 1, 0.0, true, 0},
      {"Fe-FeO", "Fe-FeO", 2, 0.0, true, 0},
      {"Fe-FeO+1", "Fe-FeO", 2, 1.0, true, 0},
      {"IW-2", "IW", 1, -2.0, true, 0},
      {"  NNO+1.5", "NNO", NNO, 1.5, true, 0},
      {"qfm+1", "QFM", QFM, 1.0, true, 0},
      // a buffer whose name holds "-" or ">", and shifts longer than the 8 characters a title keeps
      {"Fe-FeO-0.5", "Fe-FeO", 2, -0.5, true, 0},
      {"Co-CoO-1", "Co-CoO", CHEM_BUFFERINDEX("Co-CoO"), -1.0, true, 0},
      {"COC>5", "COC>5", CHEM_BUFFERINDEX("COC>5"), 0.0, true, 0},
      {"NNO+0.125", "NNO", NNO, 0.125, true, 0},
      {"Co-CoO+0.5", "Co-CoO", CHEM_BUFFERINDEX("Co-CoO"), 0.5, true, 0},
      {"", "QFM", QFM, 0.0, true, 0},
      {"-8.0", "", 0, 0.0, false, -8.0},
      {"-8", "", 0, 0.0, false, -8.0},
      {"   ", "", 0, 0.0, false, 0.0},
  };
  for (const Case& c : cases) {
    MLIB_DATA_CLOSE();
    // The cases share one system and no sample reset runs between them, so a title left by the
    // case before could pass for one read from this cell.
    s.buffer_title.clear();
    // The TAB behind the cell closes it, so the empty and the blank text are cells of the row and
    // not just the tail of the line.
    WRITE_FILE("__COMPOS", std::string("SiO2\tT(C)\tP(kb)\tlogfO2\n50\t1200\t2\t") + c.cell + "\t\n");
    ASSERT_TRUE(READ_ROW()) << c.cell;
    EXPECT_EQ(s.buffer_index, c.index) << '"' << c.cell << '"';
    EXPECT_EQ(s.buffer_title, c.title) << '"' << c.cell << '"';
    EXPECT_DOUBLE_EQ(s.buffer_shift, c.shift) << '"' << c.cell << '"';
    // For "NNO-0.5" this is the NNO value at 1473.15 K and 2 kbar minus 0.5; for "-8" it is -8
    // itself. An empty cell counts as QFM without a shift, whereas a cell of blanks names no
    // buffer.
    const double expected = c.from_buffer ? BUFFER_AT(c.title, 1473.15, 2.0) + c.shift : c.log_fo2;
    EXPECT_NEAR(s.log_fo2.value_or(0.0), expected, 1e-12) << '"' << c.cell << '"';
    // An expected 0.0 stands for "no value" here, which fits because the blank cell is the one
    // case that gives it. A new case with a true log fO2 of 0 would need a check of its own.
    EXPECT_EQ(s.log_fo2.has_value(), expected != 0.0) << '"' << c.cell << '"' << ": a blank cell gives none";
  }
  // A text that names no buffer, or whose shift is not a number, is a read
  // error naming the row, column and text and listing the buffers ("*" reads
  // as a blank).
  struct BAD {
    const char* cell;
    const char* what;
  };
  // Leading blanks of the cell are accepted, as in "  NNO+1.5" above, but the blank that "*" turns
  // into stays in front of the name, so "*QFM" is looked up as " QFM" and not found. In "QFM+1,5"
  // everything from the sign on is taken as the shift, and the comma makes it unreadable.
  for (const BAD c : {BAD{"XYZ+1", "no oxygen buffer is called \"XYZ\""}, BAD{"*QFM", "no oxygen buffer is called \" QFM\""},
                      BAD{"QFM+x", "cannot read the shift \"+x\" as a number"},
                      BAD{"QFM+1,5", "cannot read the shift \"+1,5\" as a number"},
                      BAD{"Fe-FeO-y", "cannot read the shift \"-y\" as a number"}}) {
    MLIB_DATA_CLOSE();
    WRITE_FILE("__COMPOS", std::string("SiO2\tT(C)\tP(kb)\tlogfO2\n50\t1200\t2\t") + c.cell + "\t\n");
    const auto [status, out] = ENDING_OF([&] { READ_ROW(); });
    EXPECT_EQ(status, kExitFailure) << c.cell;
    // rfind with position 0 matches at the start of the output alone, so nothing may be printed
    // before the message.
    EXPECT_EQ(out.rfind(std::string(" [ERROR] __COMPOS, row 1, column \"logfO2\": ") + c.what, 0), 0u) << out;
    // The message quotes the cell as it stands in the file, "*" included, although the name looked
    // up has a blank there.
    EXPECT_NE(out.find(std::string("(in \"") + c.cell + "\"); the buffers are IW, Fe-FeO,"), std::string::npos) << out;
  }
}

TEST_F(ComposTable, BufferWithoutTemperatureGivesNoLogFO2Yet) {
  WRITE_FILE("__COMPOS", "SiO2\tlogfO2\n50\tNNO+1\n");
  ASSERT_TRUE(READ_ROW());
  EXPECT_EQ(s.buffer_index, CHEM_BUFFERINDEX("NNO"));
  EXPECT_DOUBLE_EQ(s.buffer_shift, 1.0);
  // The table has no temperature column, so title and shift are all that can be stored;
  // has_value() tells this state apart from a computed log fO2.
  EXPECT_FALSE(s.log_fo2.has_value()) << "the sample set-up evaluates the buffer once T is known";
}

TEST_F(ComposTable, BlankLinesShortRowsAndPressureDefault) {
  // The single empty line after the first row is passed over. Later "x" and the line of three
  // blanks both count as blank, and two in a row end the table, so the row with 52 is never
  // reached.
  WRITE_FILE("__COMPOS",
             "SiO2\tMgO\tP(kb)\n"
             "50\t8\t0\n"
             "\n"
             "51\t7\n"
             "x\n"
             "   \n"
             "52\t6\t1\n");
  ASSERT_TRUE(READ_ROW());
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.SiO2), 50.0);
  EXPECT_DOUBLE_EQ(s.p, 0.001) << "a pressure of 0 becomes 1 bar";
  // Both rows end up with 0.001 kbar, and p_given tells them apart: true for the 0 written in the
  // first row, false for the second row, which has no pressure cell.
  EXPECT_TRUE(s.p_given);

  ASSERT_TRUE(READ_ROW()) << "one blank line is skipped";
  ASSERT_FALSE(DATA_TABLE.table_end);
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.SiO2), 51.0);
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.MgO), 7.0);
  EXPECT_DOUBLE_EQ(s.p, 0.001);
  EXPECT_FALSE(s.p_given) << "a short row leaves the pressure as reset";
  // Counts rows, not lines: the skipped blank line is left out.
  EXPECT_EQ(DATA_TABLE.row_count, 2);

  ASSERT_TRUE(READ_ROW());
  EXPECT_TRUE(DATA_TABLE.table_end) << "two short lines end the table although a row follows";
}

TEST_F(ComposTable, ShortRowLeavesLaterColumnsUntouched) {
  WRITE_FILE("__COMPOS", "SiO2\tMgO\tFeO\n50\t8\t10\n51\n52\n");
  ASSERT_TRUE(READ_ROW());
  // The second row has one cell, so SiO2 becomes 51 and MgO keeps the 8 of the first row. Pressure
  // and the use flag are reset by the reader for each row; the oxides are not, so DATA_DATACLEAR
  // has to run before the next sample is read.
  ASSERT_TRUE(READ_ROW());
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.SiO2), 51.0);
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.MgO), 8.0) << "the reader does not touch columns the row lacks";
  DATA_DATACLEAR();  // what the run loop does before every sample
  ASSERT_TRUE(READ_ROW());
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.SiO2), 52.0);
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.MgO), 0.0);
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.FeO), 0.0);
}

TEST_F(ComposTable, CellsOfEveryKind) {
  // The row pairs its cells with the titles by position. "notes" maps to nothing, so its text is
  // skipped, and "extra" lies beyond the last title; neither may make the row fail.
  WRITE_FILE("__COMPOS",
             "Sample\tSiO2\tSiO2(Ol)\tMgO(Ol)\tSTOP=Ol.Fo\tN#\tRUN\tDUR\tUSE\tnotes\n"
             "  my sample\t\t40.5\t 48\t80\t12\t3.5\t24\t0\tanything\textra\n");
  // A value other than 0 beforehand shows that the empty cell really writes 0 and does not merely
  // leave the oxide alone.
  CHEM.melt().wt(CHEM.ix.SiO2) = 99.0;
  ASSERT_TRUE(READ_ROW());
  EXPECT_EQ(s.name, "  my sample") << "leading blanks of a name are kept";
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.SiO2), 0.0) << "an empty oxide cell sets 0";
  const PHASE_T& ol = CHEM.phases(CHEM.ix.Ol);
  EXPECT_DOUBLE_EQ(ol.wt(CHEM.ix.SiO2), 40.5);
  EXPECT_DOUBLE_EQ(ol.wt(CHEM.ix.MgO), 48.0);
  EXPECT_DOUBLE_EQ(ol.minals(CHEM.ix.ol_Fo).stop, 80.0);
  EXPECT_DOUBLE_EQ(s.ref_no, 12.0);
  EXPECT_DOUBLE_EQ(s.run_no, 3.5);
  EXPECT_DOUBLE_EQ(s.duration, 24.0);
  EXPECT_EQ(s.use, 0);

  // An empty name cell leaves the name blank; a long one is cut.
  MLIB_DATA_CLOSE();
  WRITE_FILE("__COMPOS", "Sample\tSiO2\n\t49\n" + std::string(80, 'n') + "\t50\n");
  ASSERT_TRUE(READ_ROW());
  EXPECT_EQ(s.name, "");
  // The table before set the flag to 0 and this one has no Use column, so the 1 can come from the
  // reset alone.
  EXPECT_EQ(s.use, 1) << "reset for every row";
  ASSERT_TRUE(READ_ROW());
  EXPECT_EQ(s.name, std::string(64, 'n')) << "a name is cut to 64 characters";
}

// An unreadable oxide or stop limit costs one sample: READ_ROW returns false, prints nothing and
// leaves the reason in row_fault for the caller. An unreadable condition ends the whole program
// instead, as the next test shows.
TEST_F(ComposTable, UnreadableOxideOrStopCellRejectsTheRow) {
  struct Case {
    const char* table;
    const char* fault;  // the reason kept for the row: its first unreadable cell
  };
  // An empty oxide cell is a valid 0, but a cell of blanks is not, and a stop limit may not be
  // empty either. When two cells are bad, as in "7-8" and "8-9", the first one is kept as the
  // reason.
  const Case cases[] = {
      {"SiO2\tMgO\n5O.0\t8\n", "column \"SiO2\": cannot read \"5O.0\""},  // letter O in place of a zero
      {"SiO2\tMgO\n50\t  \t\n", "column \"MgO\": cannot read \"  \""},     // blanks only
      {"SiO2\tSTOP=Ol.Fo\n50\t\t\n", "column \"STOP=Ol.Fo\": cannot read \"\""},  // an empty stop cell
      {"SiO2\tSTOP=Ol.Fo\n50\tx\n", "column \"STOP=Ol.Fo\": cannot read \"x\""},
      {"SiO2\tMgO\n7-8\t8-9\n", "column \"SiO2\": cannot read \"7-8\""},  // a range, not 7e-8; the first cell named
  };
  for (const Case& c : cases) {
    MLIB_DATA_CLOSE();
    WRITE_FILE("__COMPOS", c.table);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(READ_ROW()) << c.table;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the run reports the row";
    EXPECT_EQ(DATA_TABLE.row_fault, std::string(c.fault) + " as a number");
    // A rejected row is not the end of the table, so the caller can go on with the next READ_ROW.
    EXPECT_FALSE(DATA_TABLE.table_end);
  }
  // The cells after the bad one are read (the sample's name among them), and
  // the next row starts without the fault.
  MLIB_DATA_CLOSE();
  WRITE_FILE("__COMPOS", "SiO2\tSample\nx\tA\n50\tB\n");
  EXPECT_FALSE(READ_ROW());
  EXPECT_EQ(CHEM.system.name, "A");
  EXPECT_TRUE(READ_ROW());
  EXPECT_EQ(DATA_TABLE.row_fault, "");
  EXPECT_EQ(MELT_WT(CHEM.ix.SiO2), 50.0);
}

TEST_F(ComposTable, UnreadableConditionCellEndsTheProgramNamingFileRowAndColumn) {
  struct Case {
    const char* table;
    const char* expected;
  };
  const Case cases[] = {
      {"SiO2\tT(C)\n50\t1200\n51\tabc\n", "[ERROR] __COMPOS, row 2, column \"T(C)\": cannot read \"abc\""},
      {"SiO2\tT(C)\n50\t\t\n", "[ERROR] __COMPOS, row 1, column \"T(C)\": cannot read \"\""},
      {"SiO2\tP,kbar\n50\t2kb\n", "row 1, column \"P,kbar\""},
      {"SiO2\tN#\n50\tA12\n", "row 1, column \"N#\""},
      {"SiO2\tRun\n50\tx\n", "row 1, column \"Run\""},
      {"SiO2\tDur\n50\tx\n", "row 1, column \"Dur\""},
      {"SiO2\tUse\n50\t1.0\n", "row 1, column \"Use\""},
  };
  for (const Case& c : cases) {
    MLIB_DATA_CLOSE();
    WRITE_FILE("__COMPOS", c.table);
    const auto [status, out] = ENDING_OF([&] {
      // READ_ROW returns true at the end of the table as well, so the loop also tests table_end.
      // The first case needs the loop, as its first row is good and the second one fails.
      while (READ_ROW() && !DATA_TABLE.table_end) {
      }
    });
    EXPECT_EQ(status, kExitFailure) << c.table;
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    EXPECT_EQ(DATA_TABLE.file, nullptr) << "the table is closed";
  }
}

TEST_F(ComposTable, MissingEmptyAndTooWideTables) {
  auto [status, out] = ENDING_OF([&] { READ_ROW(); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_EQ(out, "[ERR] Cannot open file __COMPOS (no such file)\n[mLIB_DATA_READ_FILE]\n");

  WRITE_FILE("__COMPOS", "");
  // Assigns to the two names bound by the first call, which is why they are not const here. No
  // close is needed between these reads, as a read that ends the program leaves no table open.
  std::tie(status, out) = ENDING_OF([&] { READ_ROW(); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_NE(out.find("__COMPOS, line 1"), std::string::npos) << out;

  std::string wide;
  // Makes 273 titles with a TAB behind the last one; the message counts 273, so a trailing TAB
  // adds no column.
  for (int i = 1; i <= 273; ++i) wide += "c" + std::to_string(i) + "\t";
  WRITE_FILE("__COMPOS", wide + "\n1\n");
  std::tie(status, out) = ENDING_OF([&] { READ_ROW(); });
  EXPECT_EQ(status, kExitFailure);
  EXPECT_NE(out.find("273 columns, more than the 272"), std::string::npos) << out;

  std::string widest;
  // 271 filler titles and SiO2 make exactly the 272 allowed, and the two TABs behind SiO2 must not
  // count as more.
  for (int i = 1; i <= 271; ++i) widest += "c" + std::to_string(i) + "\t";
  WRITE_FILE("__COMPOS", widest + "SiO2\t\t\n50\n1\t2\n");
  ASSERT_TRUE(READ_ROW()) << "272 columns and trailing TABs are accepted";
  // SiO2 is the last column, so kind 1 here shows that the highest column number is mapped and not
  // just accepted.
  EXPECT_EQ(DATA_TABLE.column_map(272)[0], 1);
}

// Title and data lines of any length are read whole, and so is a long title:
// the MgO column past 2048 characters is read (it was cut off).
TEST_F(ComposTable, LongLinesAndTitlesAreReadWhole) {
  // In the title line MgO starts after 5 + 2100 + 1 = 2106 characters, and in the row its cell
  // starts after 3 + 2100 + 1 = 2104, both past 2048. The filler title maps to nothing, so its
  // cell of letters raises no fault.
  const std::string filler(2100, 'x');
  WRITE_FILE("__COMPOS", "SiO2\t" + filler + "\tMgO\n50\t" + filler + "\t8\n");
  ASSERT_TRUE(READ_ROW());
  ASSERT_EQ(DATA_TABLE.column_titles.size(), 3);
  EXPECT_EQ(DATA_TABLE.column_titles(2), filler);
  EXPECT_EQ(CHEM.system.header_line, "SiO2\t" + filler + "\tMgO");
  EXPECT_EQ(CHEM.system.line, "50\t" + filler + "\t8");
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.SiO2), 50.0);
  EXPECT_DOUBLE_EQ(MELT_WT(CHEM.ix.MgO), 8.0);
}
