// The validation report of the default thermometer set (docs/validation.md)
// and the data of its plots, from the calibration results.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/calibrate/calib_result.h"

namespace {

/// Tolerance of the assemblage test, degC.
constexpr double kAssemblageTolC = 20.0;

/// Composition figures of a mineral from its end-member fractions.
struct FIGURE_T {
  std::string name;
  std::vector<std::string> num, den;  // end-members in numerator and denominator
};
std::vector<FIGURE_T> FIGURES(const std::string& code) {
  if (code == "Ol") return {{"Fo", {"Fo"}, {"Fo", "Fa"}}};
  if (code == "Pl") return {{"An", {"An"}, {"An", "Ab", "Or"}}};
  if (code == "Ag" || code == "Pg" || code == "Op")
    return {{"Mg#", {"En"}, {"En", "Fs"}}, {"Wo", {"Wo"}, {"En", "Fs", "Wo"}}};
  return {{"Ti", {"Ti"}, {"Ti", "Fe3", "Fe2", "Al", "Mg"}}};
}
double FIGURE(const PHASE_DEF& def, const FIGURE_T& f, const std::vector<double>& x) {
  auto sum = [&](const std::vector<std::string>& names) {
    double s = 0.0;
    for (std::size_t j = 0; j < def.members.size(); ++j)
      if (std::find(names.begin(), names.end(), def.members[j].name) != names.end()) s += x[j];
    return s;
  };
  const double d = sum(f.den);
  return d > 0.0 ? 100.0 * sum(f.num) / d : std::nan("");
}

struct STATS_T {
  int n = 0;
  double bias = 0.0, rmse = 0.0;
  double p99 = 0.0;  // 99th percentile of |error| (nearest rank)
};
STATS_T STATS(const std::vector<double>& e) {
  STATS_T s;
  std::vector<double> abs_e;
  for (double v : e)
    if (std::isfinite(v)) {
      ++s.n;
      s.bias += v;
      s.rmse += v * v;
      abs_e.push_back(std::fabs(v));
    }
  if (s.n > 0) {
    s.bias /= s.n;
    s.rmse = std::sqrt(s.rmse / s.n);
    std::sort(abs_e.begin(), abs_e.end());
    const std::size_t rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(abs_e.size())));
    s.p99 = abs_e[std::max<std::size_t>(rank, 1) - 1];
  }
  return s;
}

std::vector<double> T_ERRORS(const RESULT_T& R, const std::vector<PRED_T>& pred) {
  std::vector<double> e;
  for (std::size_t i = 0; i < R.rows.size(); ++i)
    e.push_back(pred[i].ok ? pred[i].T_K - R.rows[i].T_K : std::nan(""));
  return e;
}

std::vector<double> FIG_ERRORS(const RESULT_T& R, const std::vector<PRED_T>& pred, const FIGURE_T& f, bool at_sat) {
  std::vector<double> e;
  for (std::size_t i = 0; i < R.rows.size(); ++i) {
    if (!pred[i].ok) {
      e.push_back(std::nan(""));
      continue;
    }
    const double meas = FIGURE(*R.def, f, R.rows[i].xm);
    e.push_back(FIGURE(*R.def, f, at_sat ? pred[i].x_sat : pred[i].x_texp) - meas);
  }
  return e;
}

/// The errors of the rows that pass the stricter filter (NaN elsewhere).
std::vector<double> ON_STRICT(const RESULT_T& R, std::vector<double> e) {
  for (std::size_t i = 0; i < e.size(); ++i)
    if (!R.strict[i]) e[i] = std::nan("");
  return e;
}

/// The errors of the rows of water class `cls` (NaN elsewhere); `cls` < 0:
/// every hydrous class.
std::vector<double> ON_WATER(const RESULT_T& R, std::vector<double> e, int cls) {
  for (std::size_t i = 0; i < e.size(); ++i)
    if (cls >= 0 ? R.water_class[i] != cls : R.water_class[i] == 0) e[i] = std::nan("");
  return e;
}
/// The errors of the anhydrous rows, which the figures before the water tables are of.
std::vector<double> ANHYDROUS(const RESULT_T& R, std::vector<double> e) { return ON_WATER(R, std::move(e), 0); }
constexpr int kAllHydrous = -1;

int FAILS(const std::vector<PRED_T>& pred) {
  int n = 0;
  for (const PRED_T& p : pred) n += p.ok ? 0 : 1;
  return n;
}

std::string EQUATIONS_MD(const RESULT_T& R) {
  std::string s;
  const PHASE_FIT& f = R.final_fit;
  s += fmt::format("{} (activity model {}):\n\n| end-member | formula | N | rms ln(x/a) | A (1/TK) | B (P/TK, file) | "
                   "C (logfO2) | composition terms |\n|---|---|---|---|---|---|---|---|\n",
                   R.def->title, f.activity_model);
  for (std::size_t j = 0; j < R.def->members.size(); ++j) {
    const MEMBER_FIT& m = f.members[j];
    if (!m.has_block) {
      s += fmt::format("| {} | {} | {} | – | no equation | | | |\n", R.def->members[j].name, R.def->members[j].formula,
                       m.n);
      continue;
    }
    std::string terms;
    for (std::size_t k = 0; k < m.names.size(); ++k) terms += (k ? ", " : "") + fmt::format("`{}`", m.names[k]);
    s += fmt::format("| {} | {} | {} | {:.3f} | {:.0f} | {:.4g} | {:.4g} | {} |\n", R.def->members[j].name,
                     R.def->members[j].formula, m.n, m.rms, m.inv_t, m.coef_p / kPressureTermScale,
                     m.use_logfo2 ? m.logfo2 : 0.0, terms.empty() ? "none" : terms);
  }
  return s + "\n";
}

void WRITE_PLOT_DATA(const std::vector<RESULT_T>& res, const std::string& work) {
  for (const RESULT_T& R : res) {
    std::ofstream dry(work + "/plot_T_" + R.def->code + ".dat"), wet(work + "/plot_T_" + R.def->code + "_wet.dat");
    for (std::size_t i = 0; i < R.rows.size(); ++i)
      if (R.cv[i].ok)
        (R.water_class[i] == 0 ? dry : wet)
            << fmt::format("{:.2f} {:.2f}\n", R.rows[i].T_K - kZeroCelsius_K, R.cv[i].T_K - kZeroCelsius_K);
    const std::vector<FIGURE_T> figs = FIGURES(R.def->code);
    for (std::size_t q = 0; q < figs.size(); ++q) {
      std::ofstream c(work + "/plot_" + R.def->code + "_" + std::to_string(q) + ".dat");
      for (std::size_t i = 0; i < R.rows.size(); ++i)
        if (R.cv[i].ok)
          c << fmt::format("{:.3f} {:.3f}\n", FIGURE(*R.def, figs[q], R.rows[i].xm),
                           FIGURE(*R.def, figs[q], R.cv[i].x_sat));
    }
  }
  std::ofstream gp(work + "/plots.gp");
  gp << "set terminal pngcairo size 1600,800 font 'DejaVu Sans,10'\nset output DOCS.'/validation_T.png'\n"
        "set multiplot layout 2,4 title 'Saturation temperature, leave-one-publication-out: program against "
        "experiment (purple anhydrous, orange hydrous; solid 1:1, dashed ±25 °C)'\n"
        "set key off\nset xlabel 'experiment (°C)'\nset ylabel 'program (°C)'\n";
  for (const RESULT_T& R : res)
    gp << fmt::format("set title '{}'\nplot [900:1600][800:1700] WORK.'/plot_T_{}.dat' u 1:2 w p pt 7 ps 0.4 lc "
                      "'dark-violet', WORK.'/plot_T_{}_wet.dat' u 1:2 w p pt 7 ps 0.4 lc 'dark-orange', x lc "
                      "'black', x+25 dt 2 lc 'gray', x-25 dt 2 lc 'gray'\n",
                      R.def->title, R.def->code, R.def->code);
  gp << "unset multiplot\n";
  gp << "set terminal pngcairo size 1200,900 font 'DejaVu Sans,10'\nset output DOCS.'/validation_compos.png'\n"
        "set multiplot layout 2,2 title 'Mineral composition at the program''s saturation temperature, "
        "leave-one-publication-out (line 1:1)'\n";
  const std::vector<std::pair<std::string, int>> panels = {{"Ol", 0}, {"Pl", 0}, {"Ag", 0}, {"Ag", 1}};
  for (const auto& [code, q] : panels) {
    const RESULT_T* R = nullptr;
    for (const RESULT_T& r : res)
      if (r.def->code == code) R = &r;
    if (R == nullptr) continue;
    const std::string name = FIGURES(code)[q].name;
    gp << fmt::format("set title '{} {}'\nset xlabel 'analysed (mol%)'\nset ylabel 'program (mol%)'\nplot WORK.'/plot_{}_{}.dat' u "
                      "1:2 w p pt 7 ps 0.4, x lc 'black'\n",
                      R->def->title, name, code, q);
  }
  gp << "unset multiplot\n";
}


std::string FMT_STATS(const STATS_T& s) { return fmt::format("{} | {:+.1f} | {:.1f}", s.n, s.bias, s.rmse); }

/// Targets of the composition figures (RMSE, mol% or Mg#), 0 where none is set.
/// Targets of the composition figures (RMSE, mol% or Mg#), 0 where none is set.
double FIGURE_TARGET(const std::string& code, const std::string& name) {
  if (code == "Ol" && name == "Fo") return 1.8;
  if (code == "Pl" && name == "An") return 6.0;
  if (code == "Ag" && name == "Mg#") return 5.0;
  return 0.0;
}
/// Targets of the assemblage test, %: present phases within +-20 degC at
/// least, absent phases predicted saturated 20 degC above the experiment at most.
double PRESENT_TARGET_PCT(const std::string& code) { return code == "Ol" || code == "Pl" ? 60.0 : 50.0; }
constexpr double kAbsentTargetPct = 8.0;
/// Largest 99th percentile of |error| of a saturation temperature, K, and
/// largest |bias|, K.
constexpr double kP99TargetK = 120.0;
constexpr double kBiasTargetK = 10.0;

/// Composition class of a liquid from its anhydrous SiO2 and total alkalis:
/// alkalic above the divide Na2O + K2O = 0.37 (SiO2 - 39) (MacDonald &
/// Katsura 1964, J. Petrol. 5, 82-133), otherwise by SiO2.
std::string CLASS_OF(const std::map<std::string, double>& liq) {
  double sum = 0.0;
  for (const auto& [name, v] : liq)
    if (name != "FeO" && name != "Fe2O3") sum += v;  // FeOt carries the iron
  auto wt = [&](const char* ox) {
    const auto it = liq.find(ox);
    return it == liq.end() || !(sum > 0.0) ? 0.0 : 100.0 * it->second / sum;
  };
  const double si = wt("SiO2"), alk = wt("Na2O") + wt("K2O");
  if (alk > 0.37 * (si - 39.0)) return "alkalic";
  if (si < 45.0) return "SiO2 < 45";
  if (si < 52.0) return "basalt";
  if (si < 57.0) return "basaltic andesite";
  if (si < 69.0) return "andesite–dacite";
  return "rhyolite";
}
const std::vector<std::string>& CLASSES() {
  static const std::vector<std::string> c = {"SiO2 < 45",       "basalt",   "basaltic andesite",
                                             "andesite–dacite", "rhyolite", "alkalic"};
  return c;
}

/// Counts of the assemblage test of one phase over the liquids `keep` accepts.
struct ASSEMBLAGE_COUNTS_T {
  int np = 0, within = 0, sat = 0, na = 0, above = 0, above20 = 0, fail = 0;
};
template <typename KEEP>
ASSEMBLAGE_COUNTS_T ASSEMBLAGE_COUNTS(const RESULT_T& R, const std::vector<LIQ_T>& liquids, KEEP keep) {
  ASSEMBLAGE_COUNTS_T c;
  for (const auto& [l, T] : R.liq_T) {
    const int flag = liquids[l].flag.at(R.def->code);
    if (flag < 0 || !keep(liquids[l])) continue;
    const double Texp = liquids[l].e->T_C + kZeroCelsius_K;
    if (!std::isfinite(T)) {
      ++c.fail;
      continue;
    }
    if (flag == 1) {
      ++c.np;
      c.within += std::fabs(T - Texp) <= kAssemblageTolC ? 1 : 0;
      c.sat += T >= Texp - kAssemblageTolC ? 1 : 0;
    } else {
      ++c.na;
      c.above += T > Texp ? 1 : 0;
      c.above20 += T > Texp + kAssemblageTolC ? 1 : 0;
    }
  }
  return c;
}
double PCT(int a, int b) { return b > 0 ? 100.0 * a / b : std::nan(""); }
std::string FMT_PCT(double v) { return std::isfinite(v) ? fmt::format("{:.0f} %", v) : std::string("–"); }
bool ANHYDROUS_LIQUID(const LIQ_T& q) { return q.water_class == 0; }

std::string ASSEMBLAGE_MD(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids) {
  std::string s =
      "| phase | present N | within ±20 °C | saturated at T−20 °C or above | absent N | predicted saturated above T "
      "| above T+20 °C | dry liquids: absent N, above T+20 °C | no temperature | bounds in the fit |\n"
      "|---|---|---|---|---|---|---|---|---|---|\n";
  for (const RESULT_T& R : res) {
    const ASSEMBLAGE_COUNTS_T c = ASSEMBLAGE_COUNTS(R, liquids, ANHYDROUS_LIQUID);
    const ASSEMBLAGE_COUNTS_T d = ASSEMBLAGE_COUNTS(R, liquids, [](const LIQ_T& q) { return q.dry; });
    s += fmt::format("| {} | {} | {} | {} | {} | {} | {} | {}, {} | {} | {} |\n", R.def->title, c.np,
                     FMT_PCT(PCT(c.within, c.np)), FMT_PCT(PCT(c.sat, c.np)), c.na, FMT_PCT(PCT(c.above, c.na)),
                     FMT_PCT(PCT(c.above20, c.na)), d.na, FMT_PCT(PCT(d.above20, d.na)), c.fail,
                     R.n_assemblage_limits);
  }
  return s;
}

/// The figures a user looks at first, against their targets.
std::string GLANCE_MD(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids) {
  std::string s =
      "| phase | N | bias °C | RMSE °C (target) | 99th pct \\|error\\| °C | present within ±20 °C (target) | absent "
      "predicted > T+20 °C (target ≤ 8 %) | composition RMSE (target) | all met |\n"
      "|---|---|---|---|---|---|---|---|---|\n";
  for (const RESULT_T& R : res) {
    const STATS_T cv = STATS(ANHYDROUS(R, T_ERRORS(R, R.cv)));
    const ASSEMBLAGE_COUNTS_T c = ASSEMBLAGE_COUNTS(R, liquids, ANHYDROUS_LIQUID);
    const double within = PCT(c.within, c.np), above = PCT(c.above20, c.na);
    bool met = cv.rmse <= R.def->t_target_C && std::fabs(cv.bias) <= kBiasTargetK && cv.p99 <= kP99TargetK &&
               !(within < PRESENT_TARGET_PCT(R.def->code)) && !(above > kAbsentTargetPct);
    std::string figs;
    for (const FIGURE_T& f : FIGURES(R.def->code)) {
      const double tg = FIGURE_TARGET(R.def->code, f.name);
      if (tg <= 0.0) continue;
      const STATS_T a = STATS(ANHYDROUS(R, FIG_ERRORS(R, R.cv, f, true)));
      met = met && a.rmse <= tg;
      figs += fmt::format("{} {:.2f} ({:.1f})", f.name, a.rmse, tg);
    }
    s += fmt::format("| {} | {} | {:+.1f} | {:.1f} ({:.0f}) | {:.0f} | {} ({:.0f} %) | {} | {} | {} |\n", R.def->title,
                     cv.n, cv.bias, cv.rmse, R.def->t_target_C, cv.p99, FMT_PCT(within),
                     PRESENT_TARGET_PCT(R.def->code), FMT_PCT(above), figs.empty() ? "–" : figs,
                     met ? "yes" : "**no**");
  }
  return s;
}

/// A cell of the saturation-temperature tables by class: N / bias / RMSE (degC).
std::string STATS_CELL(const STATS_T& st) {
  return st.n > 0 ? fmt::format(" {} / {:+.0f} / {:.0f} |", st.n, st.bias, st.rmse) : std::string(" – |");
}

/// A cell of the assemblage tables by class: present within 20 degC / absent
/// predicted above T+20 degC, % (N present / N absent).
std::string ASSEMBLAGE_CELL(const ASSEMBLAGE_COUNTS_T& c) {
  return fmt::format(" {} / {} ({} / {}) |", FMT_PCT(PCT(c.within, c.np)), FMT_PCT(PCT(c.above20, c.na)), c.np, c.na);
}

const std::string kAssemblageHeading =
    "\nAssemblages, present within ±20 °C / absent predicted saturated above T+20 °C (N present / N absent):\n\n";

/// Cross-validated saturation-temperature errors and the assemblage test per
/// composition class of the experiment's liquid.
std::string CLASS_MD(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids) {
  std::string head = "| phase |", rule = "|---|";
  for (const std::string& c : CLASSES()) {
    head += fmt::format(" {} |", c);
    rule += "---|";
  }
  std::string s = "Saturation temperature, N / bias / RMSE (°C):\n\n" + head + "\n" + rule + "\n";
  for (const RESULT_T& R : res) {
    s += "| " + R.def->title + " |";
    for (const std::string& cls : CLASSES()) {
      std::vector<double> e = ANHYDROUS(R, T_ERRORS(R, R.cv));
      for (std::size_t i = 0; i < e.size(); ++i)
        if (CLASS_OF(R.rows[i].liq_wt) != cls) e[i] = std::nan("");
      const STATS_T st = STATS(e);
      s += STATS_CELL(st);
    }
    s += "\n";
  }
  s += kAssemblageHeading + head + "\n" + rule + "\n";
  for (const RESULT_T& R : res) {
    s += "| " + R.def->title + " |";
    for (const std::string& cls : CLASSES()) {
      const ASSEMBLAGE_COUNTS_T c =
          ASSEMBLAGE_COUNTS(R, liquids, [&](const LIQ_T& q) { return ANHYDROUS_LIQUID(q) && CLASS_OF(q.e->liq) == cls; });
      s += ASSEMBLAGE_CELL(c);
    }
    s += "\n";
  }
  return s;
}

/// Targets of the hydrous experiments: saturation-T RMSE, K (0: none), |bias|,
/// K, and absent phases predicted saturated 20 degC above the experiment, %.
double HYDROUS_TARGET_C(const std::string& code) {
  if (code == "Ol") return 30.0;
  if (code == "Pl" || code == "Op") return 40.0;
  if (code == "Ag") return 45.0;
  return 0.0;
}
constexpr double kHydrousBiasTargetK = 15.0;
constexpr double kHydrousAbsentTargetPct = 10.0;

bool HYDROUS_LIQUID(const LIQ_T& q) { return q.water_class > 0; }

/// Columns of the water-class tables: each class, then all hydrous ones.
std::vector<int> WATER_COLUMNS() {
  std::vector<int> c;
  for (int k = 0; k < kWaterClasses; ++k) c.push_back(k);
  c.push_back(kAllHydrous);
  return c;
}
bool IN_WATER_COLUMN(const LIQ_T& q, int col) { return col >= 0 ? q.water_class == col : HYDROUS_LIQUID(q); }

/// The hydrous targets, then the saturation temperature and the assemblages by water class.
std::string WATER_CLASS_MD(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids) {
  std::string s =
      "| phase | N | bias °C | RMSE °C (target) | absent predicted > T+20 °C (target ≤ 10 %) | composition RMSE | met |\n"
      "|---|---|---|---|---|---|---|\n";
  for (const RESULT_T& R : res) {
    const STATS_T cv = STATS(ON_WATER(R, T_ERRORS(R, R.cv), kAllHydrous));
    const ASSEMBLAGE_COUNTS_T c = ASSEMBLAGE_COUNTS(R, liquids, HYDROUS_LIQUID);
    const double above = PCT(c.above20, c.na), tg = HYDROUS_TARGET_C(R.def->code);
    std::string figs;
    for (const FIGURE_T& f : FIGURES(R.def->code)) {
      const STATS_T a = STATS(ON_WATER(R, FIG_ERRORS(R, R.cv, f, true), kAllHydrous));
      if (a.n > 0) figs += fmt::format("{}{} {:.2f}", figs.empty() ? "" : "; ", f.name, a.rmse);
    }
    const bool met = cv.n > 0 && (tg <= 0.0 || cv.rmse <= tg) && std::fabs(cv.bias) <= kHydrousBiasTargetK &&
                     !(above > kHydrousAbsentTargetPct);
    s += fmt::format("| {} | {} | {} | {} | {} | {} | {} |\n", R.def->title, cv.n,
                     cv.n > 0 ? fmt::format("{:+.1f}", cv.bias) : "–",
                     cv.n > 0 ? fmt::format("{:.1f} ({})", cv.rmse, tg > 0.0 ? fmt::format("{:.0f}", tg) : "–") : "–",
                     FMT_PCT(above), figs.empty() ? "–" : figs, met ? "yes" : "**no**");
  }
  std::string head = "| phase |", rule = "|---|";
  for (int col : WATER_COLUMNS()) {
    head += fmt::format(" {} |", col >= 0 ? CALIB_WATER_CLASS_NAME(col) : "all hydrous");
    rule += "---|";
  }
  s += "\nSaturation temperature, N / bias / RMSE (°C):\n\n" + head + "\n" + rule + "\n";
  for (const RESULT_T& R : res) {
    s += "| " + R.def->title + " |";
    for (int col : WATER_COLUMNS()) {
      const STATS_T st = STATS(ON_WATER(R, T_ERRORS(R, R.cv), col));
      s += STATS_CELL(st);
    }
    s += "\n";
  }
  s += kAssemblageHeading + head + "\n" + rule + "\n";
  for (const RESULT_T& R : res) {
    s += "| " + R.def->title + " |";
    for (int col : WATER_COLUMNS()) {
      const ASSEMBLAGE_COUNTS_T c =
          ASSEMBLAGE_COUNTS(R, liquids, [&](const LIQ_T& q) { return IN_WATER_COLUMN(q, col); });
      s += ASSEMBLAGE_CELL(c);
    }
    s += "\n";
  }
  return s;
}

/// Every liquid of the assemblage test per phase, for a closer look (not plotted).
void WRITE_LIQUIDS(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids, const std::string& work) {
  for (const RESULT_T& R : res) {
    std::ofstream q(work + "/liquids_" + R.def->code + ".tsv");
    q << "id\tcitation\tP_kbar\tT_exp_C\tT_pred_C\tflag\tclass\n";
    for (const auto& [l, T] : R.liq_T) {
      const EXPT_T& e = *liquids[l].e;
      q << fmt::format("{}\t{}\t{:g}\t{:.1f}\t{:.1f}\t{}\t{}\n", e.id, e.citation, e.P_kbar, e.T_C, T - kZeroCelsius_K,
                       liquids[l].flag.at(R.def->code), CLASS_OF(e.liq));
    }
  }
}

std::string RULES_MD(const std::vector<RULE_CHECK_T>& rules) {
  std::string s = "| rule | cases | violated | largest violation |\n|---|---|---|---|\n";
  for (const RULE_CHECK_T& r : rules)
    s += fmt::format("| {} | {} | {} | {} |\n", r.rule, r.cases, r.violations, r.worst.empty() ? "–" : r.worst);
  return s;
}

/// Text of a file beside the report notes (empty when there is none).
std::string READ_TEXT(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) : std::string();
}

int STRICT_FAILS(const RESULT_T& R) {
  int n = 0;
  for (std::size_t i = 0; i < R.rows.size(); ++i) n += R.strict[i] && !R.cv_strict[i].ok ? 1 : 0;
  return n;
}

std::string SENSITIVITY_MD(const std::vector<RESULT_T>& res) {
  std::string s =
      "| phase | N | publications | CV bias | CV RMSE | target RMSE | CV no T | main CV on the same rows (bias, RMSE) | "
      "composition (bias, RMSE) |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const RESULT_T& R : res) {
    const STATS_T cv = STATS(ON_STRICT(R, T_ERRORS(R, R.cv_strict)));
    const STATS_T main = STATS(ON_STRICT(R, T_ERRORS(R, R.cv)));
    std::string figs;
    for (const FIGURE_T& f : FIGURES(R.def->code)) {
      const STATS_T a = STATS(ON_STRICT(R, FIG_ERRORS(R, R.cv_strict, f, true)));
      figs += fmt::format("{}{} {:+.2f}, {:.2f}", figs.empty() ? "" : "; ", f.name, a.bias, a.rmse);
    }
    s += fmt::format("| {} | {} | {} | {:+.1f} | {:.1f} | {:.0f} | {} | {:+.1f}, {:.1f} | {} |\n", R.def->title, cv.n,
                     R.n_cit_strict, cv.bias, cv.rmse, R.def->t_target_C, STRICT_FAILS(R), main.bias, main.rmse, figs);
  }
  return s;
}

std::string SUMMARY_LINE(const RESULT_T& R) {
  const STATS_T cv = STATS(ANHYDROUS(R, T_ERRORS(R, R.cv))), wet = STATS(ON_WATER(R, T_ERRORS(R, R.cv), kAllHydrous));
  std::string s = fmt::format(" {}: N {} ({} publications), CV T anhydrous bias {:+.1f} RMSE {:.1f}, hydrous N {} bias "
                              "{:+.1f} RMSE {:.1f} degC, no T {}",
                              R.def->code, R.n_expt, R.n_cit, cv.bias, cv.rmse, wet.n, wet.bias, wet.rmse, FAILS(R.cv));
  for (const FIGURE_T& f : FIGURES(R.def->code)) {
    const STATS_T a = STATS(ANHYDROUS(R, FIG_ERRORS(R, R.cv, f, true)));
    s += fmt::format("; {} bias {:+.2f} RMSE {:.2f}", f.name, a.bias, a.rmse);
  }
  const STATS_T st = STATS(ON_STRICT(R, T_ERRORS(R, R.cv_strict)));
  s += fmt::format("\n   strict filter: N {} ({} publications), CV T bias {:+.1f} RMSE {:.1f} degC", st.n,
                   R.n_cit_strict, st.bias, st.rmse);
  return s;
}

void WRITE_REPORT(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids,
                  const std::vector<RULE_CHECK_T>& rules, const std::string& melts_md, const std::string& docs,
                  const std::string& notes) {
  const std::string notes_dir = std::filesystem::path(notes).parent_path().string();
  std::string s = "# Validation of the default thermometer set\n\n<!-- thermometer-set-id -->\n\n"
                  "How well the program's default thermometers predict what experiments found: first the accuracy "
                  "of each mineral's saturation temperature and composition, by composition class, then how whole "
                  "crystallization paths compare with experimental lines of descent, and where the set can be "
                  "trusted. The details (data, physics rules, every table, the equations, the method, the targets "
                  "not met and the revision history) follow.\n\n"
                  "Generated by `scripts/calibrate.sh` (tool `tools/calibrate`); every figure below is measured by the "
                  "program's own routines on the files shipped in `data/thermometers/`. Do not edit the generated "
                  "sections by hand; the text between them comes from `tools/calibrate/validation_trust.md` and "
                  "`tools/calibrate/validation_notes.md`.\n\n";
  s += "## At a glance\n\nLeave-one-publication-out on the calibration experiments (anhydrous, ≤ 10 kbar): the "
       "saturation temperature of each experiment's liquid predicted by equations fitted without that publication, "
       "minus the experimental temperature; the assemblage test on the liquids file, out of publication as well "
       "(see below). Targets: |bias| ≤ 10 °C and 99th percentile of |error| ≤ 120 °C for every phase.\n\n";
  s += GLANCE_MD(res, liquids);
  s += "\n## By composition class\n\nThe same cross-validated "
       "figures by the class of the experiment's liquid (anhydrous SiO2 and Na2O + K2O; alkalic above the divide "
       "Na2O + K2O = 0.37 (SiO2 − 39) of MacDonald & Katsura 1964, otherwise by SiO2: basalt 45–52, basaltic "
       "andesite 52–57, andesite–dacite 57–69 wt%).\n\n";
  s += CLASS_MD(res, liquids);
  s += "\n## By water class\n\nThe same cross-validated figures by the water of the experiment's liquid: "
       "< 1.5 wt% are the anhydrous experiments of `data/experiments` (water not reported or ≤ 0.5 wt%), the others "
       "those of `data/experiments_hydrous` up to 10 kbar, whose water enters the melt as the program's H2O (as a "
       "sample's H2O column does). Publications of both sets are left out together. Targets of the hydrous "
       "experiments: saturation-T RMSE olivine ≤ 30, plagioclase ≤ 40, augite ≤ 45, orthopyroxene ≤ 40 °C, each "
       "phase's |bias| ≤ 15 °C, and absent phases predicted saturated more than 20 °C above the experiment ≤ 10 % "
       "per mineral (hydrous liquids). Composition RMSE of the hydrous pairs as in the composition table "
       "(mol%, Mg#).\n\n";
  s += WATER_CLASS_MD(res, liquids);
  s += "\n<!-- lld-section -->\n";
  s += "\n" + READ_TEXT(notes_dir + "/validation_trust.md");
  s += "\n## Physics rules on natural melts\n\nChecked on the shipped files over the melts of "
       "`data/reference_melts.csv` (picrite to rhyolite, tholeiitic, calc-alkaline and alkalic; sources there), with "
       "the iron split and the QFM buffer followed to each saturation temperature as in a run. The fit holds the "
       "first two rules for every equation by bounds on its coefficients and the others by one-sided bounds on "
       "these melts (see the method at the end). `tests/test_thermometer_physics.cpp` checks the same rules "
       "independently, `tests/test_thermometer_water.cpp` the water rules.\n\n";
  s += RULES_MD(rules);
  s += "\nSaturation temperatures of the reference melts at QFM (°C; `first` is the liquidus phase):\n\n" + melts_md;
  s += "\n## Data\n\n| phase | experiments (≤ 10 kbar) | anhydrous | hydrous | publications | log fO2 given | from "
       "buffer (+offset) | QFM assumed |\n|---|---|---|---|---|---|---|---|\n";
  for (const RESULT_T& R : res)
    s += fmt::format("| {} | {} | {} | {} | {} | {} | {} | {} |\n", R.def->title, R.n_expt, R.n_expt - R.n_hydrous,
                     R.n_hydrous, R.n_cit, R.fo2_given, R.fo2_buffer, R.fo2_qfm);
  s += "\n## Saturation temperature\n\nProgram saturation temperature (Σx = 1, `THERMO_PHASEGET`) of the "
       "experiment's liquid at its P and log fO2, minus the experimental temperature, °C, for the anhydrous "
       "experiments (the hydrous ones: see By water class). "
       "Cross-validated: leave-one-publication-out, the whole procedure (activity model, term choice, both fit "
       "stages, the assemblage bounds of the other publications) rerun without the held-out publication. `no T` "
       "counts experiments for which the program found no saturation temperature (not in the statistics).\n\n"
       "| phase | CV N | CV bias | CV RMSE | 99th pct \\|error\\| | target RMSE | met (RMSE, \\|bias\\| ≤ 10, 99th "
       "pct ≤ 120) | CV no T | in-sample RMSE |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const RESULT_T& R : res) {
    const STATS_T cv = STATS(ANHYDROUS(R, T_ERRORS(R, R.cv))), fit = STATS(ANHYDROUS(R, T_ERRORS(R, R.fit)));
    const bool met = cv.rmse <= R.def->t_target_C && std::fabs(cv.bias) <= kBiasTargetK && cv.p99 <= kP99TargetK;
    s += fmt::format("| {} | {} | {:.0f} | {:.0f} | {} | {} | {:.1f} |\n", R.def->title, FMT_STATS(cv), cv.p99,
                     R.def->t_target_C, met ? "yes" : "**no**", FAILS(R.cv), fit.rmse);
  }
  s += "\n![saturation temperatures](validation_T.png)\n\n## Mineral composition\n\nPredicted minus analysed, "
       "cross-validated as above. At T_sat: the composition the program returns with its saturation temperature "
       "(what a run uses). At T_exp: the program's composition function evaluated at the experimental temperature. "
       "Fo = 100 Mg/(Mg+Fe), An = 100 Ca/(Ca+Na+K), Mg# = 100 Mg/(Mg+Fe), Wo = 100 Ca/(Ca+Mg+Fe), Ti = 100 Ti per "
       "cation of the oxide; all iron of the analysed silicates as Fe2+.\n\n"
       "| phase | figure | N | bias at T_sat | RMSE at T_sat | bias at T_exp | RMSE at T_exp | target RMSE |\n"
       "|---|---|---|---|---|---|---|---|\n";
  for (const RESULT_T& R : res)
    for (const FIGURE_T& f : FIGURES(R.def->code)) {
      const STATS_T a = STATS(ANHYDROUS(R, FIG_ERRORS(R, R.cv, f, true)));
      const STATS_T b = STATS(ANHYDROUS(R, FIG_ERRORS(R, R.cv, f, false)));
      const double tg = FIGURE_TARGET(R.def->code, f.name);
      s += fmt::format("| {} | {} | {} | {:+.2f} | {:.2f} | {:+.2f} | {:.2f} | {} |\n", R.def->title, f.name, a.n,
                       a.bias, a.rmse, b.bias, b.rmse, tg > 0 ? fmt::format("{:.1f}", tg) : "–");
    }
  s += "\n![compositions](validation_compos.png)\n\n## Assemblages of the liquids file\n\n"
       "For every anhydrous liquid (≤ 10 kbar) of `liquids_assemblages.csv` that says whether the phase was "
       "present or absent: the program's saturation temperature of the phase in that liquid at the experiment's P "
       "and log fO2. Liquids of a publication used in the fit are evaluated with the model fitted without that "
       "publication, so the table is out of publication throughout. A liquid whose phase list is unknown "
       "(\"phases: none listed\", or no phase flagged and none listed) says nothing. `mag_sp` flags any spinel: an "
       "absent spinel is an absent magnetite, a present one counts as magnetite only where the spinel file has a "
       "titanomagnetite or magnetite of that experiment; an unnamed oxide (`ox_unspecified`) leaves the absence of "
       "both Fe–Ti oxides open. The same liquids, and the hydrous ones (see By water class), enter the fit as "
       "one-sided bounds (last column; see the method; the absence of a phase bounds the fit only in liquids whose "
       "water is known and in the melt: dry ones, whose water is reported at ≤ 0.5 wt% or that ran at 1 atm, and "
       "the hydrous ones. Water lowers every saturation temperature, so a phase absent from a liquid of unknown "
       "water may well be saturated in the same liquid when dry, while a phase present in it is saturated there "
       "when dry as well).\n\n";
  s += fmt::format("Liquids evaluated: {}.\n\n",
                   std::count_if(liquids.begin(), liquids.end(), [](const LIQ_T& q) { return ANHYDROUS_LIQUID(q); }));
  s += ASSEMBLAGE_MD(res, liquids);
  s += "\n## Sensitivity analysis (post hoc): the stricter water filter\n\n"
       "Not a replacement of the figures above, and chosen after they were seen. The main filter counts an "
       "experiment whose melt water is not reported as anhydrous. Here the whole leave-one-publication-out procedure "
       "is rerun (fit and test) on the experiments whose melt water is reported at ≤ 0.5 wt%, or that ran at "
       "P ≤ 0.002 kbar (1-atm gas-mixing runs are dry). The shipped files do not depend on this table. The column "
       "\"main CV on the same rows\" gives the main cross-validation's errors on the same experiments, so that the "
       "effect of the data can be told from that of the fit.\n\n";
  s += SENSITIVITY_MD(res);
  s += "\n## Equations of the shipped files\n\n";
  for (const RESULT_T& R : res) s += EQUATIONS_MD(R);
  s += READ_TEXT(notes);
  std::ofstream out(docs + "/validation.md", std::ios::binary);
  out << s;
}

}  // namespace

void CALIB_WRITE_PLOT_DATA(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids, const std::string& work) {
  WRITE_PLOT_DATA(res, work);
  WRITE_LIQUIDS(res, liquids, work);
}
void CALIB_WRITE_REPORT(const std::vector<RESULT_T>& res, const std::vector<LIQ_T>& liquids,
                        const std::vector<RULE_CHECK_T>& rules, const std::string& melts_md, const std::string& docs,
                        const std::string& notes) {
  WRITE_REPORT(res, liquids, rules, melts_md, docs, notes);
}
std::string CALIB_SUMMARY_LINE(const RESULT_T& R) { return SUMMARY_LINE(R); }
