// One end-member equation of the calibration: design rows, coefficients and
// the physical bounds they are held in (see calib_fit.cpp).
#include <gsl/gsl_multifit.h>

#include <algorithm>
#include <cmath>

#include "modules/_lib_chemistry.h"
#include "tools/calibrate/calib_fit_form.h"

namespace calib_fit {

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

}  // namespace calib_fit
