// Bounds on saturation temperatures that enter the fit besides the
// mineral-melt pairs:
//  - the assemblages of the liquids file: a dry liquid without the phase must
//    not be saturated with it above its temperature, a liquid with it must be
//    saturated at least there (rows without a phase list carry neither);
//  - physics rules on natural reference melts (data/reference_melts.csv):
//    every saturation temperature between 600 and 1700 degC; Fe-Ti oxides at
//    least 50 degC below the liquidus of primitive basalts at QFM and below;
//    orthopyroxene below augite and plagioclase in MORB at low pressure;
//    the olivine liquidus of Kilauea picrites at 1 bar near Helz & Thornber's;
//  - water rules on the reference melts (at 2 kbar and QFM, each melt judged
//    as a run sees it, as the checks of the rules do): every
//    saturation temperature falls with each step of H2O from 0 to 10 wt%, and
//    less at each step than at the one before (dT/dH2O < 0 <= d2T/dH2O2); in
//    MORB at 3 wt% olivine falls by the liquidus drop of the experiments and
//    the phases fitted after it stay that far below the dry liquidus of the
//    phases fitted before, and below olivine, the liquidus mineral of hydrous
//    MORB (Sisson & Grove 1993); in basalts at 3 wt% plagioclase falls more than
//    olivine. The hydrous pairs alone leave the shape of T(H2O) between their
//    water contents to the equations' forms.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include "modules/_lib_chemistry.h"
#include "tools/calibrate/calib.h"

namespace {

/// Scale of a violated physics rule in the objective, K: small, so that the
/// rules act as hard constraints (a violation of 2 K weighs as much as a
/// 20 K error of an experiment's temperature).
constexpr double kSigmaRuleK = 2.0;
/// Scale of the picrite rule, K: three melts against some 600 olivine pairs
/// whose hottest liquids pull the other way.
constexpr double kSigmaPicriteK = 0.5;
/// Scale of the water rules, K: hard bounds on the water coefficients, which
/// the hydrous pairs and liquids pull as well (0.5 K left pigeonite's curve
/// in a rhyolite bent the wrong way by 2 K).
constexpr double kSigmaWaterRuleK = 0.1;
/// Scale of an assemblage violation, K: the same as an experiment's temperature.
constexpr double kSigmaAssemblageK = 20.0;
/// Margins the fit keeps inside the rules, K.
constexpr double kRuleMarginK = 10.0;
constexpr double kRangeMarginK = 20.0;
/// Iron split temperature of the range rule's derivative rows and of the
/// water rules' rows, degC (a basalt's crystallization interval).
constexpr double kRangeSplitC = 1150.0;
/// Margins the fit keeps inside the water rules' shape: a fall of at least
/// this per step of H2O, K, and a second difference of at least this, K.
constexpr double kWaterStepFallMarginK = 2.0;
constexpr double kWaterCurvatureMarginK = 0.2;

std::vector<std::string> SPLIT(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',') out.emplace_back();
    else if (c != '\r') out.back() += c;
  }
  return out;
}

double QFM_LOGFO2(double T_K, double P_kbar) {
  double t = T_K, p = P_kbar;
  return CHEM_LOGFO2(t, p, CHEM.ix.QFM);
}

/// True when the liquid's phase list is known: some phase is flagged present,
/// or the note lists the phases (a glass-only run says "phases: liq").
bool HAS_PHASE_LIST(const EXPT_T& e) {
  for (const auto& [name, flag] : e.flags)
    if (flag == 1) return true;
  return e.note.find("phases:") != std::string::npos && e.note.find("none listed") == std::string::npos;
}

std::string SPINEL_KEY(const EXPT_T& e) {
  const auto si = e.liq.find("SiO2");
  return fmt::format("{}|{:.1f}|{:.3f}|{:.2f}", e.citation, e.T_C, e.P_kbar, si == e.liq.end() ? 0.0 : si->second);
}

/// A melt of the water grid: the melt with its H2O, judged as a run sees it,
/// and its row at one iron split for the derivatives.
struct WATER_POINT_T {
  ROW_T row;
  std::shared_ptr<const REF_MELT_T> melt;
};

/// The water grid of the phase for a melt: 0 to 10 wt% H2O at the water rules' P and QFM.
std::vector<WATER_POINT_T> WATER_GRID(const PHASE_DEF& def, const REF_MELT_T& m,
                                      const std::vector<std::string>& model_dirs) {
  std::vector<EXPT_T> ex;
  std::vector<WATER_POINT_T> out;
  for (int k = 0; k <= rule::WATER_STEPS(); ++k) {
    auto wet = std::make_shared<const REF_MELT_T>(CALIB_WITH_WATER(m, k * rule::kWaterGridStepWt));
    ex.push_back(CALIB_MELT_AS_EXPERIMENT(*wet, kRangeSplitC + kZeroCelsius_K, rule::kWaterRulePKbar, 0.0));
    out.push_back({ROW_T{}, wet});
  }
  std::vector<ROW_T> rows = CALIB_BUILD_ROWS(def, ex, model_dirs);
  for (std::size_t k = 0; k < out.size(); ++k) out[k].row = std::move(rows[k]);
  return out;
}

/// A bound lo <= T(point) + sum w T(other point) <= hi of a water rule.
LIMIT_T WATER_BOUND(const WATER_POINT_T& point, const std::vector<std::pair<double, const WATER_POINT_T*>>& more,
                    double lo_K, double hi_K) {
  LIMIT_T l;
  l.row = point.row;
  l.own_melt = point.melt;
  l.melt = l.own_melt.get();
  for (const auto& [w, p] : more) l.more.push_back({w, p->row, p->melt});
  l.lo_K = lo_K;
  l.hi_K = hi_K;
  l.sigma_K = kSigmaWaterRuleK;
  l.no_root_violates = true;
  l.water_rule = true;
  return l;
}

/// Falls and curvature over the water grid of one melt.
void ADD_WATER_SHAPE(const std::vector<WATER_POINT_T>& grid, std::vector<LIMIT_T>& out) {
  for (std::size_t k = 1; k < grid.size(); ++k)
    out.push_back(WATER_BOUND(grid[k], {{-1.0, &grid[k - 1]}}, -INFINITY, -kWaterStepFallMarginK));
  for (std::size_t k = 1; k + 1 < grid.size(); ++k)
    out.push_back(
        WATER_BOUND(grid[k + 1], {{-2.0, &grid[k]}, {1.0, &grid[k - 1]}}, kWaterCurvatureMarginK, INFINITY));
}

/// Codes of the phases fitted before `def` (the phase table's order).
std::vector<std::string> FITTED_BEFORE(const PHASE_DEF& def) {
  std::vector<std::string> out;
  for (const PHASE_DEF& d : CALIB_PHASE_DEFS()) {
    if (d.code == def.code) break;
    out.push_back(d.code);
  }
  return out;
}

/// Saturation temperature of a loaded phase in the melt with `h2o_wt` H2O at the water rules' P, as a run sees it, K.
double WATER_SAT(const std::string& code, const REF_MELT_T& m, double h2o_wt) {
  return CALIB_SAT_AT_BUFFER(CALIB_PHASE_INDEX(code), CALIB_WITH_WATER(m, h2o_wt), rule::kWaterRulePKbar, 0.0);
}

}  // namespace

EXPT_T CALIB_MELT_AS_EXPERIMENT(const REF_MELT_T& m, double T_K, double P_kbar, double dqfm) {
  EXPT_T e;
  e.id = m.name;
  e.citation = "";  // rules are never held out with a publication
  e.T_C = T_K - kZeroCelsius_K;
  e.P_kbar = P_kbar;
  e.logfo2 = QFM_LOGFO2(T_K, P_kbar) + dqfm;
  e.liq = m.wt;
  if (m.h2o_wt > 0.0) {
    // H2O : anhydrous oxides = w : (100 - w), whatever the oxides' total.
    double dry = 0.0;
    for (const auto& [ox, v] : m.wt) dry += v;
    e.h2o_known = e.hydrous = true;
    e.h2o_wt = m.h2o_wt * dry / (100.0 - m.h2o_wt);
  }
  return e;
}

REF_MELT_T CALIB_WITH_WATER(const REF_MELT_T& m, double h2o_wt) {
  REF_MELT_T wet = m;
  wet.h2o_wt = h2o_wt;
  return wet;
}

std::vector<REF_MELT_T> CALIB_READ_REFERENCE_MELTS(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = SPLIT(line);
  std::vector<REF_MELT_T> out;
  int lineno = 1;
  while (std::getline(in, line)) {
    ++lineno;
    if (line.empty() || line == "\r") continue;
    const std::vector<std::string> f = SPLIT(line);
    if (f.size() != head.size()) throw std::runtime_error(fmt::format("{}, line {}: {} fields", path, lineno, f.size()));
    REF_MELT_T m;
    for (std::size_t c = 0; c < head.size(); ++c) {
      if (head[c] == "name") m.name = f[c];
      else if (head[c] == "class") m.cls = f[c];
      else if (head[c] == "series") m.series = f[c];
      else if (head[c] == "morb") m.morb = f[c] == "1";
      else if (head[c] != "source") m.wt[head[c]] = std::stod(f[c]);
    }
    out.push_back(std::move(m));
  }
  return out;
}

PRED_T CALIB_MELT_AT_BUFFER(int iphase, const REF_MELT_T& m, double T_K, double P_kbar, double dqfm) {
  const EXPT_T e = CALIB_MELT_AS_EXPERIMENT(m, T_K, P_kbar, dqfm);
  RVec x, ml;
  double ratio = 0.0;
  CALIB_SET_MELT(e, x, ml, ratio);
  return CALIB_PREDICT_MELT(iphase, x, ml, T_K, P_kbar, e.logfo2, ratio);
}

double CALIB_SAT_AT_BUFFER(int iphase, const REF_MELT_T& m, double P_kbar, double dqfm,
                           const std::function<double(const PRED_T&)>& root) {
  double T = kSelfConsistentStartK;
  for (int pass = 0; pass < kSelfConsistentPasses; ++pass) {
    const PRED_T p = CALIB_MELT_AT_BUFFER(iphase, m, T, P_kbar, dqfm);
    if (!p.ok) return std::nan("");
    const double next = root ? root(p) : p.T_K;
    if (!std::isfinite(next)) return next;
    const bool done = std::fabs(next - T) < kSelfConsistentTolK;
    T = next;
    if (done) return T;
  }
  return std::nan("");
}

std::set<std::string> CALIB_FE_TI_SPINELS(const std::vector<EXPT_T>& spinels, const PHASE_DEF& mt) {
  std::set<std::string> keys;
  for (const EXPT_T& e : spinels)
    if (std::find(mt.kinds.begin(), mt.kinds.end(), e.kind) != mt.kinds.end()) keys.insert(SPINEL_KEY(e));
  return keys;
}

int CALIB_ASSEMBLAGE_FLAG(const PHASE_DEF& def, const EXPT_T& e, const std::set<std::string>& fe_ti_spinel) {
  const auto f = e.flags.find(def.flag);
  if (f == e.flags.end() || f->second < 0 || !HAS_PHASE_LIST(e)) return -1;
  const bool oxide = def.code == "Mt" || def.code == "Il";
  // Any spinel is flagged; only a Fe-Ti oxide of the spinel file is evidence of magnetite.
  if (f->second == 1) return def.code == "Mt" && !fe_ti_spinel.count(SPINEL_KEY(e)) ? -1 : 1;
  // An unnamed oxide may be the one flagged absent.
  const auto ox = e.flags.find("ox_unspecified");
  return oxide && ox != e.flags.end() && ox->second == 1 ? -1 : 0;
}

std::vector<LIMIT_T> CALIB_ASSEMBLAGE_LIMITS(const PHASE_DEF& def, const std::vector<EXPT_T>& liquids,
                                             const std::set<std::string>& fe_ti_spinel,
                                             const std::vector<std::string>& model_dirs) {
  std::vector<EXPT_T> ex;
  std::vector<bool> present;
  for (const EXPT_T& e : liquids) {
    const int flag = CALIB_ASSEMBLAGE_FLAG(def, e, fe_ti_spinel);
    // Water lowers every saturation temperature: a phase present in a wet
    // liquid is saturated there when dry as well, but one absent from it may
    // be saturated when dry. Absence bounds come from liquids whose water is
    // known and in the melt: dry ones (water reported at most 0.5 wt%, or a
    // 1-atm run) and the hydrous ones.
    if (flag < 0 || (flag == 0 && !CALIB_IS_DRY_STRICT(e) && !e.hydrous)) continue;
    ex.push_back(e);
    present.push_back(flag == 1);
  }
  std::vector<ROW_T> rows = CALIB_BUILD_ROWS(def, ex, model_dirs);
  std::vector<LIMIT_T> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LIMIT_T l;
    l.row = std::move(rows[i]);
    (present[i] ? l.lo_K : l.hi_K) = l.row.T_K;
    l.sigma_K = kSigmaAssemblageK;
    out.push_back(std::move(l));
  }
  return out;
}

/// Reference temperatures of the rules that compare phases, from the phases
/// fitted before (the files in `fitted_dir`), K per melt and condition.
std::vector<LIMIT_T> CALIB_PHYSICS_LIMITS(const PHASE_DEF& def, const std::vector<REF_MELT_T>& melts,
                                          const std::string& fitted_dir, const std::vector<std::string>& model_dirs) {
  std::vector<EXPT_T> ex;
  std::vector<double> lo, hi, dqfm, sigma;
  std::vector<const REF_MELT_T*> melt;
  auto add = [&](const EXPT_T& e, double lo_K, double hi_K, const REF_MELT_T& m, double d,
                 double sigma_K = kSigmaRuleK) {
    ex.push_back(e);
    lo.push_back(lo_K);
    hi.push_back(hi_K);
    melt.push_back(&m);
    dqfm.push_back(d);
    sigma.push_back(sigma_K);
  };
  for (const REF_MELT_T& m : melts)
    for (double P : {kOneBar_kbar, 5.0, 10.0})
      for (double d : {-2.0, 0.0, 2.0})
        add(CALIB_MELT_AS_EXPERIMENT(m, kRangeSplitC + kZeroCelsius_K, P, d),
            rule::kRangeLowC + kZeroCelsius_K + kRangeMarginK, rule::kRangeHighC + kZeroCelsius_K - kRangeMarginK, m, d);
  if (def.code == "Ol")
    for (const REF_MELT_T& m : melts) {
      const double mgo = m.wt.at("MgO");
      if (!rule::IS_KILAUEA_PICRITE(m.cls, mgo)) continue;
      const double ht_K = rule::HELZ_THORNBER_C(mgo) + kZeroCelsius_K;
      const double tol_K = rule::kPicriteToleranceC - kRuleMarginK;
      add(CALIB_MELT_AS_EXPERIMENT(m, ht_K, kOneBar_kbar, 0.0), ht_K - tol_K, ht_K + tol_K, m, 0.0, kSigmaPicriteK);
    }
  const bool oxide = def.code == "Il" || def.code == "Mt";
  if (oxide || def.code == "Op") {
    CALIB_LOAD(fitted_dir);
    auto sat = [&](const char* code, const REF_MELT_T& m, double P, double d) {
      return CALIB_SAT_AT_BUFFER(CALIB_PHASE_INDEX(code), m, P, d);
    };
    for (const REF_MELT_T& m : melts) {
      if (oxide && m.wt.at("MgO") >= rule::kPrimitiveMgO)
        for (double P : {kOneBar_kbar, 1.0, 5.0, 10.0})
          for (double d : {-2.0, -1.0, 0.0}) {
            double liq = -1.0;
            for (const char* c : {"Ol", "Pl", "Ag", "Pg", "Op"}) liq = std::max(liq, sat(c, m, P, d));
            if (std::isfinite(liq) && liq > 0.0)
              add(CALIB_MELT_AS_EXPERIMENT(m, liq, P, d), -INFINITY,
                  liq - rule::kOxideBelowLiquidusC - kRuleMarginK, m, d);
          }
      if (def.code == "Op" && m.morb)
        for (double P : {kOneBar_kbar, 1.0})
          for (double d : {-1.0, 0.0}) {
            const double ref = std::min(sat("Ag", m, P, d), sat("Pl", m, P, d));
            if (std::isfinite(ref)) add(CALIB_MELT_AS_EXPERIMENT(m, ref, P, d), -INFINITY, ref - kRuleMarginK, m, d);
          }
    }
  }
  std::vector<ROW_T> rows = CALIB_BUILD_ROWS(def, ex, model_dirs);
  std::vector<LIMIT_T> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    LIMIT_T l;
    l.row = std::move(rows[i]);
    l.lo_K = lo[i];
    l.hi_K = hi[i];
    l.sigma_K = sigma[i];
    l.no_root_violates = true;
    l.melt = melt[i];
    l.dqfm = dqfm[i];
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<LIMIT_T> CALIB_WATER_LIMITS(const PHASE_DEF& def, const std::vector<REF_MELT_T>& melts,
                                        const std::string& fitted_dir, const std::vector<std::string>& model_dirs) {
  // The MORB rules' water content is a point of the grid.
  const auto morb_k = static_cast<std::size_t>(std::lround(rule::kMorbWaterWt / rule::kWaterGridStepWt));
  const std::vector<std::string> before = FITTED_BEFORE(def);
  // Per melt, K (NaN where no rule): the dry liquidus of the phases fitted
  // before and olivine at 3 wt% (MORB), olivine's fall at 3 wt% (plagioclase
  // in basalts).
  const std::size_t n = melts.size();
  std::vector<double> dry_liquidus(n, std::nan("")), olivine_wet(n, std::nan("")), olivine_fall(n, std::nan(""));
  if (!before.empty()) {
    CALIB_LOAD(fitted_dir);
    for (std::size_t i = 0; i < melts.size(); ++i) {
      if (melts[i].morb) {
        double top = -INFINITY;
        for (const std::string& c : before) top = std::max(top, WATER_SAT(c, melts[i], 0.0));
        dry_liquidus[i] = top;
        olivine_wet[i] = WATER_SAT("Ol", melts[i], rule::kMorbWaterWt);
      }
      if (def.code == "Pl" && melts[i].cls == "basalt")
        olivine_fall[i] = WATER_SAT("Ol", melts[i], rule::kMorbWaterWt) - WATER_SAT("Ol", melts[i], 0.0);
    }
  }
  std::vector<LIMIT_T> out;
  for (std::size_t i = 0; i < melts.size(); ++i) {
    const REF_MELT_T& m = melts[i];
    const std::vector<WATER_POINT_T> grid = WATER_GRID(def, m, model_dirs);
    ADD_WATER_SHAPE(grid, out);
    const WATER_POINT_T &dry = grid[0], &wet = grid[morb_k];
    if (def.code == "Ol" && m.morb)
      out.push_back(WATER_BOUND(wet, {{-1.0, &dry}}, -(rule::kMorbLiquidusDropHighC - kRuleMarginK),
                                -(rule::kMorbLiquidusDropLowC + kRuleMarginK)));
    if (std::isfinite(dry_liquidus[i]))
      out.push_back(WATER_BOUND(wet, {}, -INFINITY, dry_liquidus[i] - rule::kMorbLiquidusDropLowC - kRuleMarginK));
    if (std::isfinite(olivine_wet[i])) out.push_back(WATER_BOUND(wet, {}, -INFINITY, olivine_wet[i] - kRuleMarginK));
    if (std::isfinite(olivine_fall[i]))
      out.push_back(WATER_BOUND(wet, {{-1.0, &dry}}, -INFINITY, olivine_fall[i] - kRuleMarginK));
  }
  return out;
}
