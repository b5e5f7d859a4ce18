// The calibration procedure for one mineral on a set of training rows:
//  1. per activity model and end-member, forward selection of melt
//     parameters by grouped (publication) 5-fold cross-validation of ln(x/a);
//     the activity model with the smallest summed error of the major
//     end-members is kept;
//  2. least squares of ln(x/a) per end-member (GSL multifit);
//     an Fe end-member tied to its Mg end-member (olivine Fa to Fo) gets the
//     Mg equation plus an Fe-Mg exchange part, fitted to ln KD, so that the
//     errors of the two equations cancel in the Mg/(Mg+Fe) of the mineral;
//  3. joint Gauss-Newton refinement of all coefficients on the program's own
//     saturation temperature (sum of x = 1) together with the ln(x/a)
//     residuals, each scaled by an a-priori uncertainty, and one-sided
//     bounds on the saturation temperature of liquids without a mineral
//     analysis (phase absent: not saturated above the experiment; present:
//     saturated at least there; physics rules on reference melts).
// Every equation keeps, in both stages and along a buffer (log fO2 = QFM + d,
// QFM = a + b/T + c (P - 1)/T):
//  - K falling with temperature: A >= 0 and A_eff = A + b C >= 0;
//  - the saturation temperature rising with pressure by 0 to s K/kbar:
//    0 <= B_eff = B + c C <= kappa A_eff, kappa = s / (1000 T0), T0 the
//    hottest one-bar saturation temperature the bound has to hold at.
//    (T = (A_eff + B_eff dP) / D for a melt at fixed composition, so the
//    slope is B_eff T0 / A_eff per bar, the same at every pressure.)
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
/// Largest number of melt terms of an Fe-Mg exchange part.
constexpr int kMaxTermsExchange = 3;
/// Largest number of terms the whole objective may add after stage 1 (stage 3).
constexpr int kMaxAddedTerms = 2;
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
/// Hottest one-bar saturation temperature, K, at which the bound on the
/// pressure slope must still hold (a picrite's olivine liquidus is below it).
constexpr double kSlopeBoundT0K = 1700.0;
/// Gauss-Newton iterations, step halvings and the relative gain that ends it.
constexpr int kMaxIterations = 12;
constexpr int kMaxHalvings = 6;
constexpr double kMinObjectiveGain = 1.0e-4;

/// Which terms an end-member equation has.
struct FORM_T {
  bool use_p = true;
  bool use_inv_t = true;
  bool use_lf = false;
  // B held at a bound of the pressure slope, B = p_alpha A + p_gamma C: one
  // coefficient A for both temperature columns (and C for both log fO2 ones).
  bool p_tied = false;
  double p_alpha = 0.0, p_gamma = 0.0;
  // log fO2 coefficient fixed beforehand (NaN: fitted when use_lf).
  double lf_fixed = std::numeric_limits<double>::quiet_NaN();
  // Largest pressure slope B_eff / A_eff, per bar / K (kappa of the header).
  double kappa = 0.0;
  // >= 0: this is the exchange part of an equation that is end-member
  // `base`'s plus this part (no pressure or logfO2 term of its own).
  int base = -1;
  std::vector<int> terms;  // candidate indices
};

bool LF_FIXED(const FORM_T& s) { return std::isfinite(s.lf_fixed); }

/// Coefficients of the QFM buffer the bounds hold along: b of 1/T, c of (P - 1)/T.
double QFM_INV_T() { return CHEM.buffers(CHEM.ix.QFM).b; }
double QFM_P_T() { return CHEM.buffers(CHEM.ix.QFM).c; }

/// Number of coefficients of a form: constant, 1/T, P, logfO2, terms.
int NCOEF(const FORM_T& s) { return 4 + static_cast<int>(s.terms.size()); }

/// Design row of one experiment for one equation (all four fixed columns are
/// present; unused ones are zero). A fixed log fO2 coefficient is not a column
/// (see FIXED_PART).
std::vector<double> DESIGN_AT(const ROW_T& r, const FORM_T& s, double T_K) {
  const double pf = 1000.0 * r.P_kbar - 1.0;
  const double inv_t = kInvTScale * (1.0 + (s.p_tied ? s.p_alpha * pf : 0.0)) / T_K;
  const double lf = r.logfo2 + (s.p_tied ? s.p_gamma * pf / T_K : 0.0);
  std::vector<double> d = {1.0, s.use_inv_t ? inv_t : 0.0, s.use_p && !s.p_tied ? pf / T_K : 0.0,
                           s.use_lf && !LF_FIXED(s) ? lf : 0.0};
  for (int t : s.terms) d.push_back(r.par[t]);
  return d;
}
std::vector<double> DESIGN(const ROW_T& r, const FORM_T& s) { return DESIGN_AT(r, s, r.T_K); }

/// The part of ln K that no fitted coefficient multiplies: a fixed log fO2
/// term (with its share of a tied pressure term).
double FIXED_PART(const ROW_T& r, const FORM_T& s, double T_K) {
  if (!LF_FIXED(s)) return 0.0;
  const double pf = 1000.0 * r.P_kbar - 1.0;
  return s.lf_fixed * (r.logfo2 + (s.p_tied ? s.p_gamma * pf / T_K : 0.0));
}

/// The coefficients A (of 1/T), B (of (1000 P - 1)/T) and C (of log fO2) of
/// an equation with scaled coefficients b.
double COEF_A(const FORM_T& s, const std::vector<double>& b) { return s.use_inv_t ? b[1] * kInvTScale : 0.0; }
double COEF_C(const FORM_T& s, const std::vector<double>& b) {
  return LF_FIXED(s) ? s.lf_fixed : s.use_lf ? b[3] : 0.0;
}
double COEF_B(const FORM_T& s, const std::vector<double>& b) {
  if (s.p_tied) return s.p_alpha * COEF_A(s, b) + s.p_gamma * COEF_C(s, b);
  return s.use_p ? b[2] : 0.0;
}

/// d lnK / d(1/T) = A + B (1000 P - 1) of an equation with scaled coefficients b.
double SLOPE(const FORM_T& s, const std::vector<double>& b, double P_kbar) {
  return COEF_A(s, b) + COEF_B(s, b) * (1000.0 * P_kbar - 1.0);
}

/// Bounds of B that keep 0 <= B_eff <= kappa A_eff at the present A and C.
double B_LOWEST(double C) { return -QFM_P_T() * C; }
double B_HIGHEST(const FORM_T& s, double A, double C) {
  return s.kappa * (A + QFM_INV_T() * C) - QFM_P_T() * C;
}
/// Smallest A that keeps K falling with T along the buffer and the pressure
/// slope B_eff / A_eff at most kappa.
double A_LOWEST(const FORM_T& s, double B, double C) {
  const double b_eff = std::max(0.0, B + QFM_P_T() * C);
  return std::max(0.0, b_eff / s.kappa - QFM_INV_T() * C);
}

/// Holds one equation's own coefficients inside the bounds of the header
/// (see PROJECT).
void CLAMP_OWN(const FORM_T& s, std::vector<double>& b) {
  if (!s.use_inv_t) return;
  const double C = COEF_C(s, b);
  if (s.use_p && !s.p_tied) b[2] = std::clamp(b[2], B_LOWEST(C), std::max(B_LOWEST(C), B_HIGHEST(s, COEF_A(s, b), C)));
  b[1] = std::max(b[1], A_LOWEST(s, COEF_B(s, b), C) / kInvTScale);
}

/// Keeps the coefficients of equation j inside the bounds of the header: a
/// free B is held inside [B_LOWEST, B_HIGHEST], then A at or above A_LOWEST
/// (a tied B follows A). An exchange part keeps the combined equation inside
/// them through its own 1/T term, which may be negative.
void PROJECT(const std::vector<FORM_T>& forms, int j, std::vector<std::vector<double>>& b) {
  const FORM_T& s = forms[j];
  if (s.base >= 0) {
    const FORM_T& fb = forms[s.base];
    const double A_base = COEF_A(fb, b[s.base]);
    const double A_min = A_LOWEST(fb, COEF_B(fb, b[s.base]), COEF_C(fb, b[s.base]));
    if (s.use_inv_t) b[j][1] = std::max(b[j][1], (A_min - A_base) / kInvTScale);
    return;
  }
  CLAMP_OWN(s, b[j]);
}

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

/// What an equation's own coefficients fit: ln(x/a) less its fixed part, or
/// for an exchange part ln(x/a) less that of its base end-member (ln KD of
/// the Fe-Mg exchange).
double FORM_TARGET(const ROW_T& r, int j, int m, const FORM_T& s) {
  return TARGET(r, j, m) - (s.base >= 0 ? TARGET(r, s.base, m) : 0.0) - FIXED_PART(r, s, r.T_K);
}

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
    y.push_back(FORM_TARGET(rows[i], j, m, s));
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
      double e = FORM_TARGET(rows[i], j, m, s) - DOT(DESIGN(rows[i], s), b);
      if (in_kelvin) {
        // Temperature this end-member alone would be off by: the ln error over
        // d lnK / dT. An equation whose K does not fall with T gives none.
        const double N = SLOPE(s, b, rows[i].P_kbar);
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
bool EXCLUDED(const PHASE_DEF& def, const std::string& name) {
  return std::find(def.excluded_terms.begin(), def.excluded_terms.end(), name) != def.excluded_terms.end();
}
bool OFFERED(const PHASE_DEF& def, const MEMBER_DEF& md, int t) {
  const std::string& name = CALIB_CANDIDATES()[t];
  return !EXCLUDED(def, name) && (name != "ln(Mg/Fe2+)" || ACTIVITY_NEEDS_FE2(def, md));
}

/// Forward selection of the terms of end-member j; returns the form and its
/// cross-validated error.
FORM_T SELECT_TERMS(const PHASE_DEF& def, const std::vector<ROW_T>& rows, const std::vector<int>& idx, int j, int m,
                    FORM_T best, double& best_mse) {
  const bool exchange = best.base >= 0;
  const bool major = def.members[j].major && !exchange;
  const std::vector<int> folds = INNER_FOLDS(rows, idx);
  best_mse = CV_MSE(rows, idx, folds, j, m, best, major);
  const int max_terms = exchange ? kMaxTermsExchange : major ? kMaxTermsMajor : kMaxTermsMinor;
  const int ncand = static_cast<int>(CALIB_CANDIDATES().size());
  while (static_cast<int>(best.terms.size()) < max_terms) {
    FORM_T step_best = best;
    double step_mse = best_mse;
    // Candidate -1 is the logfO2 term of the equation.
    for (int t = -1; t < ncand; ++t) {
      FORM_T trial = best;
      if (t < 0) {
        if (best.use_lf || exchange || EXCLUDED(def, "logfO2")) continue;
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

/// Stage 1 under the bounds of the header: a free fit outside them is refitted
/// with the violated bound held, then what is left is clamped.
/// - A < 0 (K rising with T): the end-member follows the melt only, without
///   1/T, pressure and a fitted log fO2 term (at A = 0 a pressure term of
///   either sign would make K rise with T on one side of 1 bar);
/// - a fitted C that makes A_eff < 0: the log fO2 term is dropped;
/// - B outside [B_LOWEST, B_HIGHEST]: B is tied to that bound and A, C and
///   the others refitted.
void BOUND_FORM(const std::vector<ROW_T>& rows, const std::vector<int>& idx, int j, int m, FORM_T& form,
                std::vector<double>& b) {
  if (b[1] < 0.0 && !LF_FIXED(form)) {
    form.use_inv_t = form.use_p = form.use_lf = form.p_tied = false;
    FIT_FORM(rows, idx, j, m, form, b);
    return;
  }
  for (int pass = 0; pass < 3; ++pass) {
    const double A = COEF_A(form, b), C = COEF_C(form, b);
    bool refit = false;
    if (form.use_lf && !LF_FIXED(form) && A + QFM_INV_T() * C < 0.0) {
      form.use_lf = false;
      refit = true;
    } else if (form.use_p && !form.p_tied && b[2] < B_LOWEST(C)) {
      form.p_tied = true;
      form.p_alpha = 0.0;
      form.p_gamma = -QFM_P_T();
      refit = true;
    } else if (form.use_p && !form.p_tied && b[2] > B_HIGHEST(form, A, C)) {
      form.p_tied = true;
      form.p_alpha = form.kappa;
      form.p_gamma = form.kappa * QFM_INV_T() - QFM_P_T();
      refit = true;
    }
    if (!refit) break;
    FIT_FORM(rows, idx, j, m, form, b);
  }
  CLAMP_OWN(form, b);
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
  f.inv_t = COEF_A(s, b);
  f.coef_p = COEF_B(s, b);
  f.use_logfo2 = s.use_lf || LF_FIXED(s);
  f.logfo2 = COEF_C(s, b);
  for (std::size_t k = 0; k < s.terms.size(); ++k) {
    f.names.push_back(CALIB_CANDIDATES()[s.terms[k]]);
    f.coefs.push_back(b[4 + k]);
  }
  return f;
}

/// Design-scaled coefficients of one equation: constant, 1e4/T, P, logfO2, terms.
std::vector<double> SCALED(const MEMBER_FIT& f) {
  std::vector<double> b = {f.c1, f.inv_t / kInvTScale, f.coef_p, f.logfo2};
  b.insert(b.end(), f.coefs.begin(), f.coefs.end());
  return b;
}

/// The equation of an Fe end-member: its Mg end-member's plus the exchange part.
MEMBER_FIT COMPOSE(const MEMBER_FIT& base, const MEMBER_FIT& part) {
  MEMBER_FIT f = base;
  f.c1 += part.c1;
  f.inv_t += part.inv_t;
  for (std::size_t k = 0; k < part.names.size(); ++k) {
    const auto it = std::find(f.names.begin(), f.names.end(), part.names[k]);
    if (it == f.names.end()) {
      f.names.push_back(part.names[k]);
      f.coefs.push_back(part.coefs[k]);
    } else {
      f.coefs[it - f.names.begin()] += part.coefs[k];
    }
  }
  f.rms = part.rms;
  f.n = part.n;
  return f;
}

int MEMBER_INDEX(const PHASE_DEF& def, const std::string& name) {
  for (int j = 0; j < static_cast<int>(def.members.size()); ++j)
    if (def.members[j].name == name) return j;
  return -1;
}

/// Stage 1 for one activity model: selection and least squares per end-member.
struct STAGE1_T {
  PHASE_FIT fit;                  // the equations as the files give them
  std::vector<MEMBER_FIT> parts;  // each equation's own coefficients (an exchange part alone)
  std::vector<double> own_rms;    // rms of each equation's own fit target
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
      st.parts.push_back(st.fit.members.back());
      st.own_rms.push_back(0.0);
      st.forms.push_back(FORM_T{});
      st.member_rows.emplace_back();
      continue;
    }
    std::vector<int> idx = MEMBER_ROWS(rows, train, j, m);
    FORM_T form;
    form.kappa = def.max_dTdP_K_per_kbar / (1000.0 * kSlopeBoundT0K);
    form.lf_fixed = md.logfo2_fixed;
    form.use_lf = LF_FIXED(form);
    const int base = md.exchange_of.empty() ? -1 : MEMBER_INDEX(def, md.exchange_of);
    if (base >= 0 && base < j && st.fit.members[base].has_block && !st.member_rows[base].empty()) {
      // The exchange is fitted on the rows where both end-members are usable.
      const std::vector<int>& rb = st.member_rows[base];
      std::vector<int> both;
      for (int i : idx)
        if (std::find(rb.begin(), rb.end(), i) != rb.end()) both.push_back(i);
      idx = both;
      form.base = base;
      form.use_p = false;
    }
    MEMBER_FIT f, part;
    double own_rms = 0.0;
    const bool enough = static_cast<int>(idx.size()) >= kMinRows && COUNT_CITATIONS(rows, idx) >= kMinCitations;
    // Ilmenite's Fe2 is set by the program from Ti and Mg: no equation.
    const bool wanted = !(def.code == "Il" && md.name == "Fe2");
    if (enough && wanted) {
      double mse = 0.0;
      form = SELECT_TERMS(def, rows, idx, j, m, form, mse);
      std::vector<double> b;
      FIT_FORM(rows, idx, j, m, form, b);
      const std::vector<double> b_base = form.base >= 0 ? SCALED(st.parts[form.base]) : std::vector<double>{};
      if (form.base >= 0) {
        // An exchange part's 1/T term may take either sign, as long as the
        // combined equation stays inside the bounds; otherwise ln KD follows
        // the melt only (the combined equation then has its base's A, B, C).
        const FORM_T& fb = st.forms[form.base];
        const double A_min = A_LOWEST(fb, COEF_B(fb, b_base), COEF_C(fb, b_base));
        if (COEF_A(form, b) + COEF_A(fb, b_base) < A_min) {
          form.use_inv_t = false;
          FIT_FORM(rows, idx, j, m, form, b);
        }
      } else {
        BOUND_FORM(rows, idx, j, m, form, b);
      }
      part = TO_FIT(form, b);
      double sse = 0.0, own_sse = 0.0;
      for (int i : idx) {
        own_sse += std::pow(FORM_TARGET(rows[i], j, m, form) - DOT(DESIGN(rows[i], form), b), 2);
        const double base_lnk = form.base >= 0 ? DOT(DESIGN(rows[i], st.forms[form.base]), b_base) : 0.0;
        sse += std::pow(TARGET(rows[i], j, m) - base_lnk - DOT(DESIGN(rows[i], form), b), 2);
      }
      part.n = static_cast<int>(idx.size());
      part.rms = std::sqrt(sse / part.n);
      own_rms = std::sqrt(own_sse / part.n);
      f = form.base >= 0 ? COMPOSE(st.fit.members[form.base], part) : part;
      // The pyroxene Al equation exists under some models only: not compared.
      const bool pyroxene_al = md.name == "Al" && (def.code == "Ag" || def.code == "Pg" || def.code == "Op");
      // The activity model is chosen on the end-members' own equations: an
      // exchange part's ln KD error is no measure of the model, so the error
      // of the Fe end-member's own equation stands in for it.
      if (form.base >= 0) SELECT_TERMS(def, rows, MEMBER_ROWS(rows, train, j, m), j, m, FORM_T{}, mse);
      if (md.major && !pyroxene_al) st.major_mse += mse;
    } else {
      idx.clear();
    }
    st.fit.members.push_back(f);
    st.parts.push_back(part);
    st.own_rms.push_back(own_rms);
    st.forms.push_back(form);
    st.member_rows.push_back(idx);
  }
  return st;
}

// ---- stage 2: refinement on the saturation temperature ----------------------------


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
  const std::vector<LIMIT_T>* limits = nullptr;
  STAGE1_T st;
  std::vector<int> eq;                   // end-members with an equation
  std::vector<double> sigma;             // ln(x/a) scale per end-member
  std::vector<std::vector<double>> b;    // scaled coefficients per end-member
  int ip = 0;                            // phase index in the loaded tables
};

/// The equations as the files give them from the scaled coefficients b.
void UPDATE_FITS(REFINE_T& R, const std::vector<std::vector<double>>& b) {
  R.b = b;
  for (int j : R.eq) {
    R.st.parts[j] = FROM_SCALED(R.st.forms[j], b[j], R.st.parts[j]);
    const int base = R.st.forms[j].base;
    R.st.fit.members[j] = base >= 0 ? COMPOSE(R.st.fit.members[base], R.st.parts[j]) : R.st.parts[j];
  }
}

/// New coefficients into the loaded tables (same structure as loaded).
void SET_COEFS(REFINE_T& R, const std::vector<std::vector<double>>& b) {
  UPDATE_FITS(R, b);
  CALIB_APPLY(R.ip, R.st.fit);
}

/// ln K of end-member j at T: its own part plus, for an exchange part, its base's.
double LNK(const REFINE_T& R, const ROW_T& r, int j, double T_K) {
  const FORM_T& s = R.st.forms[j];
  double v = DOT(DESIGN_AT(r, s, T_K), R.b[j]) + FIXED_PART(r, s, T_K);
  if (s.base >= 0) {
    const FORM_T& fb = R.st.forms[s.base];
    v += DOT(DESIGN_AT(r, fb, T_K), R.b[s.base]) + FIXED_PART(r, fb, T_K);
  }
  return v;
}

/// Residual of an equation's own fit target (ln(x/a); an exchange part: ln KD),
/// so that the refinement keeps the Fe-Mg exchange as fitted, not only the tie.
double OWN_RESIDUAL(const REFINE_T& R, const ROW_T& r, int j) {
  const FORM_T& s = R.st.forms[j];
  return FORM_TARGET(r, j, R.st.fit.activity_model, s) - DOT(DESIGN(r, s), R.b[j]);
}

/// Saturation temperatures of the current coefficients, K (NaN where the
/// program found none): of the training rows and of the limits.
struct TEMPS_T {
  std::vector<double> rows, limits;
};

double PREDICTED_T(const REFINE_T& R, const ROW_T& r) {
  const PRED_T p = CALIB_PREDICT(R.ip, r);
  return p.ok ? p.T_K : std::numeric_limits<double>::quiet_NaN();
}

/// How far a saturation temperature lies outside its limit, K (signed: above
/// the upper bound positive, below the lower one negative; 0 inside).
double EXCESS(const LIMIT_T& l, double T) {
  if (!std::isfinite(T)) return l.no_root_violates ? kFailResidualK : 0.0;
  if (T > l.hi_K) return T - l.hi_K;
  if (T < l.lo_K) return T - l.lo_K;
  return 0.0;
}

/// Objective of the current coefficients; fills the program's saturation
/// temperatures of the training rows and of the limits.
double OBJECTIVE(REFINE_T& R, TEMPS_T& T) {
  const std::vector<ROW_T>& rows = *R.rows;
  double phi = 0.0;
  for (int j : R.eq)
    for (int i : R.st.member_rows[j])
      phi += std::pow(OWN_RESIDUAL(R, rows[i], j) / R.sigma[j], 2);
  T.rows.clear();
  for (int i : R.train) {
    T.rows.push_back(PREDICTED_T(R, rows[i]));
    const double e = std::isfinite(T.rows.back()) ? T.rows.back() - rows[i].T_K : kFailResidualK;
    phi += std::pow(e / kSigmaT, 2);
  }
  T.limits.clear();
  for (const LIMIT_T& l : *R.limits) {
    T.limits.push_back(l.melt != nullptr ? CALIB_SAT_AT_BUFFER(R.ip, *l.melt, l.row.P_kbar, l.dqfm)
                                         : PREDICTED_T(R, l.row));
    phi += std::pow(EXCESS(l, T.limits.back()) / l.sigma_K, 2);
  }
  return phi;
}

/// dT/db of the saturation temperature T of a melt row, by the implicit
/// derivative of sum(w x) = 1: dT/db = w x dlnK/db / sum(w x N / T^2).
/// False where it is not defined.
bool T_GRADIENT(const REFINE_T& R, const ROW_T& r, double T, const std::vector<int>& offset, std::vector<double>& a) {
  const int m = R.st.fit.activity_model;
  double denom = 0.0;
  for (int j : R.eq) {
    const double w = SUM_WEIGHT(*R.def, R.def->members[j].name);
    const int base = R.st.forms[j].base;
    const std::vector<double> d = DESIGN_AT(r, R.st.forms[j], T);
    const double x = r.act[m][j] * std::exp(std::clamp(LNK(R, r, j, T), -700.0, 700.0));
    double N = SLOPE(R.st.forms[j], R.b[j], r.P_kbar);
    if (base >= 0) N += SLOPE(R.st.forms[base], R.b[base], r.P_kbar);
    denom += w * x * N / (T * T);
    for (std::size_t c = 0; c < d.size(); ++c) a[offset[j] + c] += w * x * d[c];
    if (base >= 0) {
      const std::vector<double> db = DESIGN_AT(r, R.st.forms[base], T);
      for (std::size_t c = 0; c < db.size(); ++c) a[offset[base] + c] += w * x * db[c];
    }
  }
  if (!(std::fabs(denom) > 0.0) || !std::isfinite(denom)) return false;
  for (double& v : a) v /= denom;
  return true;
}

/// The linearised least-squares problem of one Gauss-Newton step: rows A,
/// right-hand sides y, and the first column of each equation's coefficients.
struct GN_SYSTEM_T {
  std::vector<std::vector<double>> A;
  std::vector<double> y;
  std::vector<int> offset;
};

GN_SYSTEM_T GN_SYSTEM(const REFINE_T& R, const TEMPS_T& T) {
  const std::vector<ROW_T>& rows = *R.rows;
  GN_SYSTEM_T g;
  g.offset.assign(R.b.size(), -1);
  int ncol = 0;
  for (int j : R.eq) {
    g.offset[j] = ncol;
    ncol += static_cast<int>(R.b[j].size());
  }
  for (int j : R.eq)
    for (int i : R.st.member_rows[j]) {
      std::vector<double> a(ncol, 0.0);
      const std::vector<double> d = DESIGN(rows[i], R.st.forms[j]);
      for (std::size_t c = 0; c < d.size(); ++c) a[g.offset[j] + c] = d[c] / R.sigma[j];
      g.A.push_back(a);
      g.y.push_back(OWN_RESIDUAL(R, rows[i], j) / R.sigma[j]);
    }
  // A temperature residual e = T - target with scale sigma adds the row
  // (dT/db) / sigma with right-hand side -e / sigma.
  auto add_temperature = [&](const ROW_T& r, double T_K, double e, double sigma) {
    std::vector<double> a(ncol, 0.0);
    if (!std::isfinite(T_K) || !T_GRADIENT(R, r, T_K, g.offset, a)) return;
    for (double& v : a) v /= sigma;
    g.A.push_back(std::move(a));
    g.y.push_back(-e / sigma);
  };
  for (std::size_t k = 0; k < R.train.size(); ++k) {
    const ROW_T& r = rows[R.train[k]];
    add_temperature(r, T.rows[k], T.rows[k] - r.T_K, kSigmaT);
  }
  for (std::size_t k = 0; k < R.limits->size(); ++k) {
    const LIMIT_T& l = (*R.limits)[k];
    const double e = EXCESS(l, T.limits[k]);
    if (e != 0.0) add_temperature(l.row, T.limits[k], e, l.sigma_K);
  }
  return g;
}

/// One Gauss-Newton step: the increment of every equation's coefficients.
std::vector<std::vector<double>> GN_STEP(const REFINE_T& R, const TEMPS_T& T) {
  const GN_SYSTEM_T g = GN_SYSTEM(R, T);
  std::vector<double> delta;
  std::vector<std::vector<double>> out(R.b.size());
  if (!LSQ(g.A, g.y, delta)) return out;
  for (int j : R.eq) out[j].assign(delta.begin() + g.offset[j], delta.begin() + g.offset[j] + R.b[j].size());
  return out;
}

/// Objective the linearised problem predicts after one full step.
double GN_PREDICTED(const REFINE_T& R, const TEMPS_T& T) {
  const GN_SYSTEM_T g = GN_SYSTEM(R, T);
  std::vector<double> delta;
  if (!LSQ(g.A, g.y, delta)) return std::numeric_limits<double>::infinity();
  double phi = 0.0;
  for (std::size_t i = 0; i < g.A.size(); ++i) phi += std::pow(g.y[i] - DOT(g.A[i], delta), 2);
  return phi;
}

void REFINE(REFINE_T& R) {
  TEMPS_T T_pred;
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
        PROJECT(R.st.forms, j, b);  // projected step: K keeps falling with T
      }
      SET_COEFS(R, b);
      TEMPS_T T_new;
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

/// Writes the equations' structure (activity model, term names) as files and
/// loads them; the refinement then only changes coefficients in the tables.
void LOAD_STRUCTURE(REFINE_T& R, const std::string& work) {
  UPDATE_FITS(R, R.b);
  CALIB_WRITE_FILES(work, *R.def, R.st.fit, {}, {});
  CALIB_LOAD(work);
  R.ip = CALIB_PHASE_INDEX(R.def->code);
  SET_COEFS(R, R.b);
}

/// Whether melt parameter t is defined for every row and limit of the fit.
bool FINITE_EVERYWHERE(const REFINE_T& R, int t) {
  for (int i : R.train)
    if (!std::isfinite((*R.rows)[i].par[t])) return false;
  for (const LIMIT_T& l : *R.limits)
    if (!std::isfinite(l.row.par[t])) return false;
  return true;
}

/// The major end-member equation and melt parameter whose addition the
/// linearised whole objective (temperatures, assemblage bounds, rules)
/// credits with the largest decrease, or {-1, -1}.
std::pair<int, int> BEST_ADDITION(const REFINE_T& R, const TEMPS_T& T, double& predicted) {
  std::pair<int, int> best = {-1, -1};
  predicted = GN_PREDICTED(R, T);
  const int ncand = static_cast<int>(CALIB_CANDIDATES().size());
  for (int j : R.eq) {
    const FORM_T& s = R.st.forms[j];
    if (!R.def->members[j].major || s.base >= 0 || static_cast<int>(s.terms.size()) >= kMaxTermsMajor) continue;
    for (int t = 0; t < ncand; ++t) {
      if (std::find(s.terms.begin(), s.terms.end(), t) != s.terms.end()) continue;
      if (!OFFERED(*R.def, R.def->members[j], t) || !FINITE_EVERYWHERE(R, t)) continue;
      REFINE_T trial = R;
      trial.st.forms[j].terms.push_back(t);
      trial.b[j].push_back(0.0);
      const double phi = GN_PREDICTED(trial, T);
      if (phi < predicted) {
        predicted = phi;
        best = {j, t};
      }
    }
  }
  return best;
}

/// Stage 3: melt terms the whole objective asks for. The terms of stage 1 are
/// chosen on the mineral-melt pairs alone; the assemblage bounds and the
/// physics rules may need a dependence on the melt that the pairs do not show
/// (orthopyroxene's on silica in olivine-saturated basalts, for example). One
/// term at a time is added where the linearised objective gains most, kept
/// only when the refined objective falls by at least kMinGain.
void ADD_TERMS(REFINE_T& R, const std::string& work) {
  for (int round = 0; round < kMaxAddedTerms; ++round) {
    TEMPS_T T;
    const double phi = OBJECTIVE(R, T);
    double predicted = 0.0;
    const auto [j, t] = BEST_ADDITION(R, T, predicted);
    if (j < 0 || !(predicted < phi * (1.0 - kMinGain))) return;
    REFINE_T trial = R;
    trial.st.forms[j].terms.push_back(t);
    trial.b[j].push_back(0.0);
    LOAD_STRUCTURE(trial, work);
    REFINE(trial);
    TEMPS_T T_new;
    if (!(OBJECTIVE(trial, T_new) < phi * (1.0 - kMinGain))) {
      LOAD_STRUCTURE(R, work);
      return;
    }
    R = std::move(trial);
  }
}

PHASE_FIT CALIB_FIT_PHASE(const PHASE_DEF& def, const std::vector<ROW_T>& rows, const std::vector<int>& train,
                          const std::vector<LIMIT_T>& limits, const std::string& work) {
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
  R.limits = &limits;
  R.st = best;
  R.b.resize(def.members.size());
  R.sigma.assign(def.members.size(), 1.0);
  for (int j = 0; j < static_cast<int>(def.members.size()); ++j) {
    const MEMBER_FIT& f = best.fit.members[j];
    if (!f.has_block || best.member_rows[j].empty()) continue;
    R.eq.push_back(j);
    R.b[j] = SCALED(best.parts[j]);
    R.sigma[j] = std::max(best.own_rms[j], kSigmaLnFloor);
  }
  for (int j : R.eq) PROJECT(R.st.forms, j, R.b);
  LOAD_STRUCTURE(R, work);
  REFINE(R);
  ADD_TERMS(R, work);
  return R.st.fit;
}
