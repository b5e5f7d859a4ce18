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
// Stages 1 to 3 fit the dry equations on the anhydrous rows and the limits
// that hold no water. Stage 4 gives every equation of its own the water term
// ln(1-H2O), 0 in a dry melt, and refines the water coefficients alone on all
// rows and limits (hydrous pairs and liquids, water rules): a dry melt keeps
// the answers of the dry fit.
// Everything uses only the rows it is given, so that a caller can hold
// publications out for an honest cross-validation of the whole procedure.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "tools/calibrate/calib_fit_form.h"

namespace calib_fit {
namespace {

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
        if (CALIB_IS_WATER_TERM(CALIB_CANDIDATES()[t])) continue;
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

int MEMBER_INDEX(const PHASE_DEF& def, const std::string& name) {
  for (int j = 0; j < static_cast<int>(def.members.size()); ++j)
    if (def.members[j].name == name) return j;
  return -1;
}

}  // namespace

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

}  // namespace calib_fit
