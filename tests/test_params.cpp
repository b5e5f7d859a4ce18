// Melt composition parameters, ln K constants, melt activities of end-members
// and the temperature-dependent trace partition models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/TORVELIX_Reset.h"
#include "modules/_lib_chemistry.h"
#include "tests/test_support.h"

namespace {

/// Tables without thermometer files and a melt given by single-cation fractions.
struct Melt : testing::Test {
  TempWorkDir wd;
  // Bound when the fixture is built, before SetUp runs, but as a reference it reads the indices
  // that CHEM holds after the reset.
  const CHEM_INDEX_T& ix = CHEM.ix;
  // The tests write straight into the global CHEM (melt, system, phase tables), so each starts
  // from a full reset and TearDown clears what it left behind.
  void SetUp() override { TORVELIX_RESET(); }
  void TearDown() override { CHEM_RESET(); }
  /// Sets the melt's `x` from (oxide, fraction) pairs, normalised to one.
  void SetX(std::initializer_list<std::pair<int, double>> parts) {
    RVec& x = CHEM.melt().x;
    // Oxides left out of `parts` must be zero, otherwise fractions of an earlier SetX in the same
    // test would remain. An oxide given twice keeps its last value.
    for (double& e : x) e = 0.0;
    for (const auto& [i, v] : parts) x(i) = v;
    // The sets used below already sum to one, so the literals can be read as the final fractions,
    // apart from rounding.
    x = ARR_TO_1(x);
  }
  void SetBasalt() {
    SetX({{ix.SiO2, 0.46}, {ix.TiO2, 0.012}, {ix.Al2O3, 0.17}, {ix.Fe2O3, 0.01}, {ix.FeO, 0.075}, {ix.MnO, 0.002},
          {ix.MgO, 0.12}, {ix.CaO, 0.10}, {ix.Na2O, 0.045}, {ix.K2O, 0.004}, {ix.P2O5, 0.002}});
  }
  double X(int i) const { return CHEM.melt().x(i); }
  // Reads the current melt and system at every call, so a test can change a condition and ask
  // again. Slot 0 means that no cache slot is consulted.
  static double Get(std::string_view name, int slot = 0) { return CHEM_PARAMSGET(CHEM.melt().x, CHEM.system, name, slot); }
};

TEST_F(Melt, CationRatiosOfABasalt) {
  SetBasalt();
  const double Si = X(ix.SiO2), Al = X(ix.Al2O3), Mg = X(ix.MgO), Fe = X(ix.FeO), Na = X(ix.Na2O), K = X(ix.K2O);
  // Oxygens per single cation, weighted by fraction: Si counts 2, Al 3/2, Mg 1 and Na 1/2. For
  // this basalt the sum is about 1.54.
  double O = 0.0;
  for (int i = 1; i <= CHEM.noxides(); ++i) O += X(i) * CHEM.oxides(i).oxygens / CHEM.oxides(i).cations;
  struct Case {
    const char* name;
    double expected;
  };
  // Expected values are rebuilt here from the fractions, independently of the parameter table. For
  // example, Al not balanced by alkalis is 0.17 - 0.045 - 0.004 = 0.121, so ln((1-Al_NF)/NF) is
  // ln(0.879 / 0.63).
  const Case cases[] = {
      {"ln(Si/O)", std::log(Si / O)},
      {"ln(Si/(Si+Al))", std::log(Si / (Si + Al))},
      {"ln(1-(Na+K)/(Si+Al))", std::log(1 - (Na + K) / (Si + Al))},
      {"MgO", Mg},
      {"MgO   ", Mg},  // trailing blanks do not count
      {"ln(1-MgO)", std::log(1 - Mg)},
      {"ln(1-Al2O3)", std::log(1 - Al)},
      {"Na+K", Na + K},
      {"ln((1-Mg)/(1-Fe))", std::log((1 - Mg) / (1 - Fe))},
      {"ln(1-Mg/1-Fe2+)", std::log((1 - Mg) / (1 - Fe))},
      {"ln(Mg/Fe2+)", std::log(Mg / Fe)},
      {"ln((1-Al_NF)/NF)", std::log((1 - (Al - Na - K)) / (Al + Si))},
      {"CONST", 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(Get(c.name), c.expected, 1e-14) << c.name;
  // Oxygens per cation of a basalt lie between those of SiO2 (2) and MgO (1).
  EXPECT_GT(O, 1.4);
  EXPECT_LT(O, 1.9);
}

TEST_F(Melt, MeltWithoutAlkalisAndWithoutNetworkFormers) {
  SetX({{ix.SiO2, 0.5}, {ix.Al2O3, 0.1}, {ix.MgO, 0.4}});
  EXPECT_DOUBLE_EQ(Get("ln(1-(Na+K)/(Si+Al))"), 0.0);
  EXPECT_DOUBLE_EQ(Get("Na+K"), 0.0);
  // A logarithm of zero is passed on as minus infinity, not clamped. EXPECT_EQ is used because a
  // tolerance has no meaning for an infinite value.
  EXPECT_EQ(Get("ln((Na+K)/Al)"), -std::numeric_limits<double>::infinity());
  EXPECT_NEAR(Get("NBO/T"), 0.4 / 0.6, 1e-15);
  SetX({{ix.MgO, 0.6}, {ix.FeO, 0.4}});  // no tetrahedral cations
  // Si + Al is zero here, so a plain division would give infinity or NaN; the parameter is defined
  // as 0 instead.
  EXPECT_DOUBLE_EQ(Get("NBO/T"), 0.0);
  EXPECT_DOUBLE_EQ(Get("NBO/T(-FE)"), 0.0);
}

TEST_F(Melt, ConditionsAndOxygenFugacity) {
  SetBasalt();
  SYSTEM_T& s = CHEM.system;
  s.t = 1500.0;
  s.p = 2.0;
  s.fe_ratio = 0.8;
  EXPECT_DOUBLE_EQ(Get("1/TK"), 1.0 / 1500.0);
  EXPECT_DOUBLE_EQ(Get("Pkb/TK"), 2.0 / 1500.0);
  EXPECT_DOUBLE_EQ(Get("FE2/FE*"), 0.8);

  // No log fO2 and no buffer: 0.
  s.log_fo2.reset();
  s.buffer_index = 0;
  EXPECT_DOUBLE_EQ(Get("logfO2"), 0.0);
  // The QFM buffer at 1473.15 K while the system has no temperature; a zero
  // pressure is read as 1 bar; the record is not changed.
  s.t = 0.0;
  s.p = 0.0;
  s.buffer_index = CHEM.ix.QFM;
  // The expected value is about -16.592 + 8.29 = -8.302.
  EXPECT_NEAR(Get("logfO2"), -24441.9 / 1473.15 + 8.29, 1e-12);
  EXPECT_DOUBLE_EQ(s.t, 0.0) << "the record is left as it is";
  EXPECT_DOUBLE_EQ(s.p, 0.0);
  // An explicit log fO2 takes precedence over the buffer: buffer_index still names QFM, yet -9.5
  // comes back.
  s.log_fo2 = -9.5;
  EXPECT_DOUBLE_EQ(Get("logfO2"), -9.5);
  EXPECT_DOUBLE_EQ(Get("", kSlotLogfO2), -9.5);

  s.t = 1473.15;
  // 0.001 kbar is 1 bar, where the expected QFM value needs no pressure term. The result is about
  // -9.5 + 8.302 = -1.198.
  s.p = 0.001;
  EXPECT_NEAR(Get("dQFM"), -9.5 - (-24441.9 / 1473.15 + 8.29), 1e-12);
}

TEST_F(Melt, CacheSlots) {
  SetBasalt();
  SYSTEM_T& s = CHEM.system;
  const double direct = Get("ln(Si/(Si+Al))");
  EXPECT_DOUBLE_EQ(Get("", kSlotLnSiSiAl), direct);  // not cached: computed now
  EXPECT_DOUBLE_EQ(s.cache(kSlotLnSiSiAl), 0.0);     // and not stored
  // A marker the formula cannot produce, since the logarithm of a fraction below one is negative
  // (here about -0.31). Getting 42 back proves that the cache was read.
  s.cache(kSlotLnSiSiAl) = 42.0;
  EXPECT_DOUBLE_EQ(Get("ln(Si/(Si+Al))", kSlotLnSiSiAl), 42.0);
  EXPECT_DOUBLE_EQ(Get("ln(Si/(Si+Al))"), direct);  // without the slot the cache is not consulted
}

TEST_F(Melt, UnknownParameterStopsTheRun) {
  SetBasalt();
  testing::internal::CaptureStdout();
  // Stays -1 if no ProgramEnd arrives, so a call that simply returns fails the status check.
  int status = -1;
  try {
    Get("ln(Si/0)  ");
  } catch (const ProgramEnd& e) {
    status = e.status;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kExitFailure);
  // The name was passed with two trailing blanks; the line break directly after it in the message
  // shows that they are trimmed.
  EXPECT_NE(out.find("[ERROR] Unknown parameter: ln(Si/0)\n"), std::string::npos) << out;
}

TEST_F(Melt, LnKdIsTheConstantPlusTheCompositionTerms) {
  SetBasalt();
  CHEM.system.log_fo2 = -8.0;
  MINAL_T m;
  // Appends to the three parallel arrays together; a term is one index across all of them, so
  // their lengths must stay equal.
  auto add = [&](double c, const char* name, int id = 0) {
    m.term_coef.push_back(c);
    m.term_name.push_back(name);
    m.term_id.push_back(id);
  };
  // The first term is the constant whatever its name says: its coefficient is added as it stands.
  add(-2.0, "any name");
  EXPECT_DOUBLE_EQ(CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), CHEM.system), -2.0);
  add(1000.0, "1/TK");
  add(3.0, "P/TK");
  add(0.5, "logfO2", kSlotLogfO2);
  EXPECT_DOUBLE_EQ(CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), CHEM.system), -2.0);  // terms 2 to 4 act elsewhere
  add(0.25, "logfO2", kSlotLogfO2);  // fifth: also a composition term
  add(2.0, "MgO");
  // With MgO at 0.12 this is -2 - 2 + 0.24 = -3.76.
  EXPECT_NEAR(CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), CHEM.system), -2.0 + 0.25 * -8.0 + 2.0 * X(ix.MgO), 1e-14);
  EXPECT_DOUBLE_EQ(CHEM_PHASEMINALGETLNKD(MINAL_T{}, CHEM.melt(), CHEM.system), 0.0);
}

TEST_F(Melt, ResolvedTermsAndPrecomputedCationsGiveTheSameNumbers) {
  SetBasalt();
  SYSTEM_T& s = CHEM.system;
  s.t = 1500.0;
  s.p = 2.0;
  s.log_fo2 = -8.0;
  s.fe_ratio = 0.85;
  const char* names[] = {"ln(Si/O)", "ln(Si/(Si+Al))", "ln(1-(Na+K)/(Si+Al))", "MgO", "ln(1-MgO)", "SiO2",
                         "ln(1-H2O)", "S", "logfO2", "FE2/FE*", "NBO/T", "ln(1-FeO*)", "ln(1-Mg/1-Fe2+)",
                         "ln((1-Mg)/(1-Fe))", "ln(Mg/Fe2+)", "ln(Fe*/Fe2+)", "ln(1-Na-K)", "Na+K",
                         "ln((1-Na)/(1-K))", "ln(1-(Si/O))", "ln(Al/O)", "ln(1-(Al/O))", "ln(Si/Al)", "ln(Al/Si)",
                         "ln((Si-Al)/O)", "ln((Si+Al)/O)", "ln(1-(Na+K)/Si)", "ln((1-Al)/(1-Al-Na-K))",
                         "ln(Al/(Al+Na+K))", "ln((Na+K)/(Si+Al))", "ln((Na+K)/Al)", "SUMCAT",
                         "ln((1-Al_NF)/(1-Si))", "ln((1-Al_NF)/NF)", "ln((1-Al_NF)/O)", "ln(1-(Na+K)/NF)", "dQFM",
                         "NBO/T(-FE)", "CONST", "1/TK", "Pkb/TK"};
  // Holds cation values derived from x at this moment. It stays valid below because the melt is
  // not changed again in this test.
  const MELT_CATIONS_T c = CHEM_MELTCATIONS(CHEM.melt().x);
  MINAL_T m;
  // Fills the four leading places, which do not act as composition terms, so that the first name
  // in the list lands at term 5.
  for (int k = 1; k <= 4; ++k) {
    m.term_coef.push_back(k == 1 ? -1.0 : 0.0);
    m.term_name.push_back("const");
    m.term_id.push_back(0);
  }
  double coef = 0.5;  // ("ln(1-(Mg/Fe))" is NaN for this basalt, Mg > Fe)
  for (const char* name : names) {
    const double plain = Get(name);
    EXPECT_EQ(CHEM_PARAMSGET(CHEM.melt().x, c, s, name), plain) << name;
    // Coefficients run 0.625, 0.75, 0.875 and so on. Being different, they make a mix-up between
    // terms change the sum.
    m.term_coef.push_back(coef += 0.125);
    m.term_name.push_back(name);
    m.term_id.push_back(0);
  }
  const double by_name = CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), s);
  // An infinite sum would compare equal by every route and hide differences between them.
  EXPECT_TRUE(std::isfinite(by_name));
  CHEM_PHASEMINALRESOLVETERMS(m);
  ASSERT_EQ(m.term_row.size(), m.term_name.size());
  EXPECT_EQ(CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), s), by_name);
  EXPECT_EQ(CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), c, s), by_name);
  // The shared melt terms: the same sum, computed and then taken again.
  MELT_TERMS_T terms;
  // Must run before the sums below, which are given no melt and work from what is stored in
  // `terms`.
  CHEM_MELTTERMS_UPDATE(terms, CHEM.melt().x, s);
  EXPECT_EQ(CHEM_MELTTERMS_LNKD(terms, m, s), by_name);
  EXPECT_EQ(CHEM_MELTTERMS_LNKD(terms, m, s), by_name);
  // The four cached parameters by their slots, as the file reader marks them.
  for (int k = 5; k <= 7; ++k) m.term_id(k) = k - 4;
  // logfO2 is the ninth name, and 4 + 9 = 13. Inserting a name ahead of it in the list moves this
  // index.
  m.term_id(13) = kSlotLogfO2;
  EXPECT_EQ(CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), c, s), by_name);
  EXPECT_EQ(CHEM_MELTTERMS_LNKD(terms, m, s), by_name);
  // Clears the slots so that term 5, renamed next, is found by its name and not through a cached
  // parameter.
  for (int k = 5; k <= m.term_id.size(); ++k) m.term_id(k) = 0;
  // A term renamed after its row was resolved is looked up by its new name;
  // the melt terms take the rows, resolved again after a rename.
  m.term_name(5) = "CONST";
  // Term 5 carries 0.625, and CONST evaluates to 1 where ln(Si/O) gave about -1.21, so the sum
  // rises by about 1.38.
  const double renamed = by_name + 0.625 * (1.0 - Get("ln(Si/O)"));
  EXPECT_DOUBLE_EQ(CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), c, s), renamed);
  CHEM_PHASEMINALRESOLVETERMS(m);
  EXPECT_EQ(CHEM_MELTTERMS_LNKD(terms, m, s), CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), c, s));
  // An unknown name stays unresolved and still ends the run when evaluated,
  // by either route.
  m.term_name(6) = "ln(Si/0)";
  CHEM_PHASEMINALRESOLVETERMS(m);
  // Row 0 marks a term without a table row; resolving alone does not end the run.
  EXPECT_EQ(m.term_row(6), 0);
  for (const bool shared : {false, true}) {
    testing::internal::CaptureStdout();
    int status = -1;
    try {
      if (shared)
        CHEM_MELTTERMS_LNKD(terms, m, s);
      else
        CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), c, s);
    } catch (const ProgramEnd& e) {
      status = e.status;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kExitFailure) << shared;
    EXPECT_NE(out.find("[ERROR] Unknown parameter: ln(Si/0)\n"), std::string::npos) << out;
  }
}

TEST_F(Melt, ActivitiesOfTheModels) {
  SetBasalt();
  const double Si = X(ix.SiO2), Al = X(ix.Al2O3), Mg = X(ix.MgO), Ca = X(ix.CaO), Na = X(ix.Na2O), K = X(ix.K2O),
               Fe = X(ix.FeO), Fe3 = X(ix.Fe2O3), Ti = X(ix.TiO2), H2O = X(ix.H2O);
  // For this basalt al_star is 0.121 and non_network 0.321, so forsterite in model 0 comes to
  // (0.12 / 0.321)^2 * (0.46 / 0.63), about 0.102.
  const double al_star = Al - Na - K, non_network = 1 - Al - Na - K - Si;
  auto minal = [&](int phase, int model, int own, std::initializer_list<std::pair<int, double>> formula) {
    MINAL_T m;
    m.phase = phase;
    m.activity_model = model;
    m.own_oxide = own;
    // The formula covers every oxide; entries not listed must be zero, as positive ones would add
    // factors to the activity.
    ARR_ALLOCATE_F_1(m.stoich, CHEM.noxides());
    for (const auto& [i, v] : formula) m.stoich(i) = v;
    return m;
  };
  const RVec& x = CHEM.melt().x;
  // Denominators of model 1, about 0.509 and 0.442 here. Each alkali cation is taken off U twice.
  const double V = Na + K + Si, U = 1 - H2O - Si - 2 * (Na + K);
  struct Case {
    const char* what;
    MINAL_T m;
    double expected;
  };
  const Case cases[] = {
      {"forsterite, model 0", minal(ix.Ol, 0, ix.MgO, {{ix.MgO, 2}, {ix.SiO2, 1}}),
       std::pow(Mg / non_network, 2) * (Si / (Al + Si))},
      {"anorthite-like, model 2", minal(ix.Ag, 2, ix.CaO, {{ix.CaO, 1}, {ix.Al2O3, 2}, {ix.SiO2, 2}}),
       Ca / non_network * 1.0 * std::pow(Si / (Al + Si), 2)},
      {"model 3", minal(ix.Ag, 3, 0, {{ix.Al2O3, 1}}), al_star / non_network},
      {"model 1 product form", minal(ix.Ol, 1, ix.MgO, {{ix.MgO, 2}, {ix.SiO2, 1}, {ix.Al2O3, 0.5}}),
       std::pow(Mg / U, 2) * (Si / V) * std::pow(al_star / V, 0.5)},
      {"plagioclase An, model 1", minal(ix.Pl, 1, ix.CaO, {{ix.CaO, 1}}),
       al_star * al_star * Ca * Si * Si / (U * U * U) / (V * V)},
      {"plagioclase Ab, model 1", minal(ix.Pl, 1, ix.Na2O, {{ix.Na2O, 1}}), Na * Si * Si * Si / (V * V * V * V)},
      {"pyroxene Al, model 1", minal(ix.Op, 1, ix.Al2O3, {{ix.Al2O3, 1}}), 0.0},
      {"empty formula", minal(ix.Ol, 0, 0, {}), 1.0},
      {"negative formula entries do not count", minal(ix.Ol, 0, 0, {{ix.MgO, -1}}), 1.0},
      {"ilmenite Ti", minal(ix.Il, 0, ix.TiO2, {{ix.TiO2, 1}}), Ti},
      {"magnetite Fe2", minal(ix.Mt, 1, ix.FeO, {{ix.FeO, 1}}), Fe + Fe3},
      {"ilmenite Fe3", minal(ix.Il, 0, ix.Fe2O3, {{ix.Fe2O3, 1}}), Fe + Fe3},
      {"magnetite end-member without own oxide", minal(ix.Mt, 0, 0, {{ix.FeO, 1}}), 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(CHEM_PHASEMINALGETACTIVITY(c.m, x), c.expected, 1e-14) << c.what;
}

TEST_F(Melt, PlagioclaseActivityWhenAlkalisExceedAluminium) {
  SetX({{ix.SiO2, 0.6}, {ix.Al2O3, 0.05}, {ix.Na2O, 0.1}, {ix.CaO, 0.25}});
  MINAL_T an;
  an.phase = ix.Pl;
  an.activity_model = 1;
  an.own_oxide = ix.CaO;
  const double a = CHEM_PHASEMINALGETACTIVITY(an, CHEM.melt().x);
  const double Si = X(ix.SiO2), Na = X(ix.Na2O), Ca = X(ix.CaO);
  // Al - Na is -0.05 here, and the activity uses this tiny positive floor in its place. Squaring
  // the raw value would hide its sign and give a plausible 0.057.
  const double V = Na + Si, U = 1 - Si - 2 * Na, floor = 2.220446049250313e-15;
  EXPECT_GT(a, 0.0);
  // The activity is only about 1.1e-28, so the tolerance has to be far smaller to test anything.
  EXPECT_NEAR(a, floor * floor * Ca * Si * Si / (U * U * U) / (V * V), 1e-40);
}

TEST_F(Melt, TracePartitionModels) {
  SetBasalt();
  SYSTEM_T& s = CHEM.system;
  s.t = 1400.0;
  s.p = 5.0;
  s.log_fo2 = -8.5;
  PHASE_T& pl = CHEM.phases(ix.Pl);
  pl.trace_d(ix.Sr, 2) = 0.5;
  pl.trace_d(ix.Sr, 3) = 2000.0;
  pl.trace_d(ix.Sr, 4) = -0.1;
  // Column 2 is the constant, column 3 is divided by T, and column 4 multiplies log fO2: 0.5 +
  // 1.429 + 0.85 = 2.779 in the exponent.
  EXPECT_NEAR(CALC_MODELTK(ix.Pl, ix.Sr), std::exp(0.5 + 2000.0 / 1400.0 - 0.1 * -8.5), 1e-13);
  const double c[] = {0.0, 0.0, 1.2, -3000.0, 0.004, 0.3, -0.2, 1.5};  // columns 1..7 from index 1
  for (int j = 2; j <= 7; ++j) pl.trace_d(ix.La, j) = c[j];
  CHEM.melt().wt(ix.SiO2) = 49.5;
  // 4999 is the pressure of 5 kbar in bar, less 1 bar. SiO2 enters as wt%, set separately from x,
  // and column 6 multiplies the logarithm of column 7.
  const double expected = std::exp(1.2 - 3000.0 / 1400.0 + 0.004 * 4999.0 / 1400.0 + 0.3 * std::log(49.5) +
                                   -0.2 * std::log(1.5));
  EXPECT_NEAR(CALC_MODELCOMPLEX(ix.Pl, ix.La), expected, 1e-13);
}

}  // namespace
