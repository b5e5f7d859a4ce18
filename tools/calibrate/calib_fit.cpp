// The calibration procedure for one mineral on a set of training rows:
//  1. per activity model and end-member, forward selection of melt
//     parameters by grouped (publication) 5-fold cross-validation of ln(x/a);
//     the activity model with the smallest summed error of the major
//     end-members is kept;
//  2. least squares of ln(x/a) per end-member (GSL multifit);
//  3. joint Gauss-Newton refinement of all coefficients on the program's own
//     saturation temperature (sum of x = 1) together with the ln(x/a)
//     residuals, each scaled by an a-priori uncertainty.
// Every 1/T coefficient is kept >= 0 in both stages (K falls with temperature),
// so that the program always brackets the saturation temperature.
// Everything uses only the rows it is given, so that a caller can hold
// publications out for an honest cross-validation of the whole procedure.
#include <gsl/gsl_multifit.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "modules/_lib_chemistry.h"
#include "tools/calibrate/calib.h"

namespace {

/// Number of publication groups of the inner cross-validation.
constexpr int kInnerFolds = 5;
/// A term is kept only if it lowers the inner cross-validated mean squared
/// error of ln(x/a) by at least this fraction.
constexpr double kMinGain = 0.02;
/// Largest number of composition terms of a major / minor end-member.
constexpr int kMaxTermsMajor = 5;
constexpr int kMaxTermsMinor = 2;
/// Least data for an end-member equation: rows and publications.
constexpr int kMinRows = 15;
constexpr int kMinCitations = 3;
/// Scale of 1/T in the design matrix (keeps the columns comparable).
constexpr double kInvTScale = 1.0e4;
/// A-priori uncertainty of an experimental temperature, K, and floor of the
/// ln(x/a) scatter, used to weigh the two kinds of residual in the refinement.
constexpr double kSigmaT = 20.0;
constexpr double kSigmaLnFloor = 0.02;
/// Residual given to an experiment whose saturation temperature cannot be
/// found, K (keeps the refinement from trading rows for failures).
constexpr double kFailResidualK = 300.0;
/// Gauss-Newton iterations, step halvings and the relative gain that ends it.
constexpr int kMaxIterations = 12;
constexpr int kMaxHalvings = 6;
constexpr double kMinObjectiveGain = 1.0e-4;

/// Which terms an end-member equation has.
struct FORM_T {
  bool use_p = true;
  bool use_inv_t = true;
  bool use_lf = false;
  std::vector<int> terms;  // candidate indices
};

/// Number of coefficients of a form: constant, 1/T, P, logfO2, terms.
int NCOEF(const FORM_T& s) { return 4 + static_cast<int>(s.terms.size()); }

/// Design row of one experiment for one equation (all four fixed columns are
/// present; unused ones are zero).
std::vector<double> DESIGN_AT(const ROW_T& r, const FORM_T& s, double T_K) {
  std::vector<double> d = {1.0, s.use_inv_t ? kInvTScale / T_K : 0.0, s.use_p ? (1000.0 * r.P_kbar - 1.0) / T_K : 0.0,
                           s.use_lf ? r.logfo2 : 0.0};
  for (int t : s.terms) d.push_back(r.par[t]);
  return d;
}
std::vector<double> DESIGN(const ROW_T& r, const FORM_T& s) { return DESIGN_AT(r, s, r.T_K); }

/// Least squares y ~ X b with column scaling; columns without variation
/// beyond zero get coefficient 0. Returns false when nothing can be solved.
bool LSQ(const std::vector<std::vector<double>>& X, const std::vector<double>& y, std::vector<double>& b) {
  const std::size_t n = X.size(), p = X.empty() ? 0 : X[0].size();
  b.assign(p, 0.0);
  if (n == 0) return false;
  std::vector<int> used;
  std::vector<double> scale;
  for (std::size_t c = 0; c < p; ++c) {
    double s = 0.0;
    for (const auto& row : X) s += row[c] * row[c];
    s = std::sqrt(s / static_cast<double>(n));
    if (s > 1e-12) {
      used.push_back(static_cast<int>(c));
      scale.push_back(s);
    }
  }
  const std::size_t q = used.size();
  if (q == 0 || n < q) return false;
  gsl_matrix* A = gsl_matrix_alloc(n, q);
  gsl_vector* Y = gsl_vector_alloc(n);
  gsl_vector* B = gsl_vector_alloc(q);
  gsl_matrix* C = gsl_matrix_alloc(q, q);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < q; ++c) gsl_matrix_set(A, i, c, X[i][used[c]] / scale[c]);
    gsl_vector_set(Y, i, y[i]);
  }
  gsl_multifit_linear_workspace* w = gsl_multifit_linear_alloc(n, q);
  double chisq = 0.0;
  const int rc = gsl_multifit_linear(A, Y, B, C, &chisq, w);
  for (std::size_t c = 0; c < q; ++c) b[used[c]] = gsl_vector_get(B, c) / scale[c];
  gsl_multifit_linear_free(w);
  gsl_matrix_free(C);
  gsl_vector_free(B);
  gsl_vector_free(Y);
  gsl_matrix_free(A);
  return rc == 0;
}

double DOT(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

/// The rows of `train` usable for end-member j under activity model m.
std::vector<int> MEMBER_ROWS(const std::vector<ROW_T>& rows, const std::vector<int>& train, int j, int m) {
  std::vector<int> out;
  for (int i : train) {
    const double x = rows[i].xfit[m][j], a = rows[i].act[m][j];
    if (x > 0.0 && a > 0.0 && std::isfinite(std::log(x / a))) out.push_back(i);
  }
  return out;
}

double TARGET(const ROW_T& r, int j, int m) { return std::log(r.xfit[m][j] / r.act[m][j]); }

/// The pyroxene Al partition coefficient D = x(Al) / melt Al as the program
/// applies it after the saturation sum (the fractions are renormalised with
/// x(Al) included): geometric mean over the rows.
MEMBER_FIT AL_PARTITION(const std::vector<ROW_T>& rows, const std::vector<int>& train, int j) {
  MEMBER_FIT f;
  double s = 0.0;
  for (int i : train) {
    const double x = rows[i].xm[j];
    if (x > 0.0 && x < 1.0 && rows[i].melt_al > 0.0) {
      s += std::log(x / (rows[i].melt_al * (1.0 - x)));
      ++f.n;
    }
  }
  if (f.n < kMinRows) return f;
  f.has_block = true;
  f.c1 = std::exp(s / f.n);
  return f;
}

bool FIT_FORM(const std::vector<ROW_T>& rows, const std::vector<int>& idx, int j, int m, const FORM_T& s,
              std::vector<double>& b) {
  std::vector<std::vector<double>> X;
  std::vector<double> y;
  for (int i : idx) {
    X.push_back(DESIGN(rows[i], s));
    y.push_back(TARGET(rows[i], j, m));
  }
  return LSQ(X, y, b);
}

/// Inner fold of each row: publications in name order, dealt round-robin.
std::vector<int> INNER_FOLDS(const std::vector<ROW_T>& rows, const std::vector<int>& idx) {
  std::set<std::string> cits;
  for (int i : idx) cits.insert(rows[i].citation);
  std::map<std::string, int> fold;
  int k = 0;
  for (const std::string& c : cits) fold[c] = k++ % kInnerFolds;
  std::vector<int> out;
  for (int i : idx) out.push_back(fold[rows[i].citation]);
  return out;
}

/// Grouped cross-validated mean squared error of ln(x/a), or, with
/// `in_kelvin`, of the temperature error it implies (major end-members: the
/// terms are chosen for the temperature, so that composition terms cannot
/// take over the temperature dependence).
double CV_MSE(const std::vector<ROW_T>& rows, const std::vector<int>& idx, const std::vector<int>& folds, int j,
              int m, const FORM_T& s, bool in_kelvin) {
  double sse = 0.0;
  int n = 0;
  for (int f = 0; f < kInnerFolds; ++f) {
    std::vector<int> tr, te;
    for (std::size_t k = 0; k < idx.size(); ++k) (folds[k] == f ? te : tr).push_back(idx[k]);
    if (te.empty()) continue;
    std::vector<double> b;
    if (static_cast<int>(tr.size()) < NCOEF(s) + 3 || !FIT_FORM(rows, tr, j, m, s, b))
      return std::numeric_limits<double>::infinity();
    for (int i : te) {
      double e = TARGET(rows[i], j, m) - DOT(DESIGN(rows[i], s), b);
      if (in_kelvin) {
        // Temperature this end-member alone would be off by: the ln error over
        // d lnK / dT. An equation whose K does not fall with T gives none.
        const double N = b[1] * kInvTScale + b[2] * (1000.0 * rows[i].P_kbar - 1.0);
        if (!(N > 0.0)) return std::numeric_limits<double>::infinity();
        e *= rows[i].T_K * rows[i].T_K / N;
      }
      sse += e * e;
      ++n;
    }
  }
  return n > 0 ? sse / n : std::numeric_limits<double>::infinity();
}

bool FINITE_CANDIDATE(const std::vector<ROW_T>& rows, const std::vector<int>& idx, int t) {
  for (int i : idx)
    if (!std::isfinite(rows[i].par[t])) return false;
  return true;
}

/// True when the melt activity of the end-member vanishes with the melt's
/// Fe2+: a silicate end-member with FeO in its formula. (The Fe-Ti oxides take
/// the total iron as the activity of their iron end-members.)
bool ACTIVITY_NEEDS_FE2(const PHASE_DEF& def, const MEMBER_DEF& md) {
  return def.code != "Il" && def.code != "Mt" && md.formula.find("FeO*") != std::string::npos;
}

/// Whether candidate t may enter the equation of end-member md. A composition
/// table may give all iron as Fe2O3; the liquidus search then evaluates the
/// thermometers once before the first iron split, with no Fe2+ in the melt,
/// and "ln(Mg/Fe2+)" is infinite. It is offered only to end-members whose
/// fraction is then zero anyway, through their activity.
bool OFFERED(const PHASE_DEF& def, const MEMBER_DEF& md, int t) {
  return CALIB_CANDIDATES()[t] != "ln(Mg/Fe2+)" || ACTIVITY_NEEDS_FE2(def, md);
}

/// Forward selection of the terms of end-member j; returns the form and its
/// cross-validated error.
FORM_T SELECT_TERMS(const PHASE_DEF& def, const std::vector<ROW_T>& rows, const std::vector<int>& idx, int j, int m,
                    double& best_mse) {
  const bool major = def.members[j].major;
  const std::vector<int> folds = INNER_FOLDS(rows, idx);
  FORM_T best;
  best_mse = CV_MSE(rows, idx, folds, j, m, best, major);
  const int max_terms = major ? kMaxTermsMajor : kMaxTermsMinor;
  const int ncand = static_cast<int>(CALIB_CANDIDATES().size());
  while (static_cast<int>(best.terms.size()) < max_terms) {
    FORM_T step_best = best;
    double step_mse = best_mse;
    // Candidate -1 is the logfO2 term of the equation.
    for (int t = -1; t < ncand; ++t) {
      FORM_T trial = best;
      if (t < 0) {
        if (best.use_lf) continue;
        trial.use_lf = true;
      } else {
        if (std::find(best.terms.begin(), best.terms.end(), t) != best.terms.end()) continue;
        if (!OFFERED(def, def.members[j], t) || !FINITE_CANDIDATE(rows, idx, t)) continue;
        trial.terms.push_back(t);
      }
      const double e = CV_MSE(rows, idx, folds, j, m, trial, major);
      if (e < step_mse) {
        step_mse = e;
        step_best = trial;
      }
    }
    if (!(step_mse < best_mse * (1.0 - kMinGain))) break;
    best = step_best;
    best_mse = step_mse;
  }
  return best;
}

int COUNT_CITATIONS(const std::vector<ROW_T>& rows, const std::vector<int>& idx) {
  std::set<std::string> c;
  for (int i : idx) c.insert(rows[i].citation);
  return static_cast<int>(c.size());
}

MEMBER_FIT TO_FIT(const FORM_T& s, const std::vector<double>& b) {
  MEMBER_FIT f;
  f.has_block = true;
  f.c1 = b[0];
  f.inv_t = b[1] * kInvTScale;
  f.coef_p = b[2];
  f.use_logfo2 = s.use_lf;
  f.logfo2 = b[3];
  for (std::size_t k = 0; k < s.terms.size(); ++k) {
    f.names.push_back(CALIB_CANDIDATES()[s.terms[k]]);
    f.coefs.push_back(b[4 + k]);
  }
  return f;
}

/// Stage 1 for one activity model: selection and least squares per end-member.
struct STAGE1_T {
  PHASE_FIT fit;
  std::vector<FORM_T> forms;
  std::vector<std::vector<int>> member_rows;
  double major_mse = 0.0;
};

STAGE1_T STAGE1(const PHASE_DEF& def, const std::vector<ROW_T>& rows, const std::vector<int>& train, int m) {
  STAGE1_T st;
  st.fit.activity_model = m;
  for (int j = 0; j < static_cast<int>(def.members.size()); ++j) {
    const MEMBER_DEF& md = def.members[j];
    if (CALIB_AL_PARTITION(def, md.name, m)) {
      st.fit.members.push_back(AL_PARTITION(rows, train, j));
      st.forms.push_back(FORM_T{});
      st.member_rows.emplace_back();
      continue;
    }
    std::vector<int> idx = MEMBER_ROWS(rows, train, j, m);
    FORM_T form;
    MEMBER_FIT f;
    const bool enough = static_cast<int>(idx.size()) >= kMinRows && COUNT_CITATIONS(rows, idx) >= kMinCitations;
    // Ilmenite's Fe2 is set by the program from Ti and Mg: no equation.
    const bool wanted = !(def.code == "Il" && md.name == "Fe2");
    if (enough && wanted) {
      double mse = 0.0;
      form = SELECT_TERMS(def, rows, idx, j, m, mse);
      std::vector<double> b;
      FIT_FORM(rows, idx, j, m, form, b);
      // Crystallization from a melt: K must not rise with temperature, so the
      // 1/T coefficient is bounded below by zero for every end-member. When
      // the free fit gives A < 0, A is held at its bound 0 and the others refit;
      // the pressure term, which also scales with 1/T, goes with it (at A = 0
      // a pressure term of either sign would make K rise with T on one side of
      // 1 bar). The end-member then follows the melt only.
      if (b[1] < 0.0) {
        form.use_inv_t = false;
        form.use_p = false;
        FIT_FORM(rows, idx, j, m, form, b);
      }
      f = TO_FIT(form, b);
      double sse = 0.0;
      for (int i : idx) sse += std::pow(TARGET(rows[i], j, m) - DOT(DESIGN(rows[i], form), b), 2);
      f.n = static_cast<int>(idx.size());
      f.rms = std::sqrt(sse / f.n);
      // The pyroxene Al equation exists under some models only: not compared.
      const bool pyroxene_al = md.name == "Al" && (def.code == "Ag" || def.code == "Pg" || def.code == "Op");
      if (md.major && !pyroxene_al) st.major_mse += mse;
    } else {
      idx.clear();
    }
    st.fit.members.push_back(f);
    st.forms.push_back(form);
    st.member_rows.push_back(idx);
  }
  return st;
}

// ---- stage 2: refinement on the saturation temperature ----------------------------

/// Design-scaled coefficients of one equation: constant, 1e4/T, P, logfO2, terms.
std::vector<double> SCALED(const MEMBER_FIT& f) {
  std::vector<double> b = {f.c1, f.inv_t / kInvTScale, f.coef_p, f.logfo2};
  b.insert(b.end(), f.coefs.begin(), f.coefs.end());
  return b;
}

MEMBER_FIT FROM_SCALED(const FORM_T& s, const std::vector<double>& b, const MEMBER_FIT& old) {
  MEMBER_FIT f = TO_FIT(s, b);
  f.rms = old.rms;
  f.n = old.n;
  if (!s.use_inv_t) f.inv_t = 0.0;
  if (!s.use_p) f.coef_p = 0.0;
  if (!s.use_lf) f.logfo2 = 0.0;
  return f;
}

/// Weight of an end-member's fraction in the saturation sum as the program
/// forms it: ilmenite counts Ti twice (x(Fe2) = x(Ti) - x(Mg)) and Mg not at all.
double SUM_WEIGHT(const PHASE_DEF& def, const std::string& name) {
  if (def.code != "Il") return 1.0;
  if (name == "Ti") return 2.0;
  return (name == "Mg" || name == "Fe2") ? 0.0 : 1.0;
}

/// The refinement problem: equations, their rows and scales, and the current
/// coefficients (one block per equation).
struct REFINE_T {
  const PHASE_DEF* def = nullptr;
  const std::vector<ROW_T>* rows = nullptr;
  std::vector<int> train;
  STAGE1_T st;
  std::vector<int> eq;                   // end-members with an equation
  std::vector<double> sigma;             // ln(x/a) scale per end-member
  std::vector<std::vector<double>> b;    // scaled coefficients per end-member
  int ip = 0;                            // phase index in the loaded tables
};

void SET_COEFS(REFINE_T& R, const std::vector<std::vector<double>>& b) {
  R.b = b;
  for (int j : R.eq) R.st.fit.members[j] = FROM_SCALED(R.st.forms[j], b[j], R.st.fit.members[j]);
  CALIB_APPLY(R.ip, R.st.fit);
}

/// Objective of the current coefficients; fills the program's saturation
/// temperatures of the training rows (NaN where none was found).
double OBJECTIVE(REFINE_T& R, std::vector<double>& T_pred) {
  const std::vector<ROW_T>& rows = *R.rows;
  const int m = R.st.fit.activity_model;
  double phi = 0.0;
  for (int j : R.eq)
    for (int i : R.st.member_rows[j])
      phi += std::pow((TARGET(rows[i], j, m) - DOT(DESIGN(rows[i], R.st.forms[j]), R.b[j])) / R.sigma[j], 2);
  T_pred.clear();
  for (int i : R.train) {
    const PRED_T p = CALIB_PREDICT(R.ip, rows[i]);
    T_pred.push_back(p.ok ? p.T_K : std::numeric_limits<double>::quiet_NaN());
    const double e = p.ok ? p.T_K - rows[i].T_K : kFailResidualK;
    phi += std::pow(e / kSigmaT, 2);
  }
  return phi;
}

/// One Gauss-Newton step: the increment of every equation's coefficients.
std::vector<std::vector<double>> GN_STEP(const REFINE_T& R, const std::vector<double>& T_pred) {
  const std::vector<ROW_T>& rows = *R.rows;
  const int m = R.st.fit.activity_model;
  std::vector<int> offset(R.b.size(), -1);
  int ncol = 0;
  for (int j : R.eq) {
    offset[j] = ncol;
    ncol += static_cast<int>(R.b[j].size());
  }
  std::vector<std::vector<double>> A;
  std::vector<double> y;
  for (int j : R.eq)
    for (int i : R.st.member_rows[j]) {
      std::vector<double> a(ncol, 0.0);
      const std::vector<double> d = DESIGN(rows[i], R.st.forms[j]);
      for (std::size_t c = 0; c < d.size(); ++c) a[offset[j] + c] = d[c] / R.sigma[j];
      A.push_back(a);
      y.push_back((TARGET(rows[i], j, m) - DOT(d, R.b[j])) / R.sigma[j]);
    }
  for (std::size_t k = 0; k < R.train.size(); ++k) {
    if (!std::isfinite(T_pred[k])) continue;
    const ROW_T& r = rows[R.train[k]];
    const double T = T_pred[k];
    // Implicit derivative of sum(w x) = 1: dT/db = w x dlnK/db / sum(w x N / T^2).
    std::vector<double> a(ncol, 0.0);
    double denom = 0.0;
    for (int j : R.eq) {
      const double w = SUM_WEIGHT(*R.def, R.def->members[j].name);
      const std::vector<double> d = DESIGN_AT(r, R.st.forms[j], T);
      const double x = r.act[m][j] * std::exp(std::clamp(DOT(d, R.b[j]), -700.0, 700.0));
      const double N = R.b[j][1] * kInvTScale * (R.st.forms[j].use_inv_t ? 1.0 : 0.0) +
                       (R.st.forms[j].use_p ? R.b[j][2] * (1000.0 * r.P_kbar - 1.0) : 0.0);
      denom += w * x * N / (T * T);
      for (std::size_t c = 0; c < d.size(); ++c) a[offset[j] + c] = w * x * d[c];
    }
    if (!(std::fabs(denom) > 0.0) || !std::isfinite(denom)) continue;
    for (double& v : a) v /= denom * kSigmaT;
    A.push_back(a);
    y.push_back((r.T_K - T) / kSigmaT);
  }
  std::vector<double> delta;
  std::vector<std::vector<double>> out(R.b.size());
  if (!LSQ(A, y, delta)) return out;
  for (int j : R.eq) out[j].assign(delta.begin() + offset[j], delta.begin() + offset[j] + R.b[j].size());
  return out;
}

void REFINE(REFINE_T& R) {
  std::vector<double> T_pred;
  double phi = OBJECTIVE(R, T_pred);
  for (int it = 0; it < kMaxIterations; ++it) {
    const std::vector<std::vector<double>> step = GN_STEP(R, T_pred);
    const std::vector<std::vector<double>> b0 = R.b;
    bool improved = false;
    double s = 1.0;
    for (int h = 0; h < kMaxHalvings && !improved; ++h, s *= 0.5) {
      std::vector<std::vector<double>> b = b0;
      for (int j : R.eq) {
        for (std::size_t c = 0; c < b[j].size() && c < step[j].size(); ++c) b[j][c] += s * step[j][c];
        b[j][1] = std::max(b[j][1], 0.0);  // projected step: A stays >= 0
      }
      SET_COEFS(R, b);
      std::vector<double> T_new;
      const double phi_new = OBJECTIVE(R, T_new);
      if (phi_new < phi) {
        improved = true;
        const double gain = (phi - phi_new) / phi;
        phi = phi_new;
        T_pred = T_new;
        if (gain < kMinObjectiveGain) it = kMaxIterations;
      }
    }
    if (!improved) {
      SET_COEFS(R, b0);
      break;
    }
  }
}

}  // namespace

PHASE_FIT CALIB_FIT_PHASE(const PHASE_DEF& def, const std::vector<ROW_T>& rows, const std::vector<int>& train,
                          const std::string& work) {
  STAGE1_T best;
  bool have = false;
  for (int m : def.activity_models) {
    STAGE1_T st = STAGE1(def, rows, train, m);
    if (!have || st.major_mse < best.major_mse) {
      best = std::move(st);
      have = true;
    }
  }
  REFINE_T R;
  R.def = &def;
  R.rows = &rows;
  R.train = train;
  R.st = best;
  R.b.resize(def.members.size());
  R.sigma.assign(def.members.size(), 1.0);
  for (int j = 0; j < static_cast<int>(def.members.size()); ++j) {
    const MEMBER_FIT& f = best.fit.members[j];
    if (!f.has_block || best.member_rows[j].empty()) continue;
    R.eq.push_back(j);
    R.b[j] = SCALED(f);
    R.sigma[j] = std::max(f.rms, kSigmaLnFloor);
  }
  // The structure (activity model, term names) goes through the files once;
  // the refinement then only changes coefficients in the loaded tables.
  CALIB_WRITE_FILES(work, def, best.fit, {}, {});
  CALIB_LOAD(work);
  R.ip = CALIB_PHASE_INDEX(def.code);
  SET_COEFS(R, R.b);
  REFINE(R);
  return R.st.fit;
}
