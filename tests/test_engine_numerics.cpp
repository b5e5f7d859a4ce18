// The engine's numerical tools on problems with known answers: Anderson
// acceleration of a fixed point, and the secant / Illinois steps on a gap.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "core/TORVELIX_GapBracket.h"
#include "modules/_lib_fixedpoint.h"

namespace {

using VEC = ANDERSON_T::VEC;

/// Iterates x := next(x, G(x)) from x0 until |G(x) - x| <= tol; the number of
/// images evaluated, or -1 when `max_evaluations` did not suffice.
int SOLVE(const std::function<void(const VEC&, VEC&)>& G, int n, VEC x, int depth, double tol, int max_evaluations,
          VEC& out) {
  ANDERSON_T a;
  ANDERSON_START(a, n, depth);
  VEC g{}, next{};
  for (int k = 1; k <= max_evaluations; ++k) {
    G(x, g);
    double r = 0.0;
    for (int i = 0; i < n; ++i) r = std::fmax(r, std::fabs(g[i] - x[i]));
    if (r <= tol) {
      out = x;
      return k;
    }
    ANDERSON_NEXT(a, x.data(), g.data(), next.data());
    x = next;
  }
  return -1;
}

// A linear map x := A x + b whose plain iteration contracts slowly (spectral
// radius 0.95) or diverges with oscillation (eigenvalue -1.6, the kind of
// negative feedback of a large mineral on its melt): Anderson with a history
// as long as the dimension solves it in a few more evaluations than unknowns.
struct LINEAR_CASE {
  const char* name;
  std::array<std::array<double, 3>, 3> A;
};

TEST(AndersonAcceleration, SolvesLinearMapsThePlainIterationCannot) {
  const LINEAR_CASE cases[] = {
      {"slow contraction", {{{0.95, 0.0, 0.0}, {0.0, 0.5, 0.1}, {0.0, 0.0, -0.3}}}},
      {"oscillating divergence", {{{-1.6, 0.2, 0.0}, {0.1, 0.3, 0.0}, {0.0, 0.0, 0.8}}}},
  };
  const std::array<double, 3> b = {0.2, -0.1, 0.4};
  for (const LINEAR_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    auto G = [&](const VEC& x, VEC& g) {
      for (int i = 0; i < 3; ++i) {
        g[i] = b[i];
        for (int j = 0; j < 3; ++j) g[i] += c.A[i][j] * x[j];
      }
    };
    VEC x{};
    const int evaluations = SOLVE(G, 3, VEC{}, 3, 1e-12, 30, x);
    ASSERT_GT(evaluations, 0);
    EXPECT_LE(evaluations, 8);
    VEC g{};
    G(x, g);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[i], x[i], 1e-11);
  }
}

// A nonlinear map on fractions that sum to one, like a two-end-member mineral
// against its melt: the Mg share of the mineral lowers the Mg of the melt.
TEST(AndersonAcceleration, ConvergesSuperlinearlyOnANonlinearSelfConsistentComposition) {
  auto G = [](const VEC& x, VEC& g) {
    const double melt_mg = 0.6 - 0.45 * x[0];
    const double k = 3.0 * std::exp(0.2 * x[0]);
    g[0] = k * melt_mg / (k * melt_mg + (1.0 - melt_mg));
    g[1] = 1.0 - g[0];
  };
  VEC x{};
  const VEC start = {0.5, 0.5};
  ASSERT_GT(SOLVE(G, 2, start, 1, 1e-13, 12, x), 0);
  VEC g{};
  G(x, g);
  EXPECT_NEAR(g[0], x[0], 1e-13);
  EXPECT_NEAR(x[0] + x[1], 1.0, 1e-14);
}

TEST(AndersonAcceleration, TheFirstStepAndADegenerateHistoryArePlainImages) {
  ANDERSON_T a;
  ANDERSON_START(a, 2, 2);
  const VEC x = {0.3, 0.7}, g = {0.4, 0.6};
  VEC next{};
  ANDERSON_NEXT(a, x.data(), g.data(), next.data());
  EXPECT_EQ(next[0], 0.4);
  // The same point again gives no difference to combine: the image again.
  ANDERSON_NEXT(a, x.data(), g.data(), next.data());
  EXPECT_EQ(next[0], 0.4);
  EXPECT_EQ(next[1], 0.6);
}

/// Drives the gap steps on g(s) until |g| <= tol; the number of gaps used.
int BALANCE_GAP(const std::function<double(double)>& gap, double s1, double tol, GAP_BRACKET_T& b) {
  GAP_START(b, 2, 3, gap(0.0));
  GAP_ADD(b, s1, gap(s1));
  for (int n = 2; n <= 60; ++n) {
    if (std::fabs(b.last.g) <= tol) return n;
    double s = 0.0;
    if (!GAP_NEXT(b, s)) return -1;
    GAP_ADD(b, s, gap(s));
  }
  return -1;
}

// Gaps of co-crystallizing minerals against the amount moved between them:
// steep and curved near a component that is nearly used up, nearly flat far
// from the balance, and linear.
TEST(GapBracket, BalancesCurvedGapsQuickly) {
  struct CASE {
    const char* name;
    std::function<double(double)> gap;
    double s1;
    double root;
  } cases[] = {
      {"linear", [](double s) { return 2.0 - 500.0 * s; }, 1e-4, 0.004},
      {"cubic", [](double s) { return 3.0 - 1e6 * s * s * s; }, 1e-3, std::cbrt(3e-6)},
      {"exponential", [](double s) { return 1.0 - std::exp(2000.0 * s) + 1e-3; }, 1e-5, std::log(1.001) / 2000.0},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    GAP_BRACKET_T b;
    const int used = BALANCE_GAP(c.gap, c.s1, 1e-9, b);
    ASSERT_GT(used, 0);
    EXPECT_LE(used, 30) << "a first secant overshooting a thousandfold is bracketed and closed";
    EXPECT_NEAR(b.last.s, c.root, 1e-6 * std::fabs(c.root) + 1e-12);
  }
}

TEST(GapBracket, KeepsTheStepInsideTheBracketOnceTheSignHasChanged) {
  GAP_BRACKET_T b;
  GAP_START(b, 2, 3, 1.0);
  GAP_ADD(b, 1.0, -1.0);
  ASSERT_TRUE(GAP_BRACKETED(b));
  double s = 0.0;
  ASSERT_TRUE(GAP_NEXT(b, s));
  EXPECT_DOUBLE_EQ(s, 0.5);
  // A gap that is flat on the positive side: regula falsi would creep; the
  // Illinois halving of the end kept twice moves that end too.
  for (int k = 0; k < 40 && std::fabs(b.last.g) > 1e-12; ++k) {
    ASSERT_TRUE(GAP_NEXT(b, s));
    EXPECT_GT(s, std::fmin(b.pos.s, b.neg.s));
    EXPECT_LT(s, std::fmax(b.pos.s, b.neg.s));
    GAP_ADD(b, s, s < 0.9 ? 1e-3 * (0.9 - s) : -(s - 0.9));
  }
  EXPECT_NEAR(b.last.s, 0.9, 1e-6);
}

TEST(GapBracket, NoEstimateFromOnePointOrTwoEqualGaps) {
  GAP_BRACKET_T b;
  GAP_START(b, 2, 3, 1.0);
  double s = 0.0;
  EXPECT_FALSE(GAP_NEXT(b, s));
  GAP_ADD(b, 0.1, 1.0);
  EXPECT_FALSE(GAP_NEXT(b, s)) << "a flat secant has no zero";
}

}  // namespace
