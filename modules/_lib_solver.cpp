// The numeric solver kit: Brent's bracketing zero finder (GSL's Brent step,
// our own loop and stopping rule; the allocation-free zeroin is inline in the
// header), Mueller's method for real zeros (written here, real arithmetic
// only) and the hybrid Powell method for two equations (GSL's "hybrids" with
// its finite-difference Jacobian).
//
// Exceptions thrown by the caller's functions (ProgramEnd included) never
// unwind through GSL's C frames: the C callbacks catch them into an
// exception_ptr, hand GSL a failure value, and the wrapper rethrows once GSL
// has returned.
#include "modules/_lib_solver.h"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_multiroots.h>
#include <gsl/gsl_roots.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Keeps GSL's error handler off for the duration of one solver call, so the
/// kit never aborts even when SOLVER_INIT was not called (test drivers).
struct GSL_HANDLER_OFF {
  gsl_error_handler_t* previous = gsl_set_error_handler_off();
  ~GSL_HANDLER_OFF() { gsl_set_error_handler(previous); }
  GSL_HANDLER_OFF() = default;
  GSL_HANDLER_OFF(const GSL_HANDLER_OFF&) = delete;
  GSL_HANDLER_OFF& operator=(const GSL_HANDLER_OFF&) = delete;
};

// ---- Brent ------------------------------------------------------------------

struct BRENT_POINT {
  double x;
  double f;
};

/// What the C callback of the Brent solver works with. The two bracket ends are
/// evaluated before GSL is set up; GSL's own evaluation of them at set-up is
/// answered from `ends` without calling f again.
struct BRENT_CONTEXT {
  const SOLVER_FN1* f = nullptr;
  BRENT_POINT ends[2]{};
  bool setting_up = false;
  std::vector<BRENT_POINT> evaluated;  // every evaluation, to pick the end with the smaller |f|
  std::exception_ptr error;
};

double BRENT_CALLBACK(double x, void* params) {
  auto& c = *static_cast<BRENT_CONTEXT*>(params);
  if (c.setting_up) {
    for (const BRENT_POINT& e : c.ends)
      if (e.x == x) return e.f;
  }
  try {
    const double fx = (*c.f)(x);
    c.evaluated.push_back({x, fx});
    return fx;
  } catch (...) {
    c.error = std::current_exception();
    return kNaN;  // GSL stops with GSL_EBADFUNC
  }
}

double VALUE_AT(const BRENT_CONTEXT& c, double x) {
  for (auto it = c.evaluated.rbegin(); it != c.evaluated.rend(); ++it)
    if (it->x == x) return it->f;
  return kNaN;
}

/// Brent's best estimate is the end of the final bracket with the smaller |f|.
void BRENT_PICK_ENDS(const BRENT_CONTEXT& c, double lo, double hi, ZBREN_RESULT& r, double& fb) {
  const double flo = VALUE_AT(c, lo), fhi = VALUE_AT(c, hi);
  const bool lo_better = std::fabs(flo) < std::fabs(fhi);
  r.b = lo_better ? lo : hi;
  r.a = lo_better ? hi : lo;
  fb = lo_better ? flo : fhi;
}

/// The bracket is narrow enough: |b - a| <= 2 max(errabs, errrel |b|), or f(b) = 0.
bool BRENT_CONVERGED(const ZBREN_RESULT& r, double fb, double errabs, double errrel) {
  const double tol = std::max(errabs, errrel * std::fabs(r.b));  // fmax without the library call
  return fb == 0.0 || std::fabs(r.b - r.a) <= 2.0 * tol;
}

/// Room in the evaluation record beyond maxfn: the two ends and the step that
/// reaches the limit, so that one allocation serves the whole search.
constexpr std::size_t kBrentSpareEvaluations = 3;

using ROOT_SOLVER = std::unique_ptr<gsl_root_fsolver, decltype(&gsl_root_fsolver_free)>;

/// Brent iterations from the evaluated ends until the bracket is narrow enough or
/// maxfn evaluations are spent.
void BRENT_ITERATE(BRENT_CONTEXT& c, double errabs, double errrel, int maxfn, ZBREN_RESULT& r) {
  ROOT_SOLVER s(gsl_root_fsolver_alloc(gsl_root_fsolver_brent), &gsl_root_fsolver_free);
  if (!s) {
    r.status = kSolverFailure;
    return;
  }
  gsl_function fn{&BRENT_CALLBACK, &c};
  const double lo = std::fmin(c.ends[0].x, c.ends[1].x), hi = std::fmax(c.ends[0].x, c.ends[1].x);
  c.setting_up = true;
  const int set_status = gsl_root_fsolver_set(s.get(), &fn, lo, hi);
  c.setting_up = false;
  if (set_status != GSL_SUCCESS) {
    r.status = kSolverFailure;
    return;
  }
  for (;;) {
    double fb = 0.0;
    BRENT_PICK_ENDS(c, gsl_root_fsolver_x_lower(s.get()), gsl_root_fsolver_x_upper(s.get()), r, fb);
    r.evaluations = static_cast<int>(c.evaluated.size());
    if (BRENT_CONVERGED(r, fb, errabs, errrel)) return;
    if (r.evaluations >= maxfn) {
      r.status = kSolverMaxEvaluations;
      return;
    }
    const int st = gsl_root_fsolver_iterate(s.get());
    if (c.error) return;
    if (st == GSL_EBADFUNC) {
      r.status = kSolverBadFunction;
      return;
    }
    if (st != GSL_SUCCESS) {
      r.status = kSolverFailure;
      return;
    }
  }
}

// ---- Mueller ----------------------------------------------------------------

/// Relative spread of Mueller's two extra starting points around a guess
/// (guess * (1 -+ spread)); about a zero guess they are -+ kMuellerZeroSpread.
constexpr double kMuellerSpread = 0.1;
constexpr double kMuellerZeroSpread = 0.5;
/// A step that makes |g| grow more than this factor, or gives a non-finite
/// value, is halved (at most kMuellerHalvings times per iteration).
constexpr double kMuellerGrowth = 10.0;
constexpr int kMuellerHalvings = 30;

/// The function deflated by the zeros already found: f(x) / prod (x - r_j).
/// `fx` receives the undeflated value.
double DEFLATED(const SOLVER_FN1& f, const ZREAL_RESULT& r, double x, double& fx) {
  fx = f(x);
  double g = fx;
  for (int j = 0; j < r.nfound; ++j) g /= (x - r.x[static_cast<std::size_t>(j)]);
  return g;
}

/// Mueller's step from the three latest points (x2 the newest): the zero of the
/// interpolating parabola nearer to x2; a negative discriminant is taken as 0.
double MUELLER_STEP(const double x[3], const double g[3]) {
  const double h1 = x[1] - x[0], h2 = x[2] - x[1];
  const double d1 = (g[1] - g[0]) / h1, d2 = (g[2] - g[1]) / h2;
  const double a = (d2 - d1) / (h2 + h1);
  const double b = a * h2 + d2;
  const double root = std::sqrt(std::fmax(0.0, b * b - 4.0 * a * g[2]));
  const double den = std::fabs(b + root) >= std::fabs(b - root) ? b + root : b - root;
  if (den == 0.0 || !std::isfinite(den)) return h2 != 0.0 ? h2 : 1.0 + std::fabs(x[2]);
  return -2.0 * g[2] / den;
}

enum class MUELLER_OUTCOME { kRoot, kNoConvergence, kBadFunction };

/// One zero of the deflated function from `guess`; `iterations` counts the
/// Mueller steps for this zero across restarts.
MUELLER_OUTCOME MUELLER_ONE(const SOLVER_FN1& f, const ZREAL_RESULT& r, double guess, double errabs,
                            double errrel, int itmax, int& iterations, double& root) {
  const double spread = guess != 0.0 ? kMuellerSpread * std::fabs(guess) : kMuellerZeroSpread;
  double x[3] = {guess - spread, guess + spread, guess};
  double g[3];
  double fx = 0.0;
  for (int k = 0; k < 3; ++k) {
    g[k] = DEFLATED(f, r, x[k], fx);
    // An outer point on a found zero or outside f's domain is drawn towards the guess.
    for (int h = 0; h < kMuellerHalvings && k < 2 && !std::isfinite(g[k]); ++h) {
      x[k] = 0.5 * (x[k] + guess);
      g[k] = DEFLATED(f, r, x[k], fx);
    }
    if (!std::isfinite(g[k])) return MUELLER_OUTCOME::kBadFunction;
    if (k == 2 && (fx == 0.0 || std::fabs(fx) < errabs)) {
      root = x[2];
      return MUELLER_OUTCOME::kRoot;
    }
  }
  while (iterations < itmax) {
    ++iterations;
    double dx = MUELLER_STEP(x, g);
    double xn = x[2] + dx, gn = DEFLATED(f, r, xn, fx);
    for (int h = 0; h < kMuellerHalvings && (!std::isfinite(gn) || std::fabs(gn) > kMuellerGrowth * std::fabs(g[2]));
         ++h) {
      dx *= 0.5;
      xn = x[2] + dx;
      gn = DEFLATED(f, r, xn, fx);
    }
    if (!std::isfinite(gn) || !std::isfinite(xn)) return MUELLER_OUTCOME::kBadFunction;
    // Accepted on a small residual, a small relative step, or a step below the
    // resolution of x (the next divided differences would divide by zero).
    if (fx == 0.0 || std::fabs(fx) < errabs || std::fabs(dx) < errrel * std::fabs(xn) || xn == x[2]) {
      root = xn;
      return MUELLER_OUTCOME::kRoot;
    }
    x[0] = x[1], g[0] = g[1];
    x[1] = x[2], g[1] = g[2];
    x[2] = xn, g[2] = gn;
  }
  return MUELLER_OUTCOME::kNoConvergence;
}

bool NEAR_FOUND(const ZREAL_RESULT& r, double x, double within) {
  for (int j = 0; j < r.nfound; ++j)
    if (std::fabs(x - r.x[static_cast<std::size_t>(j)]) < within) return true;
  return false;
}

// ---- hybrid Powell ----------------------------------------------------------

struct NEQNF_CONTEXT {
  const SOLVER_FCN2* fcn = nullptr;
  std::exception_ptr error;
};

int NEQNF_CALLBACK(const gsl_vector* x, void* params, gsl_vector* f) {
  auto& c = *static_cast<NEQNF_CONTEXT*>(params);
  // The residual routine may move v into its range; GSL keeps its own iterate.
  std::array<double, 2> v{gsl_vector_get(x, 0), gsl_vector_get(x, 1)};
  std::array<double, 2> fv{kNaN, kNaN};
  try {
    (*c.fcn)(v, fv);
  } catch (...) {
    c.error = std::current_exception();
    return GSL_EBADFUNC;
  }
  gsl_vector_set(f, 0, fv[0]);
  gsl_vector_set(f, 1, fv[1]);
  return std::isfinite(fv[0]) && std::isfinite(fv[1]) ? GSL_SUCCESS : GSL_EBADFUNC;
}

int NEQNF_STATUS(int gsl_status) {
  if (gsl_status == GSL_EBADFUNC) return kSolverBadFunction;
  return kSolverFailure;  // GSL_ENOPROG, GSL_ENOPROGJ and the rest
}

bool RESIDUAL_ZERO(const gsl_multiroot_fsolver* s) {
  return gsl_vector_get(s->f, 0) == 0.0 && gsl_vector_get(s->f, 1) == 0.0;
}

using MULTIROOT_SOLVER = std::unique_ptr<gsl_multiroot_fsolver, decltype(&gsl_multiroot_fsolver_free)>;
using VECTOR = std::unique_ptr<gsl_vector, decltype(&gsl_vector_free)>;

/// Hybrid Powell iterations; r.x receives GSL's last iterate.
void NEQNF_ITERATE(NEQNF_CONTEXT& c, double errrel, int itmax, std::array<double, 2> guess, NEQNF_RESULT& r) {
  constexpr std::size_t kUnknowns = 2;
  MULTIROOT_SOLVER s(gsl_multiroot_fsolver_alloc(gsl_multiroot_fsolver_hybrids, kUnknowns),
                     &gsl_multiroot_fsolver_free);
  VECTOR x0(gsl_vector_alloc(kUnknowns), &gsl_vector_free);
  if (!s || !x0) {
    r.status = kSolverFailure;
    return;
  }
  gsl_vector_set(x0.get(), 0, guess[0]);
  gsl_vector_set(x0.get(), 1, guess[1]);
  gsl_multiroot_function fn{&NEQNF_CALLBACK, kUnknowns, &c};
  const int set_status = gsl_multiroot_fsolver_set(s.get(), &fn, x0.get());
  if (c.error) return;
  if (set_status != GSL_SUCCESS) {
    r.status = NEQNF_STATUS(set_status);
    return;
  }
  if (RESIDUAL_ZERO(s.get())) return;
  for (;;) {
    if (r.iterations >= itmax) {
      r.status = kSolverMaxEvaluations;
      break;
    }
    ++r.iterations;
    const int st = gsl_multiroot_fsolver_iterate(s.get());
    if (c.error) return;
    if (st != GSL_SUCCESS) {
      r.status = NEQNF_STATUS(st);
      break;
    }
    if (RESIDUAL_ZERO(s.get()) || gsl_multiroot_test_delta(s->dx, s->x, 0.0, errrel) == GSL_SUCCESS) break;
  }
  r.x = {gsl_vector_get(s->x, 0), gsl_vector_get(s->x, 1)};
}

}  // namespace

void SOLVER_INIT() { gsl_set_error_handler_off(); }

ZBREN_RESULT CALC_ZBREN(const SOLVER_FN1& f, double a, double b, double errabs, double errrel, int maxfn) {
  ZBREN_RESULT r;
  r.a = a;
  r.b = b;
  const double fa = f(a), fb = f(b);
  r.evaluations = 2;
  if (zbren_detail::SETTLED_BY_ENDS(a, fa, b, fb, r)) return r;
  GSL_HANDLER_OFF handler_off;
  BRENT_CONTEXT c;
  c.f = &f;
  c.ends[0] = {a, fa};
  c.ends[1] = {b, fb};
  c.evaluated.reserve(static_cast<std::size_t>(std::max(maxfn, 0)) + kBrentSpareEvaluations);
  c.evaluated.assign({c.ends[0], c.ends[1]});
  BRENT_ITERATE(c, errabs, errrel, maxfn, r);
  if (c.error) std::rethrow_exception(c.error);
  r.evaluations = static_cast<int>(c.evaluated.size());
  return r;
}

ZREAL_RESULT CALC_ZREAL(const SOLVER_FN1& f, double errabs, double errrel, double eps, double eta, int nroot,
                        int itmax, std::array<double, 2> guess) {
  ZREAL_RESULT r;
  const int wanted = nroot < 1 ? 1 : (nroot > 2 ? 2 : nroot);
  for (int i = 0; i < wanted; ++i) {
    double start = guess[static_cast<std::size_t>(i)];
    // A guess on a zero already found sits on a pole of the deflated function.
    if (NEAR_FOUND(r, start, eta)) start += eta;
    int iterations = 0;
    double root = start;
    for (;;) {
      const MUELLER_OUTCOME outcome = MUELLER_ONE(f, r, start, errabs, errrel, itmax, iterations, root);
      if (outcome != MUELLER_OUTCOME::kRoot) {
        r.status = outcome == MUELLER_OUTCOME::kBadFunction ? kSolverBadFunction : kSolverMaxEvaluations;
        return r;
      }
      // The same zero again (within eps): restart just beside it.
      if (!NEAR_FOUND(r, root, eps)) break;
      start = root + eta;
    }
    r.x[static_cast<std::size_t>(i)] = root;
    r.nfound = i + 1;
  }
  return r;
}

NEQNF_RESULT CALC_NEQNF(const SOLVER_FCN2& fcn, double errrel, int itmax, std::array<double, 2> guess) {
  NEQNF_RESULT r;
  r.x = guess;
  NEQNF_CONTEXT c;
  c.fcn = &fcn;
  {
    GSL_HANDLER_OFF handler_off;
    NEQNF_ITERATE(c, errrel, itmax, guess, r);
  }
  if (c.error) std::rethrow_exception(c.error);
  // One more evaluation at the final iterate: the residual routine moves it into
  // its range, and the caller's model state then belongs to the answer.
  std::array<double, 2> fv{0.0, 0.0};
  fcn(r.x, fv);
  return r;
}
