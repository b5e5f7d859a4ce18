// The physics rules of the default set checked on the written files, over the
// reference melts, as a run would see them: the iron split and the QFM buffer
// followed to each saturation temperature; dry, and with water added. The report lists every rule with
// the number of cases and of violations.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "modules/_lib_chemistry.h"
#include "modules/_lib_thermometry.h"
#include "tools/calibrate/calib_result.h"

namespace {

/// Tolerance of the slope rule, degC/kbar.
constexpr double kSlopeToleranceCPerKbar = 0.5;
/// Tolerance of the water curvature rule, K (the temperatures are found to 0.01 K).
constexpr double kWaterCurvatureToleranceK = 0.1;
/// Bracket of the magnetite equation's own root, K, and its bisection steps.
constexpr double kRootLowK = kZeroCelsius_K;
constexpr double kRootHighK = 5000.0;
// The bracket of about 4727 K shrinks to neighbouring doubles after some 55 halvings, so the
// result is limited by rounding and not by this count.
constexpr int kBisections = 200;

// The codes must match those of the loaded phase files, since CALIB_PHASE_INDEX looks them up by
// name. The order also sets the columns of the Markdown tables and decides ties for the first
// phase.
const std::vector<const char*> kPhases = {"Ol", "Pl", "Ag", "Pg", "Op", "Il", "Mt"};
const std::vector<const char*> kSilicates = {"Ol", "Pl", "Ag", "Pg", "Op"};

/// Root of 1 - sum x of the phase registered by the last saturation call,
/// before the routine's magnetite correction and ceiling, K.
double EQUATION_ROOT() {
  // Works on state left behind by the last saturation call and moves that phase's member fractions
  // along with each trial temperature, so a caller must run it directly after the prediction it
  // belongs to and must have read the fractions it needs before.
  double lo = kRootLowK, hi = kRootHighK;
  // The function must be negative at the cold end, where the fractions sum to more than 1, and
  // positive at the hot end. If the signs show no such crossing inside the bracket, there is no
  // root to bisect and NaN goes back.
  if (THERMO_PHASEGETCOMPOS(lo) > 0.0 || THERMO_PHASEGETCOMPOS(hi) < 0.0) return std::nan("");
  for (int k = 0; k < kBisections; ++k) {
    // A negative value at the midpoint means the root is hotter, so the conditional picks lo as
    // the end to move; otherwise hi comes down. The root stays between the two ends throughout.
    const double mid = 0.5 * (lo + hi);
    (THERMO_PHASEGETCOMPOS(mid) < 0.0 ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

/// The prediction for phase `code` in the melt at T, P and QFM + d.
PRED_T AT(const char* code, const REF_MELT_T& m, double T_K, double P_kbar, double dqfm) {
  return CALIB_MELT_AT_BUFFER(CALIB_PHASE_INDEX(code), m, T_K, P_kbar, dqfm);
}

/// The magnetite equation's own root, self-consistent in the buffer, K.
double MAGNETITE_ROOT(const REF_MELT_T& m, double P_kbar, double dqfm) {
  // The callback ignores the prediction it receives and solves the equation again from the state
  // that prediction registered. The buffer is thus followed to the equation's root and not to the
  // corrected saturation temperature.
  return CALIB_SAT_AT_BUFFER(CALIB_PHASE_INDEX("Mt"), m, P_kbar, dqfm, [](const PRED_T&) { return EQUATION_ROOT(); });
}

// Returns K, so differences of two results are also differences in °C. Callers test for a
// non-finite value before they trust a comparison.
double SAT(const char* code, const REF_MELT_T& m, double P, double d) {
  return CALIB_SAT_AT_BUFFER(CALIB_PHASE_INDEX(code), m, P, d);
}

/// Counts cases and violations of one rule; `worst` keeps the largest.
struct TALLY_T {
  explicit TALLY_T(std::string rule) { r.rule = std::move(rule); }
  // A rule whose melt filter lets nothing through ends with zero cases and zero violations, so the
  // two counts have to be read together.
  RULE_CHECK_T r;
  double worst = 0.0;
  // The caller decides pass or fail through `ok`; `amount` is used just to rank failures against
  // each other and should grow with the size of the breach.
  void check(bool ok, double amount, const std::string& what) {
    ++r.cases;
    if (ok) return;
    ++r.violations;
    // The test for an empty text lets the first violation in whatever its amount. A magnetite root
    // that does not move with fO2, for example, fails with amount 0, which would not beat the
    // starting 0.0 and would leave no description.
    if (r.worst.empty() || amount > worst) {
      worst = amount;
      r.worst = what;
    }
  }
};

RULE_CHECK_T PRESSURE_RULE(const std::vector<REF_MELT_T>& melts) {
  TALLY_T t("saturation T rises with P by 0 to 12 °C/kbar (1 bar, 1, 2, 5, 10 kbar; ΔQFM −2, 0, +2)");
  const std::vector<double> P = {kOneBar_kbar, 1.0, 2.0, 5.0, 10.0};
  for (const char* c : kPhases)
    for (const REF_MELT_T& m : melts)
      for (double d : {-2.0, 0.0, 2.0})
        for (std::size_t k = 0; k + 1 < P.size(); ++k) {
          // Slope between neighbouring pressures, so a local reversal is not averaged away over
          // the full range.
          const double s = (SAT(c, m, P[k + 1], d) - SAT(c, m, P[k], d)) / (P[k + 1] - P[k]);
          // Distance outside the allowed band, zero or negative within it. With a limit of 12, a
          // slope of 12.3 gives 0.3 and passes the 0.5 tolerance, while -0.8 gives 0.8 and fails.
          const double off = s < 0.0 ? -s : s - rule::kMaxSlopeCPerKbar;
          t.check(std::isfinite(s) && off <= kSlopeToleranceCPerKbar, off,
                  fmt::format("{} in {}, {:g}–{:g} kbar, ΔQFM {:+g}: {:+.1f} °C/kbar", c, m.name, P[k], P[k + 1], d, s));
        }
  return t.r;
}

RULE_CHECK_T MAGNETITE_FO2_RULE(const std::vector<REF_MELT_T>& melts) {
  TALLY_T t("magnetite equation's root rises with fO2 (ΔQFM −2, 0, +2; 1 bar and 5 kbar)");
  for (const REF_MELT_T& m : melts)
    for (double P : {kOneBar_kbar, 5.0}) {
      const double a = MAGNETITE_ROOT(m, P, -2.0), b = MAGNETITE_ROOT(m, P, 0.0), c = MAGNETITE_ROOT(m, P, 2.0);
      // The larger fall between neighbouring steps, negative only if both steps rise. Roots of
      // 1400, 1450 and 1440 K give max(-50, 10) = 10, a violation although the last root is above
      // the first.
      const double drop = std::max(a - b, b - c);
      // The sum tests the three roots at once. Testing `drop` would not do, because std::max keeps
      // its first argument when the second is NaN.
      t.check(std::isfinite(a + b + c) && drop < 0.0, drop,
              fmt::format("{} at {:g} kbar: {:.1f}, {:.1f}, {:.1f} °C", m.name, P, a - kZeroCelsius_K, b - kZeroCelsius_K,
                          c - kZeroCelsius_K));
    }
  return t.r;
}

RULE_CHECK_T OLIVINE_FO_RULE(const std::vector<REF_MELT_T>& melts) {
  TALLY_T t("olivine Fo rises with fO2 at fixed T and melt (ΔQFM −2, 0, +2; 1 bar)");
  for (const REF_MELT_T& m : melts) {
    // Solved once at QFM and then held for the three evaluations, so that the change in Fo comes
    // from fO2 and not from a shift in temperature.
    const double T = SAT("Ol", m, kOneBar_kbar, 0.0);
    std::vector<double> fo;
    for (double d : {-2.0, 0.0, 2.0}) {
      const PRED_T p = AT("Ol", m, T, kOneBar_kbar, d);
      // Relies on the magnesium member being loaded first and the iron member second. Dividing by
      // their sum leaves other members out: fractions of 0.80 and 0.15 give Fo 84.2. A failed
      // prediction carries no fractions to index, hence the test of `ok`.
      fo.push_back(p.ok ? 100.0 * p.x_texp[0] / (p.x_texp[0] + p.x_texp[1]) : std::nan(""));
    }
    const double drop = std::max(fo[0] - fo[1], fo[1] - fo[2]);
    t.check(std::isfinite(drop) && drop < 0.0, drop,
            fmt::format("{}: Fo {:.2f}, {:.2f}, {:.2f}", m.name, fo[0], fo[1], fo[2]));
  }
  return t.r;
}

RULE_CHECK_T RANGE_RULE(const std::vector<REF_MELT_T>& melts) {
  TALLY_T t("every saturation T between 600 and 1700 °C (1 bar, 1, 5, 10 kbar; ΔQFM −2, 0, +2)");
  for (const char* c : kPhases)
    for (const REF_MELT_T& m : melts)
      for (double P : {kOneBar_kbar, 1.0, 5.0, 10.0})
        for (double d : {-2.0, 0.0, 2.0}) {
          const double T = SAT(c, m, P, d) - kZeroCelsius_K;
          // At most one of the two differences can be positive. With limits of 600 and 1700, 1720
          // °C gives max(-1120, 20) = 20, and 1200 °C gives -500, which passes.
          const double off = std::max(rule::kRangeLowC - T, T - rule::kRangeHighC);
          // A temperature that was not found counts as a violation, and the 1e9 ranks it above
          // real overshoots; a NaN would lose the comparison in the tally.
          t.check(std::isfinite(T) && off <= 0.0, std::isfinite(off) ? off : 1e9,
                  fmt::format("{} in {} at {:g} kbar, ΔQFM {:+g}: {:.0f} °C", c, m.name, P, d, T));
        }
  return t.r;
}

RULE_CHECK_T OXIDE_RULE(const std::vector<REF_MELT_T>& melts) {
  TALLY_T t("Fe–Ti oxides ≥ 50 °C below the liquidus of basalts with MgO ≥ 8 wt% (ΔQFM −2, −1, 0; 1 bar to 10 kbar)");
  for (const REF_MELT_T& m : melts) {
    if (m.wt.at("MgO") < rule::kPrimitiveMgO) continue;
    for (double P : {kOneBar_kbar, 1.0, 5.0, 10.0})
      for (double d : {-2.0, -1.0, 0.0}) {
        // Starts below any absolute temperature. A NaN from one silicate loses the comparison in
        // std::max and leaves the value so far in place.
        double liq = -1.0;
        for (const char* c : kSilicates) liq = std::max(liq, SAT(c, m, P, d));
        for (const char* c : {"Il", "Mt"}) {
          // The liquidus here is that of the silicates alone, so an oxide hotter than them gives a
          // negative gap instead of becoming the liquidus itself. With silicates at 1500 K, an
          // oxide at 1470 K has a gap of 30 and misses a 50 °C margin by 20.
          const double gap = liq - SAT(c, m, P, d);
          t.check(std::isfinite(gap) && gap >= rule::kOxideBelowLiquidusC, rule::kOxideBelowLiquidusC - gap,
                  fmt::format("{} in {} at {:g} kbar, ΔQFM {:+g}: {:.0f} °C below the liquidus", c, m.name, P, d, gap));
        }
      }
  }
  return t.r;
}

RULE_CHECK_T OPX_RULE(const std::vector<REF_MELT_T>& melts) {
  TALLY_T t("orthopyroxene below augite and plagioclase in MORB (1 bar and 1 kbar; ΔQFM −1, 0)");
  for (const REF_MELT_T& m : melts) {
    if (!m.morb) continue;
    for (double P : {kOneBar_kbar, 1.0})
      for (double d : {-1.0, 0.0}) {
        // Comparing with the cooler of the two enforces both orderings in one case. With augite at
        // 1430 K and plagioclase at 1450 K, orthopyroxene at 1440 K fails by 10.
        const double op = SAT("Op", m, P, d), ref = std::min(SAT("Ag", m, P, d), SAT("Pl", m, P, d));
        t.check(std::isfinite(op) && std::isfinite(ref) && op < ref, op - ref,
                fmt::format("{} at {:g} kbar, ΔQFM {:+g}: {:+.0f} °C above", m.name, P, d, op - ref));
      }
  }
  return t.r;
}

RULE_CHECK_T SILICATE_FO2_RULE(const std::vector<REF_MELT_T>& melts) {
  TALLY_T t(
      "silicate saturation T moves with fO2 by at most 10 °C per log unit (ΔQFM −2 to +2; 1 bar and 5 kbar; olivine "
      "in melts below 65 wt% SiO2)");
  const double span = rule::kFo2RuleSpanLog;
  for (const char* c : kSilicates)
    for (const REF_MELT_T& m : melts)
      for (double P : {kOneBar_kbar, 5.0}) {
        if (std::string(c) == "Ol" && m.wt.at("SiO2") >= rule::kFo2RuleOlivineMaxSiO2) continue;
        const double lo = SAT(c, m, P, -span), mid = SAT(c, m, P, 0.0), hi = SAT(c, m, P, span);
        // Takes the steeper half of the span, so opposite moves cannot cancel. For 1400, 1410 and
        // 1436 K over a span of 2 the halves give 5 and 13 per log unit; the end-to-end mean of 9
        // would hide the breach of a limit of 10.
        const double slope = std::max(std::fabs(mid - lo), std::fabs(hi - mid)) / span;
        t.check(std::isfinite(slope) && slope <= rule::kMaxFo2SlopeCPerLog, slope - rule::kMaxFo2SlopeCPerLog,
                fmt::format("{} in {} at {:g} kbar: {:.1f}, {:.1f}, {:.1f} °C", c, m.name, P, lo - kZeroCelsius_K,
                            mid - kZeroCelsius_K, hi - kZeroCelsius_K));
      }
  return t.r;
}

RULE_CHECK_T PICRITE_RULE(const std::vector<REF_MELT_T>& melts) {
  TALLY_T t("olivine liquidus of Kilauea picrites (MgO 12–20 wt%) at 1 bar, QFM within 30 °C of Helz & Thornber (1987)");
  for (const REF_MELT_T& m : melts) {
    const double mgo = m.wt.at("MgO");
    if (!rule::IS_KILAUEA_PICRITE(m.cls, mgo)) continue;
    // Converted to °C because the Helz and Thornber relation it is compared with gives °C.
    const double T = SAT("Ol", m, kOneBar_kbar, 0.0) - kZeroCelsius_K;
    const double off = T - rule::HELZ_THORNBER_C(mgo);
    t.check(std::isfinite(off) && std::fabs(off) <= rule::kPicriteToleranceC, std::fabs(off),
            fmt::format("{} (MgO {:.1f}): {:.0f} °C, Helz & Thornber {:.0f} °C", m.name, mgo, T,
                        rule::HELZ_THORNBER_C(mgo)));
  }
  return t.r;
}

/// Saturation temperature in the melt with `h2o_wt` wt% H2O at the water rules' pressure and QFM, K.
double WET_SAT(const char* code, const REF_MELT_T& m, double h2o_wt) {
  // Zero water goes through CALIB_WITH_WATER as well, so dry and wet temperatures are obtained
  // along the same path.
  return SAT(code, CALIB_WITH_WATER(m, h2o_wt), rule::kWaterRulePKbar, 0.0);
}

/// Saturation temperatures over the water grid, K.
std::vector<double> WATER_CURVE(const char* code, const REF_MELT_T& m) {
  std::vector<double> T;
  // Both ends of the grid are included: ten steps of 1 wt% give eleven temperatures. Both shape
  // rules index by this spacing.
  for (int k = 0; k <= rule::WATER_STEPS(); ++k) T.push_back(WET_SAT(code, m, k * rule::kWaterGridStepWt));
  return T;
}

/// The two shape rules of T(H2O): falling at every step, and less steeply at each step.
std::vector<RULE_CHECK_T> WATER_SHAPE_RULES(const std::vector<REF_MELT_T>& melts) {
  TALLY_T fall("saturation T falls with H2O (0 to 10 wt% in steps of 1; 2 kbar, QFM)");
  TALLY_T curve("... and less steeply at each step (second difference ≥ 0)");
  const double step = rule::kWaterGridStepWt;
  for (const char* c : kPhases)
    for (const REF_MELT_T& m : melts) {
      const std::vector<double> T = WATER_CURVE(c, m);
      for (std::size_t k = 1; k < T.size(); ++k) {
        const double d = T[k] - T[k - 1];
        // One missing temperature spoils the two steps that touch it, and up to three second
        // differences, so it can count as several violations.
        fall.check(std::isfinite(d) && d < 0.0, std::isfinite(d) ? d : 1e9,
                   fmt::format("{} in {}, {:g}–{:g} wt%: {:+.1f} °C", c, m.name, (k - 1) * step, k * step, d));
      }
      for (std::size_t k = 1; k + 1 < T.size(); ++k) {
        // Falls of 50 and then 30 K, as in 1450, 1400, 1370, give +20 and pass; falls of 30 and
        // then 50 give -20. An error of 0.01 K in each temperature can add up to 0.04 K here,
        // which the tolerance absorbs.
        const double d2 = T[k + 1] - 2.0 * T[k] + T[k - 1];
        curve.check(std::isfinite(d2) && d2 >= -kWaterCurvatureToleranceK, std::isfinite(d2) ? -d2 : 1e9,
                    fmt::format("{} in {} at {:g} wt%: second difference {:+.2f} °C", c, m.name, k * step, d2));
      }
    }
  // The order matters: the title of the second rule begins with an ellipsis and reads on from the
  // first.
  return {fall.r, curve.r};
}

/// Liquidus of the melt with `h2o_wt` H2O at the water rules' pressure, K (the hottest phase).
double WET_LIQUIDUS(const REF_MELT_T& m, double h2o_wt) {
  // If no phase yields a temperature the result stays at minus infinity, and the difference of two
  // such values is NaN, which the callers' finite test turns into a violation.
  double top = -INFINITY;
  for (const char* c : kPhases) top = std::max(top, WET_SAT(c, m, h2o_wt));
  return top;
}

/// MORB's liquidus drop at 3 wt% H2O with olivine its liquidus mineral, and
/// plagioclase falling more than olivine in basalts.
std::vector<RULE_CHECK_T> MORB_WATER_RULES(const std::vector<REF_MELT_T>& melts) {
  TALLY_T drop("MORB with 3 wt% H2O at 2 kbar, QFM: liquidus 60–130 °C below the dry one");
  TALLY_T first("... and olivine its liquidus mineral");
  TALLY_T plag("basalts with 3 wt% H2O at 2 kbar, QFM: plagioclase depressed more than olivine");
  const double w = rule::kMorbWaterWt;
  for (const REF_MELT_T& m : melts) {
    if (m.morb) {
      const double d = WET_LIQUIDUS(m, 0.0) - WET_LIQUIDUS(m, w);
      // Distance outside the window. With limits of 60 and 130, a drop of 45 gives max(15, -85) =
      // 15, and a drop of 100 gives -30 and passes.
      const double off = std::max(rule::kMorbLiquidusDropLowC - d, d - rule::kMorbLiquidusDropHighC);
      drop.check(std::isfinite(d) && off <= 0.0, std::isfinite(off) ? off : 1e9,
                 fmt::format("{}: {:.1f} °C", m.name, d));
      // Olivine is among the phases the liquidus is taken over, so this is zero when olivine is
      // the hottest and positive when another phase is above it.
      const double above = WET_LIQUIDUS(m, w) - WET_SAT("Ol", m, w);
      first.check(std::isfinite(above) && above <= 0.0, std::isfinite(above) ? above : 1e9,
                  fmt::format("{}: the liquidus {:.1f} °C above olivine", m.name, above));
    }
    if (m.cls == "basalt") {
      // Depressions are dry minus wet, so a larger positive number means a stronger effect of
      // water.
      const double ol = WET_SAT("Ol", m, 0.0) - WET_SAT("Ol", m, w), pl = WET_SAT("Pl", m, 0.0) - WET_SAT("Pl", m, w);
      plag.check(std::isfinite(ol + pl) && pl > ol, std::isfinite(ol + pl) ? ol - pl : 1e9,
                 fmt::format("{}: plagioclase {:.1f}, olivine {:.1f} °C", m.name, pl, ol));
    }
  }
  return {drop.r, first.r, plag.r};
}

}  // namespace

std::string CALIB_WATER_MD(const std::vector<REF_MELT_T>& melts, const std::string& dir) {
  // Loading resets the program-wide CHEM data that the saturation calls read, so whatever the
  // caller had loaded there is gone afterwards.
  CALIB_LOAD(dir);
  const double w = rule::kMorbWaterWt;
  std::string s = fmt::format("| melt | H2O wt% |");
  for (const char* c : kPhases) s += fmt::format(" {} |", c);
  s += " liquidus |\n|---|---|";
  // The inclusive bound adds one separator for the closing liquidus column.
  for (std::size_t k = 0; k <= kPhases.size(); ++k) s += "---|";
  s += "\n";
  for (const REF_MELT_T& m : melts) {
    if (!m.morb) continue;
    std::vector<double> dry, wet;
    for (const char* c : kPhases) {
      dry.push_back(WET_SAT(c, m, 0.0));
      wet.push_back(WET_SAT(c, m, w));
    }
    // Without `ref` the row shows temperatures converted to °C; with it, `ref` minus T, a
    // difference that needs no conversion.
    auto row = [&](const char* label, const std::vector<double>& T, const std::vector<double>* ref) {
      std::string r = fmt::format("| {} | {} |", m.name, label);
      double top = -INFINITY, ref_top = -INFINITY;
      for (std::size_t k = 0; k < T.size(); ++k) {
        const double v = ref ? (*ref)[k] - T[k] : T[k] - kZeroCelsius_K;
        r += std::isfinite(v) ? fmt::format(" {:.0f} |", v) : std::string(" – |");
        top = std::max(top, T[k]);
        if (ref) ref_top = std::max(ref_top, (*ref)[k]);
      }
      // The liquidus depression is the difference of the two maxima, which may belong to different
      // phases. If plagioclase leads dry at 1500 K and olivine leads wet at 1410 K, it is 90, even
      // if plagioclase itself fell by 120.
      const double liq = ref ? ref_top - top : top - kZeroCelsius_K;
      return r + (std::isfinite(liq) ? fmt::format(" {:.0f} |\n", liq) : std::string(" – |\n"));
    };
    s += row("0", dry, nullptr);
    // The temporary string lives until the end of this statement, so the pointer stays valid
    // during the call.
    s += row(fmt::format("{:g}", w).c_str(), wet, nullptr);
    s += row("depression", wet, &dry);
  }
  return s;
}

std::string CALIB_REFERENCE_MELTS_MD(const std::vector<REF_MELT_T>& melts, const std::string& dir) {
  CALIB_LOAD(dir);
  std::string s = "| melt | class | P kbar |";
  for (const char* c : kPhases) s += fmt::format(" {} |", c);
  s += " first |\n|---|---|---|";
  for (std::size_t k = 0; k <= kPhases.size(); ++k) s += "---|";
  s += "\n";
  for (const REF_MELT_T& m : melts)
    for (double P : {kOneBar_kbar, 5.0}) {
      s += fmt::format("| {} | {} | {:g} |", m.name, m.cls, P);
      double hottest = -1.0;
      std::string first = "–";
      for (const char* c : kPhases) {
        const double T = SAT(c, m, P, 0.0);
        s += std::isfinite(T) ? fmt::format(" {:.0f} |", T - kZeroCelsius_K) : std::string(" – |");
        // The strict comparison leaves a tie with the phase listed earlier; with no finite
        // temperature the dash remains.
        if (std::isfinite(T) && T > hottest) {
          hottest = T;
          first = c;
        }
      }
      s += " " + first + " |\n";
    }
  return s;
}

std::string CALIB_FO2_SENSITIVITY_MD(const std::vector<REF_MELT_T>& melts, const std::string& dir) {
  CALIB_LOAD(dir);
  const double span = rule::kFo2RuleSpanLog;
  std::string s = "| mineral | melts | mean °C per log unit | median \\|·\\| | largest \\|·\\| (melt) |\n|---|---|---|---|---|\n";
  for (const char* c : kPhases) {
    std::vector<std::pair<double, std::string>> slopes;
    for (const REF_MELT_T& m : melts) {
      // Signed mean slope from end to end, unlike the silicate fO2 rule, which takes the steeper
      // half.
      const double slope = (SAT(c, m, kOneBar_kbar, span) - SAT(c, m, kOneBar_kbar, -span)) / (2.0 * span);
      if (std::isfinite(slope)) slopes.emplace_back(slope, m.name);
    }
    // Besides dropping the row, this guards the median index and the dereferenced maximum below,
    // which need at least one slope.
    if (slopes.empty()) continue;
    double mean = 0.0;
    std::vector<double> mag;
    for (const auto& [v, name] : slopes) {
      mean += v / static_cast<double>(slopes.size());
      mag.push_back(std::fabs(v));
    }
    std::sort(mag.begin(), mag.end());
    // Ranks by magnitude but keeps the pair, so the melt's name stays with its slope.
    const auto worst = std::max_element(slopes.begin(), slopes.end(), [](const auto& a, const auto& b) {
      return std::fabs(a.first) < std::fabs(b.first);
    });
    // The sorted magnitudes are read at size / 2: the middle one for an odd count, the upper of
    // the middle two for an even one, so 1, 2, 3, 8 gives 3.
    s += fmt::format("| {} | {} | {:+.1f} | {:.1f} | {:.1f} ({}) |\n", c, slopes.size(), mean, mag[mag.size() / 2],
                     std::fabs(worst->first), worst->second);
  }
  return s;
}

std::vector<RULE_CHECK_T> CALIB_CHECK_RULES(const std::vector<REF_MELT_T>& melts, const std::string& dir) {
  // Must come first, as the rules below take their phases and coefficients from the loaded data
  // and do not load anything themselves.
  CALIB_LOAD(dir);
  std::vector<RULE_CHECK_T> out = {PRESSURE_RULE(melts), MAGNETITE_FO2_RULE(melts), OLIVINE_FO_RULE(melts),
                                   RANGE_RULE(melts),    OXIDE_RULE(melts),         OPX_RULE(melts),
                                   SILICATE_FO2_RULE(melts), PICRITE_RULE(melts)};
  for (std::vector<RULE_CHECK_T> more : {WATER_SHAPE_RULES(melts), MORB_WATER_RULES(melts)})
    out.insert(out.end(), more.begin(), more.end());
  return out;
}
