// Cotectic proportions as bounds of the fit. A melt on the olivine +
// plagioclase + augite cotectic stays on it while it crystallizes the three
// minerals in their cotectic proportions: each mineral's saturation
// temperature falls by the same amount. Mineral-melt pairs barely constrain
// how a saturation temperature changes with the melt's composition, which is
// what sets the proportions a path crystallizes; this rule asks for it.
//
// For each 1-atm experiment on a subalkaline basalt whose glass coexists with
// olivine, plagioclase and augite (no low-Ca pyroxene), all three analysed:
// the glass M0 and the melt M1 left after 10 wt% of the three analysed
// minerals, in the proportions of Grove & Bryan (1983), have crystallized
// from it. Plagioclase and augite should then fall from M0 to M1 by what
// olivine (fitted before them) falls, within 0.3 K, on the scale of the other
// physics rules. The equations meet it only to a few kelvin (see the report).
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "tools/calibrate/calib.h"

namespace {

/// Olivine : plagioclase : augite of 1-atm MORB crystallization by weight:
/// Grove & Bryan (1983), Contrib. Mineral. Petrol. 84, 293-309 (about
/// 0.1 : 0.5 : 0.4 on the three-phase cotectic).
constexpr std::array<double, 3> kCotecticShares = {0.10, 0.50, 0.40};
/// Mass fraction of the glass crystallized between the two melts.
constexpr double kCrystallizedFraction = 0.10;
/// Tolerance and scale of the rule, K (a rule: small, a hard constraint).
constexpr double kToleranceK = 0.3;
constexpr double kSigmaK = 2.0;
/// Highest pressure of a 1-atm experiment, kbar.
constexpr double kOneAtmMaxKbar = 0.002;
/// Subalkaline basalt: SiO2 below this, wt% of the anhydrous glass.
constexpr double kBasaltMaxSiO2 = 52.0;
/// FeO per Fe2O3 by mass (2 FeO / Fe2O3).
constexpr double kFeOPerFe2O3 = 0.8998;

using WT = std::map<std::string, double>;

/// Oxides with total iron as FeOt only, as the program's melt reads them.
WT TOTAL_IRON(const WT& in) {
  WT out;
  double feo = 0.0, fe2o3 = 0.0, feot = -1.0;
  for (const auto& [ox, v] : in) {
    if (ox == "FeO") feo = v;
    else if (ox == "Fe2O3") fe2o3 = v;
    else if (ox == "FeOt") feot = v;
    else out[ox] = v;
  }
  out["FeOt"] = feot >= 0.0 ? feot : feo + kFeOPerFe2O3 * fe2o3;
  return out;
}

double TOTAL(const WT& w) {
  double s = 0.0;
  for (const auto& [ox, v] : w) s += v;
  return s;
}

/// Alkalic above the divide Na2O + K2O = 0.37 (SiO2 - 39) of MacDonald & Katsura (1964).
bool SUBALKALINE_BASALT(const WT& liq) {
  const double t = TOTAL(liq);
  auto at = [&](const char* ox) { return liq.count(ox) ? 100.0 * liq.at(ox) / t : 0.0; };
  const double si = at("SiO2");
  return si < kBasaltMaxSiO2 && at("Na2O") + at("K2O") <= 0.37 * (si - 39.0);
}

/// The same run in the liquids file and in a mineral file: the publication,
/// the conditions and the glass analysis (the files' ids differ).
std::string KEY(const EXPT_T& e) {
  auto at = [&](const char* ox) { return e.liq.count(ox) ? e.liq.at(ox) : -1.0; };
  return fmt::format("{}|{:.1f}|{:.3f}|{:.2f}|{:.2f}", e.citation, e.T_C, e.P_kbar, at("SiO2"), at("MgO"));
}

/// The melt left when `f` of the glass has crystallized as minerals `c` in `shares`.
WT RESIDUAL_MELT(const WT& glass, const std::array<WT, 3>& c, double f) {
  WT out;
  for (const auto& [ox, v] : glass) {
    double removed = 0.0;
    for (int k = 0; k < 3; ++k) {
      const auto it = c[k].find(ox);
      if (it != c[k].end()) removed += kCotecticShares[k] * it->second;
    }
    out[ox] = std::max(0.0, (v - f * removed) / (1.0 - f));
  }
  return out;
}

}  // namespace

std::vector<LIMIT_T> CALIB_COTECTIC_LIMITS(const PHASE_DEF& def, const COTECTIC_DATA_T& data,
                                           const std::string& fitted_dir, const std::vector<std::string>& model_dirs) {
  std::vector<LIMIT_T> out;
  if (def.code != "Pl" && def.code != "Ag") return out;
  std::map<std::string, const EXPT_T*> by_key[3];
  for (int k = 0; k < 3; ++k)
    for (const EXPT_T& e : *data.minerals[k]) by_key[k][KEY(e)] = &e;
  std::vector<EXPT_T> m0, m1;
  for (const EXPT_T& e : *data.liquids) {
    if (e.P_kbar > kOneAtmMaxKbar || !CALIB_IS_DRY_STRICT(e)) continue;
    auto flag = [&](const char* f) { return e.flags.count(f) ? e.flags.at(f) : -1; };
    if (flag("ol") != 1 || flag("plag") != 1 || flag("cpx") != 1 || flag("opx") == 1 || flag("pig") == 1) continue;
    const WT glass = TOTAL_IRON(e.liq);
    if (!SUBALKALINE_BASALT(glass)) continue;
    std::array<WT, 3> c;
    bool all = true;
    for (int k = 0; k < 3 && all; ++k) {
      const auto it = by_key[k].find(KEY(e));
      all = it != by_key[k].end();
      if (all) c[k] = TOTAL_IRON(it->second->min);
    }
    if (!all) continue;
    EXPT_T a = e, b = e;
    a.liq = glass;
    b.liq = RESIDUAL_MELT(glass, c, kCrystallizedFraction);
    m0.push_back(a);
    m1.push_back(b);
  }
  // The fall of the olivine's saturation temperature, by the olivine fitted before.
  CALIB_LOAD(fitted_dir);
  const int ol = CALIB_PHASE_INDEX("Ol");
  auto olivine_T = [&](const EXPT_T& e) {
    RVec x, ml;
    double ratio = 0.0;
    CALIB_SET_MELT(e, x, ml, ratio);
    const PRED_T p = CALIB_PREDICT_MELT(ol, x, ml, e.T_C + kZeroCelsius_K, e.P_kbar, e.logfo2, ratio);
    return p.ok ? p.T_K : std::nan("");
  };
  std::vector<double> fall;
  for (std::size_t i = 0; i < m0.size(); ++i) fall.push_back(olivine_T(m1[i]) - olivine_T(m0[i]));
  std::vector<ROW_T> r0 = CALIB_BUILD_ROWS(def, m0, model_dirs);
  std::vector<ROW_T> r1 = CALIB_BUILD_ROWS(def, m1, model_dirs);
  for (std::size_t i = 0; i < r0.size(); ++i) {
    if (!std::isfinite(fall[i])) continue;
    LIMIT_T l;
    l.row = std::move(r1[i]);
    l.more.push_back({-1.0, std::move(r0[i]), nullptr});
    l.lo_K = fall[i] - kToleranceK;
    l.hi_K = fall[i] + kToleranceK;
    l.sigma_K = kSigmaK;
    l.no_root_violates = true;
    out.push_back(std::move(l));
  }
  return out;
}
