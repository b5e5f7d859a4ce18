// Stages 2 and 3 of the calibration of one mineral (see calib_fit.cpp): the
// joint refinement on the program's own saturation temperatures, the
// liquids' assemblage bounds and the physics rules, and the melt terms the
// whole objective asks for.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>

#include "modules/_lib_chemistry.h"
#include "tools/calibrate/calib_fit_form.h"

namespace calib_fit {
namespace {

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
  bool water_only = false;               // stage 4: only the water coefficients move
};

/// Whether scaled coefficient c of end-member j is the water term's.
bool IS_WATER_COEF(const REFINE_T& R, int j, std::size_t c) {
  const std::vector<int>& terms = R.st.forms[j].terms;
  return c >= 4 && c - 4 < terms.size() && terms[c - 4] == CALIB_WATER_TERM();
}

/// Stage 4 moves the water coefficients alone: the other columns of a row of
/// the linearised problem are zeroed (LSQ gives a zero column no step).
void HOLD_DRY(const REFINE_T& R, const std::vector<int>& offset, std::vector<double>& a) {
  if (!R.water_only) return;
  for (int j : R.eq)
    for (std::size_t c = 0; c < R.b[j].size(); ++c)
      if (!IS_WATER_COEF(R, j, c)) a[offset[j] + c] = 0.0;
}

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
  // The saturation temperatures of a limit's row and of its other rows (a
  // rule on a change: its value is their weighted sum).
  std::vector<double> limit_row;
  std::vector<std::vector<double>> limit_more;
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
  T.limit_row.clear();
  T.limit_more.clear();
  // A melt at P and dQFM of several rules (the water grid) is followed to its temperature once.
  std::map<std::tuple<const REF_MELT_T*, double, double>, double> followed;
  auto follow = [&](const REF_MELT_T* m, const ROW_T& row, double dqfm) {
    const auto key = std::make_tuple(m, row.P_kbar, dqfm);
    const auto it = followed.find(key);
    if (it != followed.end()) return it->second;
    return followed[key] = CALIB_SAT_AT_BUFFER(R.ip, *m, row.P_kbar, dqfm);
  };
  for (const LIMIT_T& l : *R.limits) {
    const double at = l.melt != nullptr ? follow(l.melt, l.row, l.dqfm) : PREDICTED_T(R, l.row);
    double value = at;
    std::vector<double> more;
    for (const LIMIT_PART_T& part : l.more) {
      more.push_back(part.melt ? follow(part.melt.get(), part.row, l.dqfm) : PREDICTED_T(R, part.row));
      value += part.weight * more.back();
    }
    T.limit_row.push_back(at);
    T.limit_more.push_back(std::move(more));
    T.limits.push_back(value);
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
      HOLD_DRY(R, g.offset, a);
      g.A.push_back(a);
      g.y.push_back(OWN_RESIDUAL(R, rows[i], j) / R.sigma[j]);
    }
  // A temperature residual e = T - target with scale sigma adds the row
  // (dT/db) / sigma with right-hand side -e / sigma.
  auto add_temperature = [&](const ROW_T& r, double T_K, double e, double sigma) {
    std::vector<double> a(ncol, 0.0);
    if (!std::isfinite(T_K) || !T_GRADIENT(R, r, T_K, g.offset, a)) return;
    for (double& v : a) v /= sigma;
    HOLD_DRY(R, g.offset, a);
    g.A.push_back(std::move(a));
    g.y.push_back(-e / sigma);
  };
  // The same for a weighted sum T(row) + sum w T(other) of saturation temperatures.
  auto add_combination = [&](const LIMIT_T& l, double T_row, const std::vector<double>& T_more, double e) {
    std::vector<double> a(ncol, 0.0);
    if (!std::isfinite(T_row) || !T_GRADIENT(R, l.row, T_row, g.offset, a)) return;
    for (std::size_t k = 0; k < l.more.size(); ++k) {
      std::vector<double> b(ncol, 0.0);
      if (!std::isfinite(T_more[k]) || !T_GRADIENT(R, l.more[k].row, T_more[k], g.offset, b)) return;
      for (int c = 0; c < ncol; ++c) a[c] += l.more[k].weight * b[c];
    }
    for (double& v : a) v /= l.sigma_K;
    HOLD_DRY(R, g.offset, a);
    g.A.push_back(std::move(a));
    g.y.push_back(-e / l.sigma_K);
  };
  for (std::size_t k = 0; k < R.train.size(); ++k) {
    const ROW_T& r = rows[R.train[k]];
    add_temperature(r, T.rows[k], T.rows[k] - r.T_K, kSigmaT);
  }
  for (std::size_t k = 0; k < R.limits->size(); ++k) {
    const LIMIT_T& l = (*R.limits)[k];
    const double e = EXCESS(l, T.limits[k]);
    if (e == 0.0) continue;
    if (l.differential()) add_combination(l, T.limit_row[k], T.limit_more[k], e);
    else add_temperature(l.row, T.limits[k], e, l.sigma_K);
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
}  // namespace calib_fit

using namespace calib_fit;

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
  for (const LIMIT_T& l : *R.limits) {
    if (!std::isfinite(l.row.par[t])) return false;
    for (const LIMIT_PART_T& part : l.more)
      if (!std::isfinite(part.row.par[t])) return false;
  }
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
      if (CALIB_IS_WATER_TERM(CALIB_CANDIDATES()[t])) continue;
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

/// The rows of equation j usable among `train`: an exchange part's where its base's are usable too.
std::vector<int> EQUATION_ROWS(const REFINE_T& R, const std::vector<int>& train, int j) {
  const int m = R.st.fit.activity_model, base = R.st.forms[j].base;
  std::vector<int> idx = MEMBER_ROWS(*R.rows, train, j, m);
  if (base < 0) return idx;
  const std::vector<int> usable = MEMBER_ROWS(*R.rows, train, base, m);
  std::vector<int> both;
  std::set_intersection(idx.begin(), idx.end(), usable.begin(), usable.end(), std::back_inserter(both));
  return both;
}

/// Stage 4: every equation of its own gets the water term (an exchange part
/// has its base's), started at the least-squares coefficient of the hydrous
/// rows' ln(x/a) residuals and refined alone on all rows and limits.
void FIT_WATER(REFINE_T& R, const std::vector<int>& train, const std::vector<LIMIT_T>& limits,
               const std::string& work) {
  if (!R.def->water_term) return;
  const int w = CALIB_WATER_TERM();
  R.train = train;
  R.limits = &limits;
  for (int j : R.eq) R.st.member_rows[j] = EQUATION_ROWS(R, train, j);
  for (int j : R.eq) {
    if (R.st.forms[j].base >= 0) continue;
    double rl = 0.0, ll = 0.0;
    for (int i : R.st.member_rows[j]) {
      const double L = (*R.rows)[i].par[w];
      rl += OWN_RESIDUAL(R, (*R.rows)[i], j) * L;
      ll += L * L;
    }
    R.st.forms[j].terms.push_back(w);
    R.b[j].push_back(ll > 0.0 ? rl / ll : 0.0);
  }
  R.water_only = true;
  LOAD_STRUCTURE(R, work);
  REFINE(R);
}

PHASE_FIT CALIB_FIT_PHASE(const PHASE_DEF& def, const std::vector<ROW_T>& rows, const std::vector<int>& train,
                          const std::vector<LIMIT_T>& limits, const std::string& work) {
  std::vector<int> dry_train;
  for (int i : train)
    if (!rows[i].hydrous) dry_train.push_back(i);
  std::vector<LIMIT_T> dry_limits;
  for (const LIMIT_T& l : limits)
    if (!l.wet()) dry_limits.push_back(l);
  STAGE1_T best;
  bool have = false;
  for (int m : def.activity_models) {
    STAGE1_T st = STAGE1(def, rows, dry_train, m);
    if (!have || st.major_mse < best.major_mse) {
      best = std::move(st);
      have = true;
    }
  }
  REFINE_T R;
  R.def = &def;
  R.rows = &rows;
  R.train = dry_train;
  R.limits = &dry_limits;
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
  FIT_WATER(R, train, limits, work);
  return R.st.fit;
}
