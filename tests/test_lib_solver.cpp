// The solver kit on hard and easy functions: Brent in a bracket (through GSL
// and inline, which must agree), Mueller's real zeros, and the hybrid Powell
// method for two equations; failures reported as statuses with the best
// estimate kept, exceptions carried out unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "modules/_lib_calc.h"
#include "modules/_lib_solver.h"

namespace {

// Checks the solvers against functions whose zeros are known in closed form or to full double
// precision. Most tests run a table of cases through a small wrapper that counts calls, then
// compare the count, the status and the returned estimate with what the case demands. The two
// Brent finders share one table, so that the GSL result serves as the reference for the inline
// one. Each solver is also given input it must refuse or give up on, and a function that throws in
// the middle of a search. All tests use the Solver fixture, which initialises the kit first.
constexpr double kPi = 3.14159265358979323846;
// NaN serves as a bad function value and, since it equals nothing, as a start value that no real
// evaluation can match.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
/// The program's tolerance for saturation temperatures (relative and absolute).
constexpr double kTolT = 2.220446049250313e-14;

class Solver : public ::testing::Test {
 protected:
  // GoogleTest calls this before each TEST_F, so SOLVER_INIT runs many times in one process and
  // has to tolerate being repeated.
  void SetUp() override { SOLVER_INIT(); }
};

/// A saturation-like function of temperature (K): 1 - exp(10 - 15000 / T),
/// zero at 1500 K, steep at the low end of the bracket.
double SATURATION_LIKE(double T_K) { return 1.0 - std::exp(10.0 - 15000.0 / T_K); }

struct BrentCase {
  const char* name;
  double (*f)(double);
  double lo, hi, root;
  // The finder gets errabs and errrel; tol is the looser margin the test allows between b and
  // root. For the saturation case, kTolT relative to 1500 K is about 3.3e-11, while tol is 1e-9.
  double errabs, errrel, tol;
};

// The harder cases defeat simple interpolation. Near its zero (x-1)^7 is tiny, 1e-14 at a distance
// of 0.01, so a small value does not mean a close x. For x^20 - 1 the ends give about -1 and
// 1048575, so a straight line between them crosses zero almost at the lower end.
const BrentCase kBrentCases[] = {
    {"sin x near pi", [](double x) { return std::sin(x); }, 3.0, 4.0, kPi, 1e-12, 1e-12, 1e-11},
    {"cos x - x", [](double x) { return std::cos(x) - x; }, 0.0, 3.0, 0.7390851332151607, 1e-12, 1e-12, 1e-11},
    {"(x-1)^7, flat at the zero", [](double x) { return std::pow(x - 1.0, 7); }, 0.9, 1.2, 1.0, 1e-10, 1e-10, 1e-9},
    {"x^20 - 1", [](double x) { return std::pow(x, 20) - 1.0; }, 0.1, 2.0, 1.0, 1e-12, 1e-12, 1e-11},
    {"saturation temperature", SATURATION_LIKE, 1000.0, 1800.0, 1500.0, kTolT, kTolT, 1e-9},
};

}  // namespace

TEST_F(Solver, ZbrenFindsZerosWithEndsInEitherOrder) {
  for (const BrentCase& c : kBrentCases) {
    for (const bool reversed : {false, true}) {
      int calls = 0;
      const SOLVER_FN1 f = [&](double x) {
        ++calls;
        EXPECT_GE(x, c.lo) << c.name;  // every evaluation inside the bracket
        EXPECT_LE(x, c.hi) << c.name;
        return c.f(x);
      };
      const ZBREN_RESULT r = reversed ? CALC_ZBREN(f, c.hi, c.lo, c.errabs, c.errrel, 100)
                                      : CALC_ZBREN(f, c.lo, c.hi, c.errabs, c.errrel, 100);
      EXPECT_EQ(r.status, kSolverOk) << c.name;
      EXPECT_NEAR(r.b, c.root, c.tol) << c.name << (reversed ? " (reversed)" : "");
      EXPECT_EQ(r.evaluations, calls) << c.name;
      // Either the bracket has shrunk to twice the tolerance or b is an exact zero, where the
      // finder may stop with a wide bracket. At 1500 K with kTolT the width allowed is about
      // 6.7e-11.
      const bool narrow = std::fabs(r.b - r.a) <= 2.0 * std::fmax(c.errabs, c.errrel * std::fabs(r.b));
      EXPECT_TRUE(narrow || c.f(r.b) == 0.0) << "stopping rule: " << c.name;
      EXPECT_LE(std::fabs(c.f(r.b)), std::fabs(c.f(r.a))) << "b is the better end: " << c.name;
    }
  }
}

TEST_F(Solver, ZbrenSaturationSettingsConvergeWithinFiftyEvaluations) {
  const ZBREN_RESULT r = CALC_ZBREN(SATURATION_LIKE, 1000.0, 1800.0, kTolT, kTolT, 50);
  EXPECT_EQ(r.status, kSolverOk);
  EXPECT_LE(r.evaluations, 50);
  EXPECT_NEAR(r.b, 1500.0, 1e-9);
}

TEST_F(Solver, ZbrenZeroAtAnEndAndNoSignChange) {
  const SOLVER_FN1 line = [](double x) { return x - 2.0; };
  ZBREN_RESULT r = CALC_ZBREN(line, 2.0, 5.0, 1e-10, 1e-10, 50);
  EXPECT_EQ(r.status, kSolverOk);
  EXPECT_EQ(r.b, 2.0);
  // Both ends are evaluated even though the first is already the zero, and the zero is returned in
  // b although it was passed as the first end.
  EXPECT_EQ(r.evaluations, 2);
  r = CALC_ZBREN(line, 0.0, 2.0, 1e-10, 1e-10, 50);
  EXPECT_EQ(r.status, kSolverOk);
  EXPECT_EQ(r.b, 2.0);

  const SOLVER_FN1 positive = [](double x) { return x * x + 1.0; };
  r = CALC_ZBREN(positive, -1.0, 3.0, 1e-10, 1e-10, 50);
  // With values 2 at -1 and 10 at 3 there is no bracket, so the rule that b is the better end does
  // not apply and the ends are not swapped.
  EXPECT_EQ(r.status, kSolverNoSignChange);
  EXPECT_EQ(r.b, 3.0) << "b left as given";
  EXPECT_EQ(r.evaluations, 2);
}

TEST_F(Solver, ZbrenEvaluationLimitKeepsBestEstimate) {
  const auto hard = [](double x) { return std::pow(x - 1.0, 7); };
  // A limit of 2 is used up by the two ends alone; 3 and 6 stop the search after one and four
  // steps inside the bracket.
  for (const int maxfn : {2, 3, 6}) {
    int calls = 0;
    const SOLVER_FN1 f = [&](double x) {
      ++calls;
      return hard(x);
    };
    // A zero absolute and a 1e-15 relative tolerance are out of reach in so few evaluations, so
    // the limit is what ends the search.
    const ZBREN_RESULT r = CALC_ZBREN(f, 0.0, 1.5, 0.0, 1e-15, maxfn);
    EXPECT_EQ(r.status, kSolverMaxEvaluations) << maxfn;
    EXPECT_EQ(calls, maxfn);
    EXPECT_EQ(r.evaluations, maxfn);
    EXPECT_GE(std::fmin(r.a, r.b), 0.0);
    EXPECT_LE(std::fmax(r.a, r.b), 1.5);
    EXPECT_TRUE(hard(r.a) * hard(r.b) <= 0.0) << "still a bracket";
    // The start values are -1 at 0 and 0.5^7, about 0.0078, at 1.5, so 1.5 is the better start.
    EXPECT_LE(std::fabs(hard(r.b)), std::fabs(hard(1.5))) << "b no worse than the better start";
  }
}

TEST_F(Solver, ZbrenNonFiniteValueIsAFailure) {
  // Both ends are finite, -0.45 and 0.55, so the failure arises during the search: the straight
  // line between them crosses zero at 0.45 and the midpoint is 0.5, both inside the hole.
  const SOLVER_FN1 hole = [](double x) { return x > 0.3 && x < 0.6 ? kNaN : x - 0.45; };
  EXPECT_EQ(CALC_ZBREN(hole, 0.0, 1.0, 1e-10, 1e-10, 50).status, kSolverBadFunction);
  const SOLVER_FN1 bad_end = [](double x) { return x < 0.1 ? kNaN : x - 0.45; };
  EXPECT_EQ(CALC_ZBREN(bad_end, 0.0, 1.0, 1e-10, 1e-10, 50).status, kSolverBadFunction);
}

TEST_F(Solver, ZbrenCarriesExceptionsOut) {
  // Calls 1 and 2 are the evaluations of the ends, while call 4 falls inside the iteration, so
  // both phases are covered.
  for (const int throw_at : {1, 2, 4}) {
    int calls = 0;
    const SOLVER_FN1 f = [&](double x) {
      if (++calls == throw_at) PROGRAM_END(kExitFailure);
      return std::exp(x) - 1.5;
    };
    try {
      (void)CALC_ZBREN(f, 0.0, 1.0, 1e-12, 1e-12, 50);
      // Reached only if the finder swallowed the exception and returned normally; without this
      // line such a loss would pass unnoticed.
      ADD_FAILURE() << "no exception at call " << throw_at;
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.status, kExitFailure);
    }
  }
  // The same demand for an exception other than ProgramEnd: its type must survive the way through
  // the finder.
  int calls = 0;
  const SOLVER_FN1 g = [&](double x) {
    if (++calls == 3) throw std::runtime_error("melt composition unusable");
    return std::exp(x) - 1.5;
  };
  EXPECT_THROW((void)CALC_ZBREN(g, 0.0, 1.0, 1e-12, 1e-12, 50), std::runtime_error);
}

namespace {

/// One bracket for both Brent finders, with the status both must report.
struct ZbrenPair {
  const char* name;
  double (*f)(double);
  double lo, hi;
  double errabs, errrel;
  // The limit includes the two end evaluations.
  int maxfn;
  int status;
};

// In the thermometer-like cases the lower end gives a huge negative value, about -3.5e19 in the
// first, against nearly 1 at 5000 K. Converging within 50 evaluations there means that the finder
// cannot rely on interpolation alone.
const ZbrenPair kZbrenPairs[] = {
    {"linear", [](double x) { return 3.0 * x - 2.0; }, -5.0, 7.0, 1e-12, 1e-12, 50, kSolverOk},
    {"cubic, flat about its zero", [](double x) { return std::pow(x - 1.0, 3) - 1e-6 * (x - 1.0); }, -2.0, 3.0,
     1e-12, 1e-12, 100, kSolverOk},
    {"thermometer-like over the whole range",
     [](double T) { return 1.0 - 0.02 * std::exp(-6.0 + 15000.0 / T); }, 273.15, 5000.0, kTolT, kTolT, 50,
     kSolverOk},
    {"thermometer-like, steep, root near 2360 K", [](double T) { return 1.0 - 0.5 * std::exp(-12.0 + 30000.0 / T); },
     273.15, 5000.0, kTolT, kTolT, 50, kSolverOk},
    {"x^20 - 1", [](double x) { return std::pow(x, 20) - 1.0; }, 0.1, 2.0, 1e-12, 1e-12, 50, kSolverOk},
    {"root at the lower end", [](double x) { return x - 2.0; }, 2.0, 5.0, 1e-10, 1e-10, 50, kSolverOk},
    {"root at the upper end", [](double x) { return x - 2.0; }, 0.0, 2.0, 1e-10, 1e-10, 50, kSolverOk},
    {"ends of the same sign", [](double x) { return x * x + 1.0; }, -1.0, 3.0, 1e-10, 1e-10, 50,
     kSolverNoSignChange},
    {"NaN inside the bracket", [](double x) { return x > 0.3 && x < 0.6 ? kNaN : x - 0.45; }, 0.0, 1.0, 1e-10,
     1e-10, 50, kSolverBadFunction},
    {"NaN at an end", [](double x) { return x < 0.1 ? kNaN : x - 0.45; }, 0.0, 1.0, 1e-10, 1e-10, 50,
     kSolverBadFunction},
    {"evaluation limit on a flat zero", [](double x) { return std::pow(x - 1.0, 7); }, 0.0, 1.5, 0.0, 1e-15, 6,
     kSolverMaxEvaluations},
};

}  // namespace

TEST_F(Solver, InlineZbrenAgreesWithZbren) {
  for (const ZbrenPair& c : kZbrenPairs) {
    for (const bool reversed : {false, true}) {
      const double a = reversed ? c.hi : c.lo, b = reversed ? c.lo : c.hi;
      const std::string name = std::string(c.name) + (reversed ? " (reversed)" : "");
      int calls = 0;
      const auto counted = [&](double x) {
        ++calls;
        EXPECT_GE(x, c.lo) << name;  // every evaluation inside the bracket
        EXPECT_LE(x, c.hi) << name;
        return c.f(x);
      };
      // The GSL finder gets the bare function, so calls and the bracket checks concern the inline
      // finder alone.
      const ZBREN_RESULT gsl = CALC_ZBREN(c.f, a, b, c.errabs, c.errrel, c.maxfn);
      const ZBREN_RESULT r = CALC_ZBREN_INLINE(counted, a, b, c.errabs, c.errrel, c.maxfn);
      EXPECT_EQ(gsl.status, c.status) << name;
      EXPECT_EQ(r.status, c.status) << name;
      EXPECT_EQ(r.evaluations, calls) << name;
      EXPECT_LE(r.evaluations, c.maxfn) << name;
      if (c.status == kSolverMaxEvaluations) {
        EXPECT_EQ(r.evaluations, c.maxfn) << name;
        EXPECT_TRUE(c.f(r.a) * c.f(r.b) <= 0.0) << "still a bracket: " << name;
      }
      // Without a sign change or with a NaN there is no usable bracket, so the checks on a and b
      // are skipped. After the evaluation limit b must still be the better end, but no convergence
      // is asked for.
      if (c.status != kSolverOk && c.status != kSolverMaxEvaluations) continue;
      EXPECT_LE(std::fabs(c.f(r.b)), std::fabs(c.f(r.a))) << "b is the better end: " << name;
      if (c.status != kSolverOk) continue;
      const double tol = std::fmax(c.errabs, c.errrel * std::fabs(r.b));
      EXPECT_TRUE(c.f(r.b) == 0.0 || std::fabs(r.b - r.a) <= 2.0 * tol) << "stopping rule: " << name;
      // The cubic has three zeros in its bracket, at 0.999, 1 and 1.001, so this also demands that
      // both finders settle on the same one.
      EXPECT_NEAR(r.b, gsl.b, 4.0 * tol) << name;  // each within its bracket of 2 tol about the zero
      EXPECT_LE(r.evaluations, gsl.evaluations) << "no slower than GSL's step: " << name;
    }
  }
}

TEST_F(Solver, InlineZbrenFromKnownEndsCountsThemAsEvaluations) {
  int calls = 0;
  const auto f = [&](double T) {
    ++calls;
    return SATURATION_LIKE(T);
  };
  const ZBREN_RESULT whole = CALC_ZBREN_INLINE(f, 1000.0, 1800.0, kTolT, kTolT, 50);
  const int whole_calls = calls;
  calls = 0;
  const ZBREN_RESULT known =
      CALC_ZBREN_FROM_ENDS(f, 1000.0, SATURATION_LIKE(1000.0), 1800.0, SATURATION_LIKE(1800.0), kTolT, kTolT, 50);
  EXPECT_EQ(known.status, kSolverOk);
  // Exact equality is intended: the same end values must lead to the same steps, whoever computed
  // them. The reported evaluations agree too, while the real calls are two fewer.
  EXPECT_EQ(known.b, whole.b);
  EXPECT_EQ(known.evaluations, whole.evaluations);
  EXPECT_EQ(calls, whole_calls - 2) << "the given ends are not evaluated again";
  // The limit counts the given ends: a limit of 2 allows no further evaluation.
  calls = 0;
  const ZBREN_RESULT spent =
      CALC_ZBREN_FROM_ENDS(f, 1000.0, SATURATION_LIKE(1000.0), 1800.0, SATURATION_LIKE(1800.0), kTolT, kTolT, 2);
  EXPECT_EQ(spent.status, kSolverMaxEvaluations);
  EXPECT_EQ(calls, 0);
}

TEST_F(Solver, InlineZbrenLetsExceptionsThrough) {
  for (const int throw_at : {1, 2, 4}) {
    int calls = 0;
    const auto f = [&](double x) {
      if (++calls == throw_at) throw std::runtime_error("melt composition unusable");
      return std::exp(x) - 1.5;
    };
    EXPECT_THROW((void)CALC_ZBREN_INLINE(f, 0.0, 1.0, 1e-12, 1e-12, 50), std::runtime_error) << throw_at;
  }
}

TEST_F(Solver, ZrealTwoRealRoots) {
  struct Case {
    const char* name;
    double (*f)(double);
    // Equal guesses start both searches at the same point, and the second must still not return
    // the first zero again. The guesses {1.8, 5.5} lead to 2 and 5 and leave out the zero at 1.
    std::array<double, 2> guess;
    double lower, upper;  // the two roots expected, lower first
  };
  const Case cases[] = {
      {"parabola in kelvin, program guesses", [](double T) { return -(T - 1100.0) * (T - 1400.0) / 1e4; },
       {1000.0, 1000.0}, 1100.0, 1400.0},
      {"cubic with roots 1, 2, 5", [](double x) { return (x - 1.0) * (x - 2.0) * (x - 5.0); }, {0.0, 0.0}, 1.0, 2.0},
      {"cubic, one guess per root", [](double x) { return (x - 1.0) * (x - 2.0) * (x - 5.0); }, {1.8, 5.5}, 2.0, 5.0},
      {"exp(x) - 3x", [](double x) { return std::exp(x) - 3.0 * x; }, {1.0, 1.0}, 0.6190612867359451,
       1.5121345516578424},
  };
  for (const Case& c : cases) {
    const ZREAL_RESULT r = CALC_ZREAL(c.f, 2.220446049250313e-15, 2.220446049250313e-15, 1e-8, 0.01, 2, 100, c.guess);
    ASSERT_EQ(r.status, kSolverOk) << c.name;
    EXPECT_EQ(r.nfound, 2) << c.name;
    // The zeros may be found in either order, so they are sorted before the comparison.
    const double lo = std::fmin(r.x[0], r.x[1]), hi = std::fmax(r.x[0], r.x[1]);
    // The margin is relative for large zeros and absolute below 1: 1.1e-6 at 1100, but 1e-9 at
    // 0.62.
    EXPECT_NEAR(lo, c.lower, 1e-9 * std::fmax(1.0, std::fabs(c.lower))) << c.name;
    EXPECT_NEAR(hi, c.upper, 1e-9 * std::fmax(1.0, std::fabs(c.upper))) << c.name;
  }
}

TEST_F(Solver, ZrealWithoutRealRootsFailsWithinTheLimit) {
  const int itmax = 100;
  // Upper bound on evaluations: three starting points (each possibly drawn in),
  // then per Mueller step one value and its step halvings.
  const int max_calls = 3 * 31 + itmax * 31;
  // The limit works out at 93 + 3100 = 3193 calls. It covers one search, which is enough because
  // the first search already has to fail here.
  const auto run = [&](double (*fn)(double), std::array<double, 2> guess) {
    int calls = 0;
    const SOLVER_FN1 f = [&](double x) {
      ++calls;
      return fn(x);
    };
    const ZREAL_RESULT r = CALC_ZREAL(f, 2.220446049250313e-15, 2.220446049250313e-15, 1e-8, 0.01, 2, itmax, guess);
    // The kind of failure is left open, since a search without a zero may run out of steps or
    // wander to where the function is no longer finite.
    EXPECT_NE(r.status, kSolverOk);
    EXPECT_EQ(r.nfound, 0);
    EXPECT_LE(calls, max_calls);
  };
  run([](double T) { return 1.0 + std::pow((T - 1200.0) / 100.0, 2); }, {1000.0, 1000.0});
  run([](double x) { return x * x + 1.0; }, {0.0, 0.0});
  // Saturation-like in kelvin, never reaching one: exp overflows far away.
  run([](double T) { return 1.0 + std::exp(-std::pow((T - 1300.0) / 200.0, 2)); }, {1000.0, 1000.0});
}

TEST_F(Solver, ZrealOneRootOnlyReportsTheFirst) {
  // exp(x) - 1 has the single real zero 0: the second search must fail.
  const ZREAL_RESULT r = CALC_ZREAL([](double x) { return std::exp(x) - 1.0; }, 1e-15, 1e-15, 1e-8, 0.01, 2, 100,
                                    {1.0, 1.0});
  // A failure status does not void the zeros found before it: nfound tells how many entries of x
  // are valid. Asking for one zero of the same function succeeds below.
  EXPECT_EQ(r.status, kSolverMaxEvaluations);
  ASSERT_EQ(r.nfound, 1);
  EXPECT_NEAR(r.x[0], 0.0, 1e-12);
  const ZREAL_RESULT one =
      CALC_ZREAL([](double x) { return std::exp(x) - 1.0; }, 1e-15, 1e-15, 1e-8, 0.01, 1, 100, {1.0, 1.0});
  EXPECT_EQ(one.status, kSolverOk);
  EXPECT_EQ(one.nfound, 1);
}

TEST_F(Solver, ZrealCarriesExceptionsOut) {
  int calls = 0;
  const SOLVER_FN1 f = [&](double x) {
    if (++calls == 5) PROGRAM_END(kExitFailure);
    return x * x - 2.0;
  };
  EXPECT_THROW((void)CALC_ZREAL(f, 1e-15, 1e-15, 1e-8, 0.01, 2, 100, {1.0, 1.0}), ProgramEnd);
}

namespace {
/// Rosenbrock's system: 1 - x = 0, 10 (y - x^2) = 0, zero at (1, 1).
void ROSENBROCK(std::array<double, 2>& v, std::array<double, 2>& f) {
  // At the usual guess (-1.2, 1) the residuals are 2.2 and -4.4.
  f[0] = 1.0 - v[0];
  f[1] = 10.0 * (v[1] - v[0] * v[0]);
}
/// A circle and a line: x^2 + y^2 = 4, x = y, zero at (sqrt 2, sqrt 2); y is
/// kept non-negative by the residual routine.
void CIRCLE_LINE(std::array<double, 2>& v, std::array<double, 2>& f) {
  // Changes the solver's own vector, not a copy. It also rules out the second intersection at
  // (-sqrt 2, -sqrt 2), so the expected zero is the only one.
  if (v[1] < 0.0) v[1] = 0.0;
  f[0] = v[0] * v[0] + v[1] * v[1] - 4.0;
  f[1] = v[0] - v[1];
}
}  // namespace

TEST_F(Solver, NeqnfSolvesTwoByTwoSystems) {
  struct Case {
    const char* name;
    void (*fcn)(std::array<double, 2>&, std::array<double, 2>&);
    std::array<double, 2> guess, root;
  };
  const double s2 = std::sqrt(2.0);
  const Case cases[] = {{"Rosenbrock", ROSENBROCK, {-1.2, 1.0}, {1.0, 1.0}},
                        {"circle and line", CIRCLE_LINE, {3.0, 0.5}, {s2, s2}}};
  for (const Case& c : cases) {
    const NEQNF_RESULT r = CALC_NEQNF(c.fcn, 2.220446049250313e-12, 1000, c.guess);
    EXPECT_EQ(r.status, kSolverOk) << c.name;
    EXPECT_NEAR(r.x[0], c.root[0], 1e-10) << c.name;
    EXPECT_NEAR(r.x[1], c.root[1], 1e-10) << c.name;
    EXPECT_GT(r.iterations, 0) << c.name;
  }
}

TEST_F(Solver, NeqnfExactZeroAtTheGuess) {
  const NEQNF_RESULT r = CALC_NEQNF(ROSENBROCK, 1e-12, 1000, {1.0, 1.0});
  EXPECT_EQ(r.status, kSolverOk);
  // No step is taken when the residuals vanish at the guess, so callers must accept 0 iterations
  // with a good status.
  EXPECT_EQ(r.iterations, 0);
  EXPECT_EQ(r.x[0], 1.0);
}

TEST_F(Solver, NeqnfIterationLimitReturnsLastIterate) {
  const NEQNF_RESULT r = CALC_NEQNF(ROSENBROCK, 1e-15, 2, {-1.2, 1.0});
  // The iteration limit is reported with the same status as the evaluation limit of the bracket
  // finders.
  EXPECT_EQ(r.status, kSolverMaxEvaluations);
  EXPECT_EQ(r.iterations, 2);
  EXPECT_TRUE(std::isfinite(r.x[0]) && std::isfinite(r.x[1]));
  EXPECT_FALSE(r.x[0] == -1.2 && r.x[1] == 1.0) << "the iterate moved";
}

TEST_F(Solver, NeqnfStallReturnsTheMovedIterateWithFailure) {
  // The FeS fraction is clamped into [0, 1]; the equation wants 2, so the
  // residual is flat beyond 1 and the method cannot progress.
  int evaluations = 0;
  // Starting from NaN, the comparison at the end can hold only if the residual routine has really
  // run.
  std::array<double, 2> last_seen{kNaN, kNaN};
  const SOLVER_FCN2 fcn = [&](std::array<double, 2>& v, std::array<double, 2>& f) {
    ++evaluations;
    // The clamp is written back into v, so the guess 1.5 becomes 1 and f[0] cannot get closer to
    // zero than -1. The second equation still has its solution at 0.5.
    v[0] = std::fmin(1.0, std::fmax(0.0, v[0]));
    last_seen = v;
    f[0] = v[0] - 2.0;
    f[1] = v[1] - 0.5;
  };
  const NEQNF_RESULT r = CALC_NEQNF(fcn, 1e-12, 1000, {1.5, 0.0});
  EXPECT_NE(r.status, kSolverOk);
  EXPECT_LT(r.iterations, 1000) << "a stall is reported, not run to the limit";
  EXPECT_GE(r.x[0], 0.0);
  EXPECT_LE(r.x[0], 1.0) << "the returned iterate is the moved one";
  // This matters to residual routines that leave results behind as a side effect: what they last
  // stored then belongs to the returned x.
  EXPECT_EQ(r.x, last_seen) << "the last evaluation was at the returned iterate";
}

TEST_F(Solver, NeqnfNonFiniteResidualIsAFailure) {
  const SOLVER_FCN2 fcn = [](std::array<double, 2>& v, std::array<double, 2>& f) {
    f[0] = std::log(v[0]);  // NaN at the guess, below 0
    f[1] = v[1];
  };
  const NEQNF_RESULT r = CALC_NEQNF(fcn, 1e-12, 1000, {-1.0, 0.0});
  EXPECT_EQ(r.status, kSolverBadFunction);
}

TEST_F(Solver, NeqnfCarriesExceptionsOut) {
  for (const int throw_at : {1, 2, 6}) {
    int calls = 0;
    const SOLVER_FCN2 fcn = [&](std::array<double, 2>& v, std::array<double, 2>& f) {
      if (++calls == throw_at) PROGRAM_END(kExitFailure);
      ROSENBROCK(v, f);
    };
    EXPECT_THROW((void)CALC_NEQNF(fcn, 1e-12, 1000, {-1.2, 1.0}), ProgramEnd) << throw_at;
  }
}
