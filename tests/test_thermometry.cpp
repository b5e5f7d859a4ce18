// Saturation temperature and end-member fractions of minerals with a basaltic
// melt, through the solver kit, and the melt terms the calls share.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_roots.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/TORVELIX_Reset.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_thermometry.h"
#include "tests/test_support.h"

// Counts every allocation of the test program, to show that the thermometer
// function allocates nothing while it is evaluated.
namespace {
long long g_allocations = 0;
}
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is the
// matching release (GCC cannot see that once the two are inlined).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

/// Olivine of forsterite and fayalite: ln K = c1 + A/T + (P/TK) + (logfO2) + composition terms.
const std::string kOlivine =
    "Olivine, two end-members, for the tests\n"
    "#Fo\tMgO*2+SiO2*1\n"
    "\t-8.2\tconst\n\t15000\t1/TK\n\t0.5\tP/TK\n\t0\tlogfO2\n\t0.1\tln(Si/O)\n\t-0.2\tNBO/T\n"
    "#Fa\tFeO*2+SiO2*1\n"
    "\t-7.1\tconst\n\t12000\t1/TK\n\t0.5\tP/TK\n\t0\tlogfO2\n\t0.1\tln(Si/O)\n";

/// Basaltic melt, oxide wt%.
struct Oxide {
  const char* name;
  double wt;
};
constexpr Oxide kBasalt[] = {{"SiO2", 49.5}, {"TiO2", 1.5},  {"Al2O3", 15.5}, {"Fe2O3", 1.5}, {"FeO", 8.5},
                             {"MnO", 0.17},  {"MgO", 8.0},   {"CaO", 11.0},   {"Na2O", 2.6},  {"K2O", 0.3},
                             {"P2O5", 0.15}};

/// Fe-Ti oxide thermometer: five end-members, each with its own oxide; `mg_c1`
/// is the constant of the Mg end-member.
std::string FeTiOxide(const char* mg_c1 = "-6") {
  auto block = [](const char* name, const char* formula, const char* c1) {
    return std::string("#") + name + "\t" + formula + "\n\t" + c1 + "\tc\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
  };
  return block("Ti", "TiO2*1", "-4") + block("Fe3", "Fe2O3*1", "-4.5") + block("Fe2", "FeO*1", "-5") +
         block("Al", "Al2O3*1", "-6.5") + block("Mg", "MgO*1", mg_c1);
}

struct Thermo : testing::Test {
  TempWorkDir wd;
  const CHEM_INDEX_T& ix = CHEM.ix;
  void Init(std::initializer_list<std::pair<const char*, std::string>> files) {
    for (const auto& [name, text] : files) WRITE_FILE(wd.dir / name, text);
    SOLVER_INIT();
    TORVELIX_RESET();
    PHASE_T& melt = CHEM.melt();
    for (const Oxide& o : kBasalt) melt.wt(CHEM_OXIDEINDEX(o.name)) = o.wt;
    CHEM_PHASEFROMWT(melt);
    CHEM.system.t = 1473.15;
    CHEM.system.p = 1.0;
    CHEM.system.log_fo2 = -8.0;
  }
  void TearDown() override { CHEM_RESET(); }
  PHASE_T& Phase(int i) { return CHEM.phases(i); }
  static double SumX(const PHASE_T& p) {
    double s = 0.0;
    for (const MINAL_T& m : p.minals) s += m.x;
    return s;
  }
  /// Runs the thermometer and returns the status.
  static int Get(PHASE_T& p) {
    int status = 0;
    THERMO_PHASEGET(p, p.t, status);
    return status;
  }
};

TEST_F(Thermo, OlivineSaturationIsTheRootOfOneMinusSumX) {
  Init({{"_THERM_Ol.DAT", kOlivine}});
  PHASE_T& ol = Phase(ix.Ol);
  ASSERT_EQ(Get(ol), 0);
  const double T = ol.t;
  EXPECT_GT(T, 1273.15);
  EXPECT_LT(T, 1873.15);
  // F changes sign at T and vanishes there to the Brent tolerance.
  EXPECT_NEAR(THERMO_PHASEGETCOMPOS(T), 0.0, 1e-11);
  EXPECT_GT(THERMO_PHASEGETCOMPOS(T * (1 + 1e-9)), 0.0);
  EXPECT_LT(THERMO_PHASEGETCOMPOS(T * (1 - 1e-9)), 0.0);
  ASSERT_EQ(Get(ol), 0);
  EXPECT_NEAR(SumX(ol), 1.0, 1e-15);
  // Magnesian olivine from a basalt; the two end-members not in the files have x = 0.
  EXPECT_GT(ol.minals(ix.ol_Fo).x, 0.7);
  EXPECT_GT(ol.minals(ix.ol_Fa).x, 0.0);
  EXPECT_DOUBLE_EQ(ol.minals(ix.ol_Ca).x, 0.0);
  // The cache is empty again after the call.
  EXPECT_DOUBLE_EQ(ARR_SUM(CHEM.system.cache), 0.0);

  // The shift is added to the root; the temperature argument changes nothing.
  ol.shift = 12.5;
  int status = 0;
  THERMO_PHASEGET(ol, 99999.0, status);
  EXPECT_EQ(status, 0);
  EXPECT_NEAR(ol.t, T + 12.5, 1e-9);
}

TEST_F(Thermo, DisabledPhaseMeltAndPhaseWithoutTerms) {
  Init({{"_THERM_Ol.DAT", kOlivine}});
  PHASE_T& ol = Phase(ix.Ol);
  ol.enabled = false;
  ol.shift = 20.0;
  ol.minals(ix.ol_Fo).x = 0.9;
  EXPECT_EQ(Get(ol), 0);
  EXPECT_DOUBLE_EQ(ol.t, 273.15);  // without the shift
  EXPECT_DOUBLE_EQ(SumX(ol), 0.0);

  PHASE_T& aug = Phase(ix.Ag);  // no thermometer files
  aug.shift = 7.0;
  aug.minals(1).x = 0.25;
  EXPECT_EQ(Get(aug), 0);
  EXPECT_DOUBLE_EQ(aug.t, 507.0);
  EXPECT_DOUBLE_EQ(aug.minals(1).x, 0.25);

  PHASE_T& melt = CHEM.melt();
  melt.t = 1234.0;
  const long long before = THERMO_EVALUATIONS();
  EXPECT_EQ(Get(melt), 0);
  EXPECT_DOUBLE_EQ(melt.t, 1234.0);
  EXPECT_EQ(THERMO_EVALUATIONS(), before);
}

TEST_F(Thermo, FailuresLeaveTheTemperature) {
  Init({{"_THERM_Ol.DAT", kOlivine}});
  PHASE_T& ol = Phase(ix.Ol);
  ol.t = 1000.0;
  PHASE_T& melt = CHEM.melt();

  melt.ml(ix.CaO) = -1e-9;  // negative melt component
  testing::internal::CaptureStdout();
  EXPECT_EQ(Get(ol), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] [THERMO_PhaseGet]\n");
  EXPECT_DOUBLE_EQ(ol.t, 1000.0);
  melt.ml(ix.CaO) = 0.1;

  EXPECT_EQ(Get(ol), 0);
  EXPECT_GT(ol.t, 1000.0);
}

TEST_F(Thermo, NoEndMemberWithAMeltComponent) {
  Init({{"_THERM_Il.DAT", FeTiOxide()}});
  PHASE_T& il = Phase(ix.Il);
  il.t = 1000.0;
  for (int i : {ix.TiO2, ix.Fe2O3, ix.FeO, ix.Al2O3, ix.MgO}) CHEM.melt().x(i) = 0.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Get(il), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] [THERMO_PhaseGet]\n");
  EXPECT_DOUBLE_EQ(il.t, 1000.0);
}

TEST_F(Thermo, BracketWithoutSignChangeIsReported) {
  // K below 1 at every temperature of the range: F stays positive.
  Init({{"_THERM_Ol.DAT", "#Fo\tMgO*2+SiO2*1\n\t-30\tc\n\t10\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"}});
  PHASE_T& ol = Phase(ix.Ol);
  ol.t = 1000.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Get(ol), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] Error during calculation equilbrium temperature for Olivine\n");
  EXPECT_DOUBLE_EQ(ol.t, 1000.0);
}

TEST_F(Thermo, MixedSignsWithoutRootsAreSaidAndReadAsTheLowestTemperature) {
  // 1/T coefficients of both signs and x far below 1 at every temperature: no root.
  Init({{"_THERM_Ol.DAT",
         "#Fo\tMgO*2+SiO2*1\n\t-30\tc\n\t10\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
         "#Fa\tFeO*2+SiO2*1\n\t-30\tc\n\t-10\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"}});
  PHASE_T& ol = Phase(ix.Ol);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Get(ol), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] Mueller's search found no two saturation temperatures for Olivine: it is read as 273.15 K, below "
            "every path\n");
  EXPECT_DOUBLE_EQ(ol.t, 273.15 + ol.shift);
}

TEST_F(Thermo, MixedSignsUseTheFixedIntervalOrTheMuellerSearch) {
  // Fayalite with a negative 1/T coefficient: F(1000) < 0 < F(1800).
  Init({{"_THERM_Ol.DAT",
         "#Fo\tMgO*2+SiO2*1\n\t-8.2\tc\n\t15000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
         "#Fa\tFeO*2+SiO2*1\n\t-1.0\tc\n\t-2000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"}});
  PHASE_T& ol = Phase(ix.Ol);
  ASSERT_EQ(Get(ol), 0);
  EXPECT_GT(ol.t, 1000.0);
  EXPECT_LT(ol.t, 1800.0);
  EXPECT_NEAR(THERMO_PHASEGETCOMPOS(ol.t), 0.0, 1e-12);

  // x(Fo) falls and x(Fa) rises with T, each reaching 0.6 at 1100 K and
  // 1600 K: F has a maximum between two roots inside [1000, 1800], so F(1000)
  // and F(1800) are both negative.
  PHASE_T& ol2 = Phase(ix.Ol);
  MINAL_T& fo = ol2.minals(ix.ol_Fo);
  MINAL_T& fa = ol2.minals(ix.ol_Fa);
  const double a_fo = CHEM_PHASEMINALGETACTIVITY(fo, CHEM.melt().x);
  const double a_fa = CHEM_PHASEMINALGETACTIVITY(fa, CHEM.melt().x);
  fo.coef_inv_t = 20000.0;
  fo.term_coef(1) = std::log(0.6 / a_fo) - 20000.0 / 1100.0;
  fa.coef_inv_t = -14000.0;
  fa.term_coef(1) = std::log(0.6 / a_fa) + 14000.0 / 1600.0;
  ASSERT_EQ(Get(ol2), 0);
  const double T1 = ol2.t;
  EXPECT_NEAR(THERMO_PHASEGETCOMPOS(T1), 0.0, 1e-9);
  EXPECT_LT(THERMO_PHASEGETCOMPOS(1000.0), 0.0);
  EXPECT_LT(THERMO_PHASEGETCOMPOS(1800.0), 0.0);
  EXPECT_GT(THERMO_PHASEGETCOMPOS(T1 + 1.0), 0.0);  // the smaller root: F rises through it
  EXPECT_LT(T1, 1800.0);
}

TEST_F(Thermo, PlagioclaseAlwaysBrackets) {
  // Mixed 1/T signs and a root near 2200 K, outside [1000, 1800]: F(1000) and
  // F(1800) agree, so any other mineral would take the two-root search, which
  // finds no second root here.
  Init({{"_THERM_Pl.DAT",
         "#An\tCaO*1+Al2O3*2+SiO2*2\n\t0\tc\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
         "#Ab\tNa2O*1+Al2O3*1+SiO2*3\n\t-12\tc\n\t-100\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"}});
  PHASE_T& pl = Phase(ix.Pl);
  MINAL_T& an = pl.minals(ix.pl_An);
  an.term_coef(1) = std::log(1.0 / CHEM_PHASEMINALGETACTIVITY(an, CHEM.melt().x)) - 20000.0 / 2200.0;
  ASSERT_EQ(Get(pl), 0);
  EXPECT_GT(pl.t, 1800.0);
  EXPECT_NEAR(pl.t, 2200.0, 5.0);
  EXPECT_NEAR(THERMO_PHASEGETCOMPOS(pl.t), 0.0, 1e-11);
  EXPECT_NEAR(SumX(pl), 1.0, 1e-15);
}

TEST_F(Thermo, FunctionIsFlatOutsideTheRangeAndExponentsAreLimited) {
  Init({{"_THERM_Ol.DAT", kOlivine}});
  PHASE_T& ol = Phase(ix.Ol);
  ASSERT_EQ(Get(ol), 0);
  EXPECT_DOUBLE_EQ(THERMO_PHASEGETCOMPOS(6000.0), THERMO_PHASEGETCOMPOS(5000.0));
  EXPECT_DOUBLE_EQ(THERMO_PHASEGETCOMPOS(100.0), THERMO_PHASEGETCOMPOS(273.15));
  MINAL_T& fo = ol.minals(ix.ol_Fo);
  fo.ln_kd = 800.0;
  fo.coef_inv_t = 0.0;
  fo.coef_p_t = 0.0;
  THERMO_PHASEGETCOMPOS(1500.0);
  EXPECT_DOUBLE_EQ(fo.x, fo.melt_activity * std::exp(709.782712893384));
  EXPECT_TRUE(std::isfinite(fo.x));
}

TEST_F(Thermo, EvaluationAllocatesNothing) {
  Init({{"_THERM_Ol.DAT", kOlivine}});
  PHASE_T& ol = Phase(ix.Ol);
  ASSERT_EQ(Get(ol), 0);
  const long long before = g_allocations;
  double s = 0.0;
  for (double T = 900.0; T < 1900.0; T += 10.0) s += THERMO_PHASEGETCOMPOS(T);
  EXPECT_EQ(g_allocations, before);
  EXPECT_TRUE(std::isfinite(s));
}

TEST_F(Thermo, MagnetiteTemperatureRuleAndSiteBalance) {
  Init({{"_THERM_Mt.DAT", FeTiOxide()}});
  CHEM.system.log_fo2 = -9.0;
  PHASE_T& mt = Phase(ix.Mt);
  ASSERT_EQ(Get(mt), 0);
  const double root = mt.t - std::exp(2.0);  // 1400 would give about 1407.39
  ASSERT_LT(mt.t, 1573.15);
  EXPECT_NEAR(THERMO_PHASEGETCOMPOS(root), 0.0, 1e-10);
  ASSERT_EQ(Get(mt), 0);
  EXPECT_NEAR(SumX(mt), 1.0, 1e-15);
  // The divalent site holds Fe2+ and Mg in the ratio of their equations.
  const double fe2_over_mg_raw = std::exp(-5.0 + 6.0) * (CHEM.melt().x(ix.FeO) + CHEM.melt().x(ix.Fe2O3)) /
                                 CHEM.melt().x(ix.MgO);
  EXPECT_NEAR(mt.minals(ix.mt_Fe2).x / mt.minals(ix.mt_Mg).x, fe2_over_mg_raw, 1e-9 * fe2_over_mg_raw);

  CHEM.system.log_fo2 = -0.5;  // exp(4.83): the ceiling applies
  ASSERT_EQ(Get(mt), 0);
  EXPECT_DOUBLE_EQ(mt.t, 1573.15);
}

TEST_F(Thermo, IlmeniteFractionsSumToOneAfterTheSiteBalance) {
  Init({{"_THERM_Il.DAT", FeTiOxide()}});
  PHASE_T& il = Phase(ix.Il);
  ASSERT_EQ(Get(il), 0);
  EXPECT_NEAR(SumX(il), 1.0, 1e-15);
  const double ti = il.minals(ix.il_Ti).x, fe2 = il.minals(ix.il_Fe2).x, mg = il.minals(ix.il_Mg).x;
  EXPECT_NEAR(fe2, ti - mg, 1e-15);  // Fe2+ and Mg fill what Ti leaves
  EXPECT_LE(mg, ti);
}

TEST_F(Thermo, PyroxeneAlEndMemberActsAsAPartitionCoefficient) {
  Init({{"_THERM_Op.INF", "#Al\n"},
        {"_THERM_Op.DAT",
         "#En\tMgO*1+SiO2*1\n\t-6\tc\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
         "#Fs\tFeO*1+SiO2*1\n\t-6.5\tc\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
         "#Al\tAl2O3*1+MgO*1\n\t0.3\tc\n\t0\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"}});
  PHASE_T& op = Phase(ix.Op);
  ASSERT_EQ(Get(op), 0);
  MINAL_T& al = op.minals(ix.op_Al);
  EXPECT_DOUBLE_EQ(al.melt_activity, 0.0);  // the model-1 activity of the Al end-member
  THERMO_PHASEGETCOMPOS(op.t);
  EXPECT_DOUBLE_EQ(al.x, 0.3 * CHEM.melt().x(ix.Al2O3));
  EXPECT_NEAR(THERMO_PHASEGETCOMPOS(op.t), 0.0, 1e-11);  // the sum is taken before
}

/// A pyroxene whose Wo end-member alone would saturate far above En and Fs:
/// `wo_c1` is the constant of its equation (-3 gives Wo far above any bound).
std::string PYROXENE_OF_CA(const char* wo_c1) {
  return std::string("#En\tMgO*1+SiO2*1\n\t-6\tc\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
                     "#Fs\tFeO*1+SiO2*1\n\t-6.5\tc\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
                     "#Wo\tCaO*1+SiO2*1\n\t") +
         wo_c1 + "\tc\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
}

/// Sum of a(j) K(j) at T of the end-members En, Fs and Wo as the equations
/// give them, Wo capped at `wo_ratio` (En + Fs) when the ratio is positive.
double SUM_X_AT(const PHASE_T& p, int en, int fs, int wo, double T, double wo_ratio) {
  auto x = [&](int k) { return p.minals(k).melt_activity * std::exp(p.minals(k).ln_kd + p.minals(k).coef_inv_t / T); };
  const double en_fs = x(en) + x(fs);
  const double x_wo = wo_ratio > 0.0 ? std::min(x(wo), wo_ratio * en_fs) : x(wo);
  return en_fs + x_wo;
}

/// The T at which SUM_X_AT is 1, by halving (the sum falls with T), K.
double ROOT_OF_SUM(const PHASE_T& p, int en, int fs, int wo, double wo_ratio) {
  double lo = 500.0, hi = 3000.0;
  for (int n = 0; n < 100; ++n) {
    const double mid = 0.5 * (lo + hi);
    (SUM_X_AT(p, en, fs, wo, mid, wo_ratio) > 1.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

TEST_F(Thermo, PyroxeneWoStaysWithinItsStoichiometricBound) {
  struct Case {
    const char* file;
    int CHEM_INDEX_T::*phase;
    int CHEM_INDEX_T::*en;
    int CHEM_INDEX_T::*fs;
    int CHEM_INDEX_T::*wo;
    double wo_max;  // M2 holds one Ca at most; the quadrilateral's solvus for the Ca-poor pyroxenes
  };
  const Case cases[] = {
      {"_THERM_Ag.DAT", &CHEM_INDEX_T::Ag, &CHEM_INDEX_T::ag_En, &CHEM_INDEX_T::ag_Fs, &CHEM_INDEX_T::ag_Wo, 0.5},
      {"_THERM_Pg.DAT", &CHEM_INDEX_T::Pg, &CHEM_INDEX_T::pg_En, &CHEM_INDEX_T::pg_Fs, &CHEM_INDEX_T::pg_Wo, 0.2},
      {"_THERM_Op.DAT", &CHEM_INDEX_T::Op, &CHEM_INDEX_T::op_En, &CHEM_INDEX_T::op_Fs, &CHEM_INDEX_T::op_Wo, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Init({{c.file, PYROXENE_OF_CA("-3")}});
    PHASE_T& px = Phase(ix.*c.phase);
    const int en = ix.*c.en, fs = ix.*c.fs, wo = ix.*c.wo;
    ASSERT_EQ(Get(px), 0);
    const double x_wo = px.minals(wo).x, x_quad = px.minals(en).x + px.minals(fs).x + x_wo;
    EXPECT_NEAR(x_wo / x_quad, c.wo_max, 1e-12);
    // The saturation temperature is the bounded pyroxene's, below that of the
    // unbounded fractions: the excess Ca stabilizes no more pyroxene.
    const double t_bounded = ROOT_OF_SUM(px, en, fs, wo, c.wo_max / (1.0 - c.wo_max));
    const double t_free = ROOT_OF_SUM(px, en, fs, wo, 0.0);
    EXPECT_NEAR(px.t, t_bounded, 1e-6);
    EXPECT_LT(px.t, t_free - 1.0);
  }
  // An augite whose Wo stays below 50 keeps the fractions of its equations.
  Init({{"_THERM_Ag.DAT", PYROXENE_OF_CA("-7.5")}});
  PHASE_T& ag = Phase(ix.Ag);
  ASSERT_EQ(Get(ag), 0);
  const double x_wo = ag.minals(ix.ag_Wo).x;
  EXPECT_LT(x_wo / (ag.minals(ix.ag_En).x + ag.minals(ix.ag_Fs).x + x_wo), 0.5);
  EXPECT_NEAR(ag.t, ROOT_OF_SUM(ag, ix.ag_En, ix.ag_Fs, ix.ag_Wo, 0.0), 1e-6);
}

/// Olivine and plagioclase whose equations read every condition the melt
/// terms are kept for: T and P (through "Pkb/TK": a "1/TK" or "logfO2" line
/// sets the coefficient of the equation's own term), log fO2 (also through
/// the buffer and dQFM), the iron ratio and the composition, with parameters
/// both minerals share.
const std::string kOlivineOfAllConditions =
    "#Fo\tMgO*2+SiO2*1\n"
    "\t-8.2\tconst\n\t15000\t1/TK\n\t0.5\tP/TK\n\t0.01\tlogfO2\n"
    "\t0.02\tlogfO2\n\t0.3\tFE2/FE*\n\t2\tPkb/TK\n\t0.01\tdQFM\n\t-0.2\tNBO/T\n\t0.5\tMgO\n"
    "\t0.1\tln(Si/O)\n"
    "#Fa\tFeO*2+SiO2*1\n"
    "\t-7.1\tconst\n\t12000\t1/TK\n\t0.5\tP/TK\n\t0\tlogfO2\n\t-0.1\tNBO/T\n\t40\tPkb/TK\n\t0.2\tFE2/FE*\n";
const std::string kPlagioclaseOfAllConditions =
    "#An\tCaO*1+Al2O3*2+SiO2*2\n\t-5\tc\n\t12000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "\t-0.3\tNBO/T\n\t0.01\tdQFM\n\t1\tPkb/TK\n\t0.1\tln(1-(Na+K)/(Si+Al))\n"
    "#Ab\tNa2O*1+Al2O3*1+SiO2*3\n\t-4\tc\n\t7000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n\t0.2\tNa2O\n\t0.1\tFE2/FE*\n";

struct MeltTerms : Thermo {
  void SetUp() override {
    Init({{"_THERM_Ol.DAT", kOlivineOfAllConditions}, {"_THERM_Pl.DAT", kPlagioclaseOfAllConditions}});
    CHEM.system.fe_ratio = 0.85;
  }
  static std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }
  /// What a thermometer call leaves: status, temperature, the end-members'
  /// fractions and equation values, and the T and P of the system record.
  static std::vector<std::uint64_t> Outcome(const PHASE_T& p, int status) {
    std::vector<std::uint64_t> o = {static_cast<std::uint64_t>(status), Bits(p.t), Bits(CHEM.system.t),
                                    Bits(CHEM.system.p)};
    for (const MINAL_T& m : p.minals)
      for (double v : {m.x, m.ln_kd, m.melt_activity}) o.push_back(Bits(v));
    return o;
  }
  /// ln_kd and activity of each end-member of `p`.
  static std::vector<std::uint64_t> Equations(const PHASE_T& p) {
    std::vector<std::uint64_t> o;
    for (const MINAL_T& m : p.minals)
      for (double v : {m.ln_kd, m.melt_activity}) o.push_back(Bits(v));
    return o;
  }
  /// Equations(p) with each term computing its own parameter by name, the four
  /// common ones taken at the start of the call.
  static std::vector<std::uint64_t> EquationsByName(PHASE_T& p) {
    SYSTEM_T& s = CHEM.system;
    const RVec& x = CHEM.melt().x;
    const MELT_CATIONS_T c = CHEM_MELTCATIONS(x);
    for (int slot : {kSlotLnSiO, kSlotLnSiSiAl, kSlotLnAlkSiAl, kSlotLogfO2})
      s.cache(slot) = CHEM_PARAMSGET(x, c, s, "", slot);
    for (MINAL_T& m : p.minals) {
      m.ln_kd = CHEM_PHASEMINALGETLNKD(m, CHEM.melt(), c, s);
      m.melt_activity = CHEM_PHASEMINALGETACTIVITY(m, x, c);
    }
    for (double& v : s.cache) v = 0.0;
    return Equations(p);
  }
  /// The thermometer of `p` with the melt terms kept from the calls before:
  /// its equations those of terms by name, its answers those of melt terms
  /// computed afresh from the same state, to the bit. The kept terms go on to
  /// the next call.
  static void ExpectKeptAsFresh(PHASE_T& p, const std::string& what) {
    const PHASE_T phase_before = p;
    const SYSTEM_T system_before = CHEM.system;
    const std::vector<std::uint64_t> by_name = EquationsByName(p);
    p = phase_before;
    CHEM.system = system_before;
    testing::internal::CaptureStdout();
    int status = 0;
    THERMO_PHASEGET(p, p.t, status);
    EXPECT_EQ(Equations(p), by_name) << p.name << " after " << what;
    const std::vector<std::uint64_t> kept = Outcome(p, status);
    const PHASE_T phase_kept = p;
    const SYSTEM_T system_kept = CHEM.system;
    const MELT_TERMS_T terms = THERMO.melt_terms;
    p = phase_before;
    CHEM.system = system_before;
    THERMO.melt_terms = MELT_TERMS_T{};
    status = 0;
    THERMO_PHASEGET(p, p.t, status);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(kept, Outcome(p, status)) << p.name << " after " << what;
    p = phase_kept;
    CHEM.system = system_kept;
    THERMO.melt_terms = terms;
  }
};

TEST_F(MeltTerms, KeptTermsGiveTheAnswersOfTermsComputedAfresh) {
  SYSTEM_T& s = CHEM.system;
  RVec& x = CHEM.melt().x;
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"the first call", [] {}},
      {"nothing", [] {}},
      {"one bit more MgO", [&] { x(ix.MgO) = std::nextafter(x(ix.MgO), 1.0); }},
      {"a new system T", [&] { s.t += 7.0; }},
      {"a new P", [&] { s.p = 2.0; }},
      {"a new log fO2", [&] { s.log_fo2 = -9.0; }},
      {"a new iron ratio", [&] { s.fe_ratio = 0.8; }},
      {"log fO2 from the buffer", [&] { s.log_fo2.reset(); s.buffer_index = ix.QFM; }},
      {"another buffer", [&] { s.buffer_index = ix.NNO; }},
      {"no P (read as 1 bar)", [&] { s.p = 0.0; }},
      {"no P again", [&] { s.p = 0.0; }},
      {"no T (the buffer read at 1200 degC)", [&] { s.t = 0.0; }},
      {"nothing after the defaults", [] {}},
      {"the conditions at the start", [&] { s.t = 1473.15; s.p = 1.0; s.log_fo2 = -8.0; s.buffer_index = 0; }},
  };
  for (const Step& step : steps)
    for (int i : {ix.Ol, ix.Pl}) {  // the plagioclase on the melt terms the olivine left
      step.change();
      ExpectKeptAsFresh(Phase(i), step.what);
    }
}

TEST_F(MeltTerms, MineralsOnOneMeltShareTheTerms) {
  ASSERT_EQ(Get(Phase(ix.Ol)), 0);
  const long long computed = THERMO.melt_terms.stamp;
  ASSERT_EQ(Get(Phase(ix.Pl)), 0);
  ASSERT_EQ(Get(Phase(ix.Ol)), 0);
  EXPECT_EQ(THERMO.melt_terms.stamp, computed) << "the same melt: nothing computed again";
  CHEM.melt().x(ix.CaO) = std::nextafter(CHEM.melt().x(ix.CaO), 0.0);
  ASSERT_EQ(Get(Phase(ix.Pl)), 0);
  EXPECT_GT(THERMO.melt_terms.stamp, computed);
}

TEST_F(MeltTerms, RebuiltTablesDoNotTakeTheTermsOfTheOldOnes) {
  ASSERT_EQ(Get(Phase(ix.Ol)), 0);
  const double before = Phase(ix.Ol).t;
  // The same melt and conditions on tables built again, whose SiO2 carries
  // more oxygen: every parameter of the oxygens per cation changes.
  SetUp();
  CHEM.oxides(ix.SiO2).oxygens = 2.5;
  ExpectKeptAsFresh(Phase(ix.Ol), "the tables were built again");
  EXPECT_NE(Phase(ix.Ol).t, before);
}

/// Five minerals of the fixtures together: olivine, plagioclase with 1/T
/// coefficients of both signs, Fe-Ti oxides and an orthopyroxene with its Al
/// end-member as a partition coefficient.
struct WarmStart : Thermo {
  void SetUp() override {
    Init({{"_THERM_Ol.DAT", kOlivine},
          {"_THERM_Pl.DAT",
           "#An\tCaO*1+Al2O3*2+SiO2*2\n\t0\tc\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
           "#Ab\tNa2O*1+Al2O3*1+SiO2*3\n\t-12\tc\n\t-100\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"},
          // Mg well below Ti: with as much Mg as Ti, ilmenite's site balance
          // moves 0.01 between Mg and Fe2+ on the last bit of the root.
          {"_THERM_Il.DAT", FeTiOxide("-7.5")},
          {"_THERM_Mt.DAT", FeTiOxide()},
          {"_THERM_Op.INF", "#Al\n"},
          {"_THERM_Op.DAT",
           "#En\tMgO*1+SiO2*1\n\t-6\tc\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
           "#Fs\tFeO*1+SiO2*1\n\t-6.5\tc\n\t9000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
           "#Al\tAl2O3*1+MgO*1\n\t0.3\tc\n\t0\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"}});
    CHEM.system.log_fo2 = -9.0;
  }
  void TearDown() override {
    THERMO.warm_start = true;
    Thermo::TearDown();
  }
  struct Outcome {
    double t;
    std::vector<double> x;
    long long evaluations;
  };
  /// The thermometer from a previous temperature `t_before`.
  static Outcome Solve(PHASE_T& p, double t_before, bool warm) {
    THERMO.warm_start = warm;
    p.t = t_before;
    const long long before = THERMO_EVALUATIONS();
    EXPECT_EQ(Get(p), 0) << p.name;
    Outcome o{p.t, {}, THERMO_EVALUATIONS() - before};
    for (const MINAL_T& m : p.minals) o.x.push_back(m.x);
    return o;
  }
};

TEST_F(WarmStart, SameSaturationFromAnyPreviousTemperature) {
  for (int i : {ix.Ol, ix.Pl, ix.Il, ix.Mt, ix.Op}) {
    PHASE_T& p = Phase(i);
    const Outcome cold = Solve(p, 0.0, false);
    const double near = cold.t + 0.3;
    for (const double t_before : {cold.t, near, cold.t - 40.0, cold.t + 700.0, 0.0, 99999.0, -1e300}) {
      const Outcome warm = Solve(p, t_before, true);
      EXPECT_NEAR(warm.t, cold.t, 1e-9) << p.name << " from " << t_before;
      ASSERT_EQ(warm.x.size(), cold.x.size());
      for (std::size_t k = 0; k < cold.x.size(); ++k)
        EXPECT_NEAR(warm.x[k], cold.x[k], 1e-12) << p.name << " end-member " << k + 1 << " from " << t_before;
    }
    // From within 1 K of the root: the 1 K bracket, a few Brent steps and the
    // final evaluation, half of a cold search. More means the search did not
    // start at the root behind `t` (magnetite's rise not taken off, say).
    constexpr long long kWarmEvaluations = 7;
    for (const double t_before : {cold.t, near}) {
      const long long evaluations = Solve(p, t_before, true).evaluations;
      EXPECT_LT(evaluations, cold.evaluations) << p.name << " from " << t_before;
      EXPECT_LE(evaluations, kWarmEvaluations) << p.name << " from " << t_before;
    }
  }
}

TEST_F(WarmStart, ShiftedPhaseStartsFromItsRoot) {
  PHASE_T& ol = Phase(ix.Ol);
  const Outcome unshifted = Solve(ol, 0.0, false);
  ol.shift = 60.0;  // far beyond the first warm bracket
  const Outcome cold = Solve(ol, 0.0, false);
  EXPECT_EQ(cold.t, unshifted.t + 60.0);
  const Outcome warm = Solve(ol, cold.t, true);
  EXPECT_NEAR(warm.t, cold.t, 1e-9);
  ol.shift = 0.0;
  EXPECT_EQ(warm.evaluations, Solve(ol, unshifted.t, true).evaluations) << "the search starts at the root";
}

/// The cold bracket of a phase from its end-members' equations, computed
/// here on its own (K): from the lowest temperature at which one end-member
/// alone would reach (m + 1)/m of the phase to the highest at which one has
/// K = 1 (the log fO2 term left out), each kept within the thermometer's
/// range; eps keeps the denominators off zero.
std::pair<double, double> COLD_BRACKET_OF(const PHASE_T& p) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  constexpr double t_min_K = 273.15, t_max_K = 5000.0, t_out_of_range_K = 5000.15;
  const double m = static_cast<double>(p.minals.size());
  const double p_bar_above_1 = 1000.0 * CHEM.system.p - 1.0;
  double lo = std::numeric_limits<double>::max(), hi = -lo;
  for (const MINAL_T& e : p.minals) {
    if (!(e.melt_activity > 0.0)) continue;
    const double N = e.coef_inv_t + e.coef_p_t * p_bar_above_1;
    lo = std::min(lo, N / (std::log((m + 1.0) / (m * (e.melt_activity + eps))) + eps - e.ln_kd));
    hi = std::max(hi, N / (eps - e.ln_kd));
  }
  double a = std::max(t_min_K, lo);
  if (a > t_out_of_range_K) a = t_min_K;
  const double b = (hi < t_min_K || hi > t_out_of_range_K) ? t_max_K : hi;
  return {a, b};
}

/// IMSL's ZBREN as the program's solver kit is documented to behave, built
/// here from GSL's Brent step alone: the ends are evaluated first, every GSL
/// iterate costs one evaluation of F, the best estimate is the end of GSL's
/// bracket with the smaller |F|, and the search stops when F there is 0 or
/// the bracket is no wider than 2 max(errabs, errrel |b|). Returns the best
/// estimate and the evaluations spent, or NaN when the limit is reached.
struct ZBREN_OUTCOME {
  double root;
  long long evaluations;
};
ZBREN_OUTCOME ZBREN_WITH_GSL(double a, double b, double errabs, double errrel, long long maxfn) {
  struct RECORD {
    std::vector<std::pair<double, double>> seen;  // (T, F) of every evaluation
    bool setting_up = false;
    double F(double T) {
      if (setting_up)
        for (const auto& [x, f] : seen)
          if (x == T) return f;
      const double f = THERMO_PHASEGETCOMPOS(T);
      seen.emplace_back(T, f);
      return f;
    }
    double At(double T) const {
      for (auto it = seen.rbegin(); it != seen.rend(); ++it)
        if (it->first == T) return it->second;
      return std::nan("");
    }
  } rec;
  rec.F(a);
  rec.F(b);
  gsl_function fn{[](double T, void* r) { return static_cast<RECORD*>(r)->F(T); }, &rec};
  std::unique_ptr<gsl_root_fsolver, decltype(&gsl_root_fsolver_free)> s(
      gsl_root_fsolver_alloc(gsl_root_fsolver_brent), &gsl_root_fsolver_free);
  rec.setting_up = true;
  EXPECT_EQ(gsl_root_fsolver_set(s.get(), &fn, std::min(a, b), std::max(a, b)), GSL_SUCCESS);
  rec.setting_up = false;
  for (;;) {
    const double lo = gsl_root_fsolver_x_lower(s.get()), hi = gsl_root_fsolver_x_upper(s.get());
    const bool lo_better = std::fabs(rec.At(lo)) < std::fabs(rec.At(hi));
    const double best = lo_better ? lo : hi, other = lo_better ? hi : lo;
    const long long spent = static_cast<long long>(rec.seen.size());
    if (rec.At(best) == 0.0 || std::fabs(best - other) <= 2.0 * std::max(errabs, errrel * std::fabs(best)))
      return {best, spent};
    if (spent >= maxfn) return {std::nan(""), spent};
    EXPECT_EQ(gsl_root_fsolver_iterate(s.get()), GSL_SUCCESS);
  }
}

TEST_F(WarmStart, ColdSearchIsTheCalibratedOneWhateverTheTemperatureBefore) {
  // The calibrated search: ZBREN on the cold bracket, errabs = errrel = 100
  // machine epsilons, at most 50 evaluations, then one evaluation at the zero
  // for the end-member fractions. The test's own bracket and search must give
  // the program's saturation temperature to the last bit and its evaluations
  // exactly: another bracket, tolerance or Brent step ends elsewhere within
  // the tolerance, and a missing or extra evaluation of F shows in the count.
  constexpr double kTol = 100.0 * std::numeric_limits<double>::epsilon();
  constexpr long long kMaxEvaluations = 50;
  for (const int i : {ix.Ol, ix.Pl, ix.Il, ix.Mt, ix.Op}) {
    PHASE_T& p = Phase(i);
    const Outcome first = Solve(p, 0.0, false);
    const auto [a, b] = COLD_BRACKET_OF(p);
    const ZBREN_OUTCOME zbren = ZBREN_WITH_GSL(a, b, kTol, kTol, kMaxEvaluations);
    // magnetite lies exp(log fO2 / 3 + 5) above the zero, to at most 1573.15 K
    const double expected_t =
        i == ix.Mt ? std::min(1573.15, zbren.root + std::exp(LOGFO2_OR_ZERO(CHEM.system) / 3.0 + 5.0)) : zbren.root;
    EXPECT_EQ(first.t, expected_t) << p.name;
    EXPECT_EQ(first.evaluations, zbren.evaluations + 1) << p.name;
    for (const double t_before : {first.t, first.t + 0.3, 99999.0}) {
      const Outcome again = Solve(p, t_before, false);
      EXPECT_EQ(again.t, first.t) << p.name << " from " << t_before;
      EXPECT_EQ(again.x, first.x) << p.name << " from " << t_before;
      EXPECT_EQ(again.evaluations, first.evaluations) << p.name << " from " << t_before;
    }
  }
}

TEST_F(WarmStart, MixedSignsOutsidePlagioclaseAreNotWarmStarted) {
  // The fixed interval 1000-1800 K serves this olivine, warm start or not.
  PHASE_T& ol = Phase(ix.Ol);
  ol.minals(ix.ol_Fa).coef_inv_t = -2000.0;
  const Outcome cold = Solve(ol, 0.0, false);
  ASSERT_GT(cold.t, 1000.0);
  ASSERT_LT(cold.t, 1800.0);
  const Outcome warm = Solve(ol, cold.t, true);
  EXPECT_EQ(warm.t, cold.t);
  EXPECT_EQ(warm.x, cold.x);
  EXPECT_EQ(warm.evaluations, cold.evaluations);
}

TEST_F(WarmStart, WarmSearchAllocatesNothing) {
  PHASE_T& ol = Phase(ix.Ol);
  (void)Solve(ol, 0.0, true);  // the first call resolves the equation terms
  const double root = ol.t;
  const long long before = g_allocations;
  int status = 0;
  for (const double t_before : {root, root + 0.3, root - 40.0, 0.0}) THERMO_PHASEGET(ol, t_before, status);
  EXPECT_EQ(g_allocations, before);
  EXPECT_EQ(status, 0);
  THERMO.warm_start = false;  // the calibrated search keeps its evaluation record
  THERMO_PHASEGET(ol, root, status);
  EXPECT_GT(g_allocations, before);
}

}  // namespace
