// The calibrated minerals (end-member formulas, candidate activity models),
// the candidate melt parameters, the published partition coefficients, and
// the writer of the thermometer files in the layout the program reads.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <numbers>
#include <set>
#include <stdexcept>

#include "tools/calibrate/calib.h"

namespace {

/// A silicate feels fO2 only through its melt's Fe2+, which the melt
/// activities and the ferrous melt terms already follow (a few degC per log
/// unit): its end-members get no log fO2 term of their own. A fitted one takes
/// up what the experiments' fO2 correlates with (their melts' evolution) and
/// moved augite saturation along one MORB path by 93 degC between QFM-2 and
/// QFM+2.
std::vector<MEMBER_DEF> NO_LOGFO2_TERM(std::vector<MEMBER_DEF> members) {
  for (MEMBER_DEF& m : members) m.logfo2_fixed = 0.0;
  return members;
}

/// Formulas per single M cation (olivine, pyroxenes, plagioclase per formula
/// unit with one large cation), so that x = a K gives a constant exchange
/// coefficient between end-members. Each end-member keeps one oxide that no
/// other end-member of its phase contains: that oxide gives its fraction in an
/// analysed mineral.
std::vector<MEMBER_DEF> PYROXENE_MEMBERS() {
  return NO_LOGFO2_TERM({{"En", "MgO*1+SiO2*1", true},  {"Fs", "FeO*1+SiO2*1", true},  {"Wo", "CaO*1+SiO2*1", true},
          {"Al", "Al2O3*2", true},       {"Mn", "MnO*1+SiO2*1", false}, {"Ni", "NiO*1+SiO2*1", false}});
}
/// Fe-Ti oxides per single cation: the program rebuilds the spinel and
/// rhombohedral stoichiometry from these fractions. `ferric_logfo2` fixes the
/// log fO2 coefficient of the ferric end-member (NaN: fitted like the others).
std::vector<MEMBER_DEF> OXIDE_MEMBERS(bool fe2_major, double ferric_logfo2) {
  MEMBER_DEF fe3{"Fe3", "Fe2O3*1", true};
  fe3.logfo2_fixed = ferric_logfo2;
  return {{"Ti", "TiO2*1", true}, fe3, {"Fe2", "FeO*1", fe2_major}, {"Al", "Al2O3*1", true}, {"Mg", "MgO*1", true}};
}

/// Log fO2 coefficient of the titanomagnetite ferric end-member, fixed from
/// the melt's redox. Its melt activity is the total iron, so its ferric share
/// f3 has to come from this term: Kress & Carmichael (1991), Contrib. Mineral.
/// Petrol. 108, 82-92, eq. 7: ln(X_Fe2O3/X_FeO) = 0.196 ln fO2 + ..., hence
/// d ln f3 / d log fO2 = 0.196 ln 10 (1 - f3) = 0.40 at f3 = 0.12 (a basalt
/// near QFM). The other end-members of the oxide get no log fO2 term.
constexpr double kMagnetiteFerricLogfo2 = 0.196 * std::numbers::ln10 * (1.0 - 0.12);

/// Melt parameters that follow the melt's Fe2+ (the iron split) and the
/// equation's own log fO2 term: left out of titanomagnetite, so that its
/// saturation rises with fO2 through the ferric end-member alone.
const std::vector<std::string> kFerrousTerms = {"ln((1-Mg)/(1-Fe))", "ln(Mg/Fe2+)", "FeO", "SUMCAT", "logfO2"};

/// Largest rise of the anhydrous saturation temperature with pressure, K/kbar.
/// The Clapeyron slope dT/dP = dV/dS of crystallization is positive at low
/// pressure; in basalts the pyroxene saturation surfaces rise fastest (about
/// 10 K/kbar), olivine and plagioclase at about half that (Grove, Kinzler &
/// Bryan 1992, AGU Geophys. Monogr. 71, 281-310; Yang, Kinzler & Grove 1996,
/// Contrib. Mineral. Petrol. 124, 1-18).
constexpr double kPyroxeneMaxSlope = 12.0;
constexpr double kOlPlOxideMaxSlope = 8.0;

/// Published constant partition coefficients per phase: mineral name of the
/// partition file and the compilation chosen (one compilation per phase so the
/// set stays coherent).
struct TRACE_CHOICE {
  const char* code;
  const char* mineral;
  const char* source;
};
constexpr std::array<TRACE_CHOICE, 6> kTraceChoices = {{
    {"Ol", "olivine", "McKenzie & O'Nions 1995"},
    {"Pl", "plagioclase", "McKenzie & O'Nions 1995"},
    {"Ag", "augite", "McKenzie & O'Nions 1995"},
    {"Op", "orthopyroxene", "McKenzie & O'Nions 1995"},
    {"Mt", "magnetite", "Bedard et al. 2009"},
    {"Il", "ilmenite", "Bedard et al. 2009"},
}};

std::vector<std::string> SPLIT(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == ',' && !quoted) out.emplace_back();
    else if (c != '\r') out.back() += c;
  }
  return out;
}

/// Shortest decimal text that reads back as the same double.
std::string NUM(double v) {
  for (int digits = 10; digits <= 17; ++digits) {
    std::string s = fmt::format("{:.{}g}", v, digits);
    if (std::stod(s) == v) return s;
  }
  return fmt::format("{:.17g}", v);
}

}  // namespace

std::vector<PHASE_DEF> CALIB_PHASE_DEFS() {
  const std::vector<MEMBER_DEF> ol = NO_LOGFO2_TERM({{"Fo", "MgO*1+SiO2*0.5", true},
                                      {"Fa", "FeO*1+SiO2*0.5", true, "Fo"},
                                      {"Mn", "MnO*1+SiO2*0.5", false},
                                      {"Ca", "CaO*1+SiO2*0.5", false},
                                      {"Ni", "NiO*1+SiO2*0.5", false}});
  const std::vector<MEMBER_DEF> pl = NO_LOGFO2_TERM({{"An", "CaO*1+Al2O3*2+SiO2*2", true},
                                      {"Ab", "Na2O*1+Al2O3*1+SiO2*3", true},
                                      {"Or", "K2O*1+Al2O3*1+SiO2*3", false},
                                      {"Fe", "FeO*1+Al2O3*2+SiO2*2", false}});
  const double fitted = std::numeric_limits<double>::quiet_NaN();
  // The Fe-Ti oxides get no fitted water term: their melt activities are the
  // melt fractions of their cations, which water dilutes as ln(1-H2O) with
  // coefficient 1 for every end-member (ideal mixing: the oxide's composition
  // does not follow the water), and 26 ilmenite and 12 titanomagnetite pairs
  // of three publications each cannot fix a coefficient per end-member (with
  // one, the titanomagnetite folds ran away: 292 degC out of publication).
  constexpr bool kNoWaterTerm = false;
  return {
      {"Ol", "Olivine", "olivine.csv", "ol_", "ol", ol, {0, 1, 2}, {}, 22.0, kOlPlOxideMaxSlope, {}},
      {"Pl", "Plagioclase", "plagioclase.csv", "plag_", "plag", pl, {0, 1, 2}, {}, 35.0, kOlPlOxideMaxSlope, {}},
      {"Ag", "Augite", "augite.csv", "cpx_", "cpx", PYROXENE_MEMBERS(), {0, 1, 2}, {}, 40.0, kPyroxeneMaxSlope, {}},
      {"Pg", "Pigeonite", "pigeonite.csv", "pig_", "pig", PYROXENE_MEMBERS(), {0, 1, 2}, {}, 25.0, kPyroxeneMaxSlope,
       {}},
      {"Op", "Orthopyroxene", "orthopyroxene.csv", "opx_", "opx", PYROXENE_MEMBERS(), {0, 1, 2}, {}, 35.0,
       kPyroxeneMaxSlope, {}},
      // Ilmenite: the program sets x(Fe2) = x(Ti) - x(Mg); the Fe2 end-member
      // needs its formula but no equation.
      {"Il", "Ilmenite", "ilmenite.csv", "ilm_", "ilm", OXIDE_MEMBERS(false, fitted), {0}, {}, 35.0, kOlPlOxideMaxSlope,
       {}, kNoWaterTerm},
      {"Mt", "Magnetite", "spinel.csv", "sp_", "mag_sp", OXIDE_MEMBERS(true, kMagnetiteFerricLogfo2), {0},
       {"titanomagnetite", "magnetite"}, 40.0, kOlPlOxideMaxSlope, kFerrousTerms, kNoWaterTerm},
  };
}

const std::vector<std::string>& CALIB_CANDIDATES() {
  // Structural ratios and oxide fractions of the melt only. (The forms
  // ln(1-oxide) are left out: over the range of melts they are nearly collinear
  // with the fractions.) The water term closes the list: 0 in a dry melt, it
  // enters only the water stage of the fit, as ln(1-H2O), the ideal-mixing
  // dilution of the melt's components by water (a fifth of the cations at
  // 3 wt%), which lowers a saturation temperature ever less steeply with wt%
  // H2O. (H2O as a second water term was tried: it bent the curves the wrong
  // way in silicic melts.) Quantities of the conditions are not offered as
  // composition terms: when a sample gives no temperature, the liquidus search
  // evaluates every thermometer first with T = 0 and log fO2 = 0, before any
  // iron split; "dQFM" is then about +24000, "1/TK" and "Pkb/TK" divide by
  // zero, "FE2/FE*" is 0, and the overflowing end-member fraction leaves the
  // saturation sum without a root, which ends the run. log fO2 has its own
  // term of the equation.
  static const std::vector<std::string> names = {
      "ln(Si/O)",    "ln(Si/(Si+Al))", "ln(1-(Na+K)/(Si+Al))", "NBO/T",     "ln(1-FeO*)", "ln((1-Mg)/(1-Fe))",
      "ln(Mg/Fe2+)", "ln(1-Na-K)",     "Na+K",                 "ln(Al/O)",  "ln(Si/Al)",  "SUMCAT",
      "SiO2",        "TiO2",           "Al2O3",                "FeO",       "MgO",        "CaO",
      "Na2O",        "K2O",            "P2O5",                 "ln(1-H2O)"};
  return names;
}

bool CALIB_IS_WATER_TERM(const std::string& name) { return name == "ln(1-H2O)"; }

int CALIB_WATER_TERM() {
  const std::vector<std::string>& c = CALIB_CANDIDATES();
  return static_cast<int>(std::find(c.begin(), c.end(), "ln(1-H2O)") - c.begin());
}

std::vector<TRACE_D> CALIB_TRACES(const std::string& csv_path, const std::string& code) {
  std::vector<TRACE_D> out;
  const TRACE_CHOICE* choice = nullptr;
  for (const TRACE_CHOICE& c : kTraceChoices)
    if (code == c.code) choice = &c;
  if (choice == nullptr) return out;
  std::ifstream in(csv_path);
  if (!in) throw std::runtime_error("cannot open " + csv_path);
  std::string line;
  std::getline(in, line);
  std::set<std::string> seen;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = SPLIT(line);
    if (f.size() < 6 || f[0] != choice->mineral || f[5] != choice->source || f[2].empty()) continue;
    const double d = std::stod(f[2]);
    // A listed 0 (plagioclase V) stands for "no value" and is not written.
    if (d <= 0.0 || !seen.insert(f[1]).second) continue;
    out.push_back({f[1], d, f[5]});
  }
  return out;
}

void CALIB_WRITE_FILES(const std::string& dir, const PHASE_DEF& def, const PHASE_FIT& fit,
                       const std::vector<TRACE_D>& traces, const std::vector<std::string>& comments) {
  const std::string base = dir + "/_THERM_" + def.code;
  std::ofstream inf(base + ".INF", std::ios::binary);
  inf << def.title << " thermometer of TORVELIX: end-members with the site-mixing activity model (1).\n";
  for (const std::string& c : comments) inf << "  " << c << "\n";
  for (const MEMBER_DEF& m : def.members)
    if (fit.activity_model == 1 && m.name.size() <= 2) inf << "#" << m.name << "\n";

  std::ofstream dat(base + ".DAT", std::ios::binary);
  dat << def.title << " thermometer of TORVELIX: ln(x/a) = c1 + A/T + B(1000P-1)/T + C logfO2 + sum c_k p_k\n";
  for (const std::string& c : comments) dat << "  " << c << "\n";
  for (std::size_t j = 0; j < def.members.size(); ++j) {
    const MEMBER_DEF& m = def.members[j];
    const MEMBER_FIT& f = fit.members[j];
    dat << "#" << m.name << "(" << fit.activity_model << ")\t" << m.formula << "\n";
    if (!f.has_block) continue;
    dat << "\t" << NUM(f.c1) << "\tCONST\n";
    dat << "\t" << NUM(f.inv_t) << "\t1/TK\n";
    dat << "\t" << NUM(f.coef_p / kPressureTermScale) << "\tP/TK\n";
    dat << "\t" << NUM(f.use_logfo2 ? f.logfo2 : 0.0) << "\tlogfO2\n";
    for (std::size_t k = 0; k < f.names.size(); ++k) dat << "\t" << NUM(f.coefs[k]) << "\t" << f.names[k] << "\n";
  }
  dat << "#\n";
  if (!traces.empty()) dat << "  constant partition coefficients (mineral/melt by weight): " << traces[0].source << "\n";
  for (const TRACE_D& t : traces) dat << "@" << t.element << "\t" << NUM(t.d) << "\n";
}
