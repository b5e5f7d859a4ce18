// Anderson acceleration of a fixed-point iteration x = G(x) on short vectors
// (a mineral's end-member fractions): the next iterate combines the latest
// images so that the linearised residual G(x) - x is as small as possible,
// which turns the linear convergence of x := G(x) into a secant-like one and
// also converges where the plain iteration oscillates (negative feedback).
#pragma once

#include <array>

/// Longest vector and deepest history the accelerator holds (no allocation).
inline constexpr int kFixedPointDimMax = 8;
inline constexpr int kFixedPointDepthMax = 4;

struct ANDERSON_T {
  using VEC = std::array<double, kFixedPointDimMax>;
  int n = 0;      // length of the vectors
  int depth = 0;  // most differences kept
  int count = 0;  // iterates held (at most depth + 1)
  std::array<VEC, kFixedPointDepthMax + 1> x{};  // iterates, oldest first
  std::array<VEC, kFixedPointDepthMax + 1> g{};  // their images G(x)
};

/// Starts an empty history for vectors of length n (1 .. kFixedPointDimMax)
/// with at most `depth` differences (1 .. kFixedPointDepthMax).
void ANDERSON_START(ANDERSON_T& a, int n, int depth);
/// Adds the iterate x and its image g, and writes the next iterate into
/// x_next: the plain image while the history is empty or the differences are
/// degenerate, otherwise the Anderson combination. Entries of x_next are not
/// bounded here.
void ANDERSON_NEXT(ANDERSON_T& a, const double* x, const double* g, double* x_next);
/// Forgets the history (after a step that had to be shortened).
void ANDERSON_FORGET(ANDERSON_T& a);
