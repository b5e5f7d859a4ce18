// Bounds on saturation temperatures that enter the fit besides the
// mineral-melt pairs:
//  - the assemblages of the liquids file: a dry liquid without the phase must
//    not be saturated with it above its temperature, a liquid with it must be
//    saturated at least there (rows without a phase list carry neither);
//  - physics rules on natural reference melts (data/reference_melts.csv):
//    every saturation temperature between 600 and 1700 degC; Fe-Ti oxides at
//    least 50 degC below the liquidus of primitive basalts at QFM and below;
//    orthopyroxene below augite and plagioclase in MORB at low pressure;
//    the olivine liquidus of Kilauea picrites at 1 bar near Helz & Thornber's.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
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
/// Scale of an assemblage violation, K: the same as an experiment's temperature.
constexpr double kSigmaAssemblageK = 20.0;
/// Margins the fit keeps inside the rules, K.
constexpr double kRuleMarginK = 10.0;
constexpr double kRangeMarginK = 20.0;
/// Iron split temperature of the range rule's derivative rows, degC (a
/// basalt's crystallization interval).
constexpr double kRangeSplitC = 1150.0;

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

/// An experiment record of a reference melt at one temperature, P and dQFM
/// (no mineral).
EXPT_T AS_EXPERIMENT(const REF_MELT_T& m, double T_K, double P_kbar, double dqfm) {
  EXPT_T e;
  e.id = m.name;
  e.citation = "";  // rules are never held out with a publication
  e.T_C = T_K - kZeroCelsius_K;
  e.P_kbar = P_kbar;
  e.logfo2 = QFM_LOGFO2(T_K, P_kbar) + dqfm;
  e.liq = m.wt;
  return e;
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

}  // namespace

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
  const EXPT_T e = AS_EXPERIMENT(m, T_K, P_kbar, dqfm);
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
    // be saturated when dry. Absence bounds come from dry liquids only (water
    // reported at most 0.5 wt%, or a 1-atm run).
    if (flag < 0 || (flag == 0 && !CALIB_IS_DRY_STRICT(e))) continue;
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
        add(AS_EXPERIMENT(m, kRangeSplitC + kZeroCelsius_K, P, d), rule::kRangeLowC + kZeroCelsius_K + kRangeMarginK,
            rule::kRangeHighC + kZeroCelsius_K - kRangeMarginK, m, d);
  if (def.code == "Ol")
    for (const REF_MELT_T& m : melts) {
      const double mgo = m.wt.at("MgO");
      if (!rule::IS_KILAUEA_PICRITE(m.cls, mgo)) continue;
      const double ht_K = rule::HELZ_THORNBER_C(mgo) + kZeroCelsius_K;
      const double tol_K = rule::kPicriteToleranceC - kRuleMarginK;
      add(AS_EXPERIMENT(m, ht_K, kOneBar_kbar, 0.0), ht_K - tol_K, ht_K + tol_K, m, 0.0, kSigmaPicriteK);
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
              add(AS_EXPERIMENT(m, liq, P, d), -INFINITY, liq - rule::kOxideBelowLiquidusC - kRuleMarginK, m, d);
          }
      if (def.code == "Op" && m.morb)
        for (double P : {kOneBar_kbar, 1.0})
          for (double d : {-1.0, 0.0}) {
            const double ref = std::min(sat("Ag", m, P, d), sat("Pl", m, P, d));
            if (std::isfinite(ref)) add(AS_EXPERIMENT(m, ref, P, d), -INFINITY, ref - kRuleMarginK, m, d);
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
