// Anderson acceleration (the "type II" form): with residuals r = G(x) - x and
// the differences dR, dG of consecutive residuals and images, the next iterate
// is G(x_k) - dG gamma, gamma minimising |r_k - dR gamma| (least squares by
// the normal equations, lightly regularised, solved by Gaussian elimination).
#include "modules/_lib_fixedpoint.h"

#include <cmath>

namespace {

/// Relative ridge on the normal equations: keeps nearly parallel differences
/// from producing huge coefficients.
constexpr double kRidge = 1e-12;

using VEC = ANDERSON_T::VEC;
using MAT = std::array<std::array<double, kFixedPointDepthMax + 1>, kFixedPointDepthMax>;

double DOT(const VEC& u, const VEC& v, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += u[i] * v[i];
  return s;
}

/// Solves the m x m system held in columns 0..m-1 of `A` with the right-hand
/// side in column m, by elimination with partial pivoting; false if singular.
bool SOLVE_SMALL(MAT& A, int m, std::array<double, kFixedPointDepthMax>& sol) {
  for (int c = 0; c < m; ++c) {
    int p = c;
    for (int r = c + 1; r < m; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[p][c])) p = r;
    if (!(std::fabs(A[p][c]) > 0.0)) return false;
    std::swap(A[p], A[c]);
    for (int r = c + 1; r < m; ++r) {
      const double f = A[r][c] / A[c][c];
      for (int k = c; k <= m; ++k) A[r][k] -= f * A[c][k];
    }
  }
  for (int c = m - 1; c >= 0; --c) {
    double s = A[c][m];
    for (int k = c + 1; k < m; ++k) s -= A[c][k] * sol[k];
    sol[c] = s / A[c][c];
    if (!std::isfinite(sol[c])) return false;
  }
  return true;
}

void PUSH(ANDERSON_T& a, const double* x, const double* g) {
  if (a.count == a.depth + 1) {
    for (int j = 0; j < a.depth; ++j) {
      a.x[j] = a.x[j + 1];
      a.g[j] = a.g[j + 1];
    }
    --a.count;
  }
  for (int i = 0; i < a.n; ++i) {
    a.x[a.count][i] = x[i];
    a.g[a.count][i] = g[i];
  }
  ++a.count;
}

}  // namespace

void ANDERSON_START(ANDERSON_T& a, int n, int depth) {
  a.n = n < 1 ? 1 : (n > kFixedPointDimMax ? kFixedPointDimMax : n);
  a.depth = depth < 1 ? 1 : (depth > kFixedPointDepthMax ? kFixedPointDepthMax : depth);
  a.count = 0;
}

void ANDERSON_FORGET(ANDERSON_T& a) { a.count = 0; }

void ANDERSON_NEXT(ANDERSON_T& a, const double* x, const double* g, double* x_next) {
  PUSH(a, x, g);
  const int n = a.n;
  const int m = a.count - 1;  // differences available
  const int last = a.count - 1;
  VEC r_last{};
  for (int i = 0; i < n; ++i) r_last[i] = a.g[last][i] - a.x[last][i];
  std::array<VEC, kFixedPointDepthMax> dR{}, dG{};
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) {
      dG[j][i] = a.g[j + 1][i] - a.g[j][i];
      dR[j][i] = dG[j][i] - (a.x[j + 1][i] - a.x[j][i]);
    }
  MAT A{};
  double trace = 0.0;
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < m; ++c) A[r][c] = DOT(dR[r], dR[c], n);
    A[r][m] = DOT(dR[r], r_last, n);
    trace += A[r][r];
  }
  for (int r = 0; r < m; ++r) A[r][r] += kRidge * trace;
  std::array<double, kFixedPointDepthMax> gamma{};
  if (m == 0 || !(trace > 0.0) || !SOLVE_SMALL(A, m, gamma)) {
    for (int i = 0; i < n; ++i) x_next[i] = g[i];
    return;
  }
  for (int i = 0; i < n; ++i) {
    double v = a.g[last][i];
    for (int j = 0; j < m; ++j) v -= gamma[j] * dG[j][i];
    x_next[i] = v;
  }
}
