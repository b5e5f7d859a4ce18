// The numeric solver kit: a zero of a function of one variable in a bracket
// (Brent, through GSL, or written here for a caller's own function object),
// real zeros by Mueller's method, and a system of two nonlinear equations by a
// hybrid Powell method with a finite-difference Jacobian.
// The engine sees only these records; GSL stays inside the kit.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

/// Outcome of a solver call; 0 is success, every other value a failure.
enum SOLVER_STATUS : int {
  kSolverOk = 0,
  kSolverNoSignChange = 1,   // the bracket ends give values of the same sign
  kSolverMaxEvaluations = 2, // the evaluation or iteration limit was reached
  kSolverBadFunction = 3,    // the function returned a non-finite value
  kSolverFailure = 4,        // any other error of the method
};

using SOLVER_FN1 = std::function<double(double)>;

/// Result of the Brent bracketing zero finder.
struct ZBREN_RESULT {
  double b = 0.0;       // best estimate of the zero (the interval's "upper end")
  double a = 0.0;       // the other end of the final bracket
  int evaluations = 0;  // function evaluations made
  int status = kSolverOk;
};

/// Switches GSL's own error handler off (it would abort the program). Called
/// once at start-up; harmless to call again.
void SOLVER_INIT();

/// Zero of f between a and b (either order) by Brent's method. Stops when the
/// bracket |b - a| is within 2 max(errabs, errrel * |b|) (Brent's own test), or when f(b) is exactly 0.
/// Fails with kSolverNoSignChange when f(a) and f(b) have the same sign (b is
/// then the given b), with kSolverMaxEvaluations when maxfn evaluations did not
/// suffice (b then holds the best estimate so far). Exceptions thrown by f are
/// carried out of the kit unchanged.
ZBREN_RESULT CALC_ZBREN(const SOLVER_FN1& f, double a, double b, double errabs, double errrel, int maxfn);

namespace zbren_detail {

inline bool SAME_SIGN(double fa, double fb) { return (fa < 0 && fb < 0) || (fa > 0 && fb > 0); }

/// Settles the search from the values at the two ends, the same way for both
/// Brent finders: true when `r` is already the answer (a non-finite value, an
/// exact zero at an end, or no sign change); false when there is a bracket to
/// search. `r` arrives with the ends as given and two evaluations.
inline bool SETTLED_BY_ENDS(double a, double fa, double b, double fb, ZBREN_RESULT& r) {
  if (!std::isfinite(fa) || !std::isfinite(fb)) {
    r.status = kSolverBadFunction;
    return true;
  }
  if (fb == 0.0) return true;
  if (fa == 0.0) {
    r.a = b;
    r.b = a;
    return true;
  }
  if (SAME_SIGN(fa, fb)) {
    r.status = kSolverNoSignChange;
    return true;
  }
  return false;
}

/// Brent's (Dekker's) zeroin state: b is the best estimate, c the other end of
/// the bracket (f(b) and f(c) of opposite signs, |f(b)| <= |f(c)| once ordered),
/// a the previous b; d the last step and e the one before.
struct BRENT_STATE {
  double a, fa, b, fb, c, fc, d, e;
};

/// A fresh bracket between b and a: c takes the values of a, both steps its width.
inline void RESTART_AT_A(BRENT_STATE& s) {
  s.c = s.a;
  s.fc = s.fa;
  s.d = s.e = s.b - s.a;
}

/// Keeps b the end with the smaller |f|.
inline void ORDER(BRENT_STATE& s) {
  if (std::fabs(s.fc) < std::fabs(s.fb)) {
    s.a = s.b;
    s.b = s.c;
    s.c = s.a;
    s.fa = s.fb;
    s.fb = s.fc;
    s.fc = s.fa;
  }
}

/// Half-width of the bracket within which the search stops, and the shortest
/// step it takes: max(errabs, errrel |b|).
inline double TOLERANCE(const BRENT_STATE& s, double errabs, double errrel) {
  return std::max(errabs, errrel * std::fabs(s.b));
}

/// The next point: inverse quadratic (or linear) interpolation when it falls
/// well inside the bracket and the steps shrink fast enough, else bisection;
/// never closer to b than `tol`. Moves b into a.
inline double NEXT_POINT(BRENT_STATE& s, double tol) {
  const double m = 0.5 * (s.c - s.b);
  if (std::fabs(s.e) < tol || std::fabs(s.fa) <= std::fabs(s.fb)) {
    s.d = s.e = m;
  } else {
    double p, q;
    const double sb = s.fb / s.fa;
    if (s.a == s.c) {
      p = 2.0 * m * sb;
      q = 1.0 - sb;
    } else {
      const double qa = s.fa / s.fc, rb = s.fb / s.fc;
      p = sb * (2.0 * m * qa * (qa - rb) - (s.b - s.a) * (rb - 1.0));
      q = (qa - 1.0) * (rb - 1.0) * (sb - 1.0);
    }
    if (p > 0.0)
      q = -q;
    else
      p = -p;
    const double e_before = s.e;
    s.e = s.d;
    if (2.0 * p < 3.0 * m * q - std::fabs(tol * q) && p < std::fabs(0.5 * e_before * q))
      s.d = p / q;
    else
      s.d = s.e = m;
  }
  s.a = s.b;
  s.fa = s.fb;
  return s.b + (std::fabs(s.d) > tol ? s.d : (m > 0.0 ? tol : -tol));
}

/// Takes the new point as b; a fresh bracket when it has the sign of c.
inline void ACCEPT(BRENT_STATE& s, double x, double fx) {
  s.b = x;
  s.fb = fx;
  if ((s.fb > 0.0 && s.fc > 0.0) || (s.fb <= 0.0 && s.fc <= 0.0)) RESTART_AT_A(s);
}

}  // namespace zbren_detail

/// CALC_ZBREN_INLINE from ends whose values the caller already has; they count
/// as the search's first two evaluations (as if made here), so `maxfn` and
/// `evaluations` mean the same as in a search that evaluates them itself.
template <class F>
ZBREN_RESULT CALC_ZBREN_FROM_ENDS(F&& f, double a, double fa, double b, double fb, double errabs, double errrel,
                                  int maxfn) {
  ZBREN_RESULT r;
  r.a = a;
  r.b = b;
  r.evaluations = 2;
  if (zbren_detail::SETTLED_BY_ENDS(a, fa, b, fb, r)) return r;
  zbren_detail::BRENT_STATE s{a, fa, b, fb, 0.0, 0.0, 0.0, 0.0};
  zbren_detail::RESTART_AT_A(s);
  for (;;) {
    zbren_detail::ORDER(s);
    r.b = s.b;
    r.a = s.c;
    const double tol = zbren_detail::TOLERANCE(s, errabs, errrel);
    if (s.fb == 0.0 || std::fabs(s.c - s.b) <= 2.0 * tol) return r;
    if (r.evaluations >= maxfn) {
      r.status = kSolverMaxEvaluations;
      return r;
    }
    const double x = zbren_detail::NEXT_POINT(s, tol);
    const double fx = f(x);
    ++r.evaluations;
    if (!std::isfinite(fx)) {
      r.status = kSolverBadFunction;
      return r;
    }
    zbren_detail::ACCEPT(s, x, fx);
  }
}

/// The same search as CALC_ZBREN (same stopping rule, statuses, evaluation
/// count and best estimate in b) by Brent's zeroin written here, with f called
/// directly: no type erasure, no allocation, no GSL. Its steps are never
/// shorter than max(errabs, errrel |b|), so it closes the bracket in fewer
/// evaluations than GSL's step; the zero agrees with CALC_ZBREN's within the
/// tolerance, not to the last bit. Exceptions thrown by f propagate.
template <class F>
ZBREN_RESULT CALC_ZBREN_INLINE(F&& f, double a, double b, double errabs, double errrel, int maxfn) {
  const double fa = f(a), fb = f(b);
  return CALC_ZBREN_FROM_ENDS(f, a, fa, b, fb, errabs, errrel, maxfn);
}

/// Result of the Mueller real-root finder for up to two roots.
struct ZREAL_RESULT {
  std::array<double, 2> x{0.0, 0.0};  // the roots found, in the order found
  int nfound = 0;
  int status = kSolverOk;
};

/// `nroot` (1 or 2) real zeros of f by Mueller's method (real arithmetic: a
/// negative discriminant of the interpolating parabola is taken as 0), root i
/// started from guess[i] with the two further points guess * (1 -+ 0.1)
/// (-+0.5 about a zero guess); the second root is sought on the function
/// deflated by the first, f(x) / (x - x1). A root is accepted when
/// |f(x)| < errabs or the relative step |dx| < errrel * |x|. As in IMSL ZREAL,
/// eps and eta keep the roots apart: a root found within eps of an earlier one
/// restarts the search at that root + eta, and a guess within eta of an earlier
/// root starts at guess + eta. Fails with kSolverMaxEvaluations when a root does
/// not converge within `itmax` Mueller steps, with kSolverBadFunction when f
/// stays non-finite; x and nfound then hold the roots found before.
ZREAL_RESULT CALC_ZREAL(const SOLVER_FN1& f, double errabs, double errrel, double eps, double eta, int nroot,
                        int itmax, std::array<double, 2> guess);

/// Residual of a system of two equations: may move `v` into its admissible
/// range (the moved value is what the solver reports when it is the answer)
/// and writes the two residuals into `f`.
using SOLVER_FCN2 = std::function<void(std::array<double, 2>& v, std::array<double, 2>& f)>;

struct NEQNF_RESULT {
  std::array<double, 2> x{0.0, 0.0};  // last iterate (moved by the residual routine's bounds)
  int iterations = 0;
  int status = kSolverOk;
};

/// Solves fcn(v) = 0 for two unknowns by GSL's hybrid Powell method with a
/// finite-difference Jacobian ("hybrids"), from `guess`. Converged when the
/// relative step of every unknown is at most errrel; fails with
/// kSolverMaxEvaluations after `itmax` iterations, with another code when the
/// method stalls. The last iterate is returned in every case.
NEQNF_RESULT CALC_NEQNF(const SOLVER_FCN2& fcn, double errrel, int itmax, std::array<double, 2> guess);
