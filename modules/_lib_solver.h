// The numeric solver kit: a zero of a function of one variable in a bracket
// (Brent), real zeros by Mueller's method, and a system of two nonlinear
// equations by a hybrid Powell method with a finite-difference Jacobian.
// The engine sees only these records; GSL stays inside the kit.
#pragma once

#include <array>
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
