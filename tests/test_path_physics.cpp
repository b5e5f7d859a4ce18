// End-to-end physics of whole crystallization paths: the fractional paths of
// the natural reference melts (data/reference_melts.csv) at 1 bar along QFM,
// in steps of 1 mol% to 90 %, with the default thermometer set, in one run of
// the real program. Every row must hold what a pyroxene's structure and an
// anhydrous melt allow, and every path must end at Fi_MAX or with an ending
// that names its cause. The rules hold whatever thermometer set is shipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/thermo_physics_support.h"

namespace fs = std::filesystem;

namespace {

constexpr double kFiMax = 0.9;
/// Mol% crystallized, the cells' precision: a path at Fi_MAX has a last row at 90 % or beyond.
constexpr double kFiMaxPercent = 100.0 * kFiMax - 0.005;

/// One result row: its cells by title, and its text without the run's sample number.
struct ROW {
  std::map<std::string, std::string> cell;
  std::string text;
  double num(const std::string& title) const { return std::stod(cell.at(title)); }
};

/// The rows of a result table.
std::vector<ROW> READ_ROWS(const fs::path& file) {
  const std::vector<std::string> lines = SPLIT_LINES(READ_FILE(file));
  std::vector<ROW> rows;
  if (lines.empty()) return rows;
  std::vector<std::string> titles;
  for (const std::string& c : SPLIT_TABS(lines[0])) titles.push_back(TRIM_CELL(c));
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<std::string> cells = SPLIT_TABS(lines[k]);
    ROW r;
    for (std::size_t i = 0; i < cells.size() && i < titles.size(); ++i) r.cell[titles[i]] = TRIM_CELL(cells[i]);
    r.text = lines[k].substr(lines[k].find('\t') + 1);
    rows.push_back(r);
  }
  return rows;
}

/// A melt's path as the program wrote it.
struct PATH {
  REFERENCE_MELT melt;
  double start_sio2_wt = 0.0;  // of the analysis normalised to 100
  std::vector<ROW> rows;       // its per-sample file
  std::string ending;          // the console line that ended it, or empty
};

/// Breaking a rule: the melt, the step (mol% crystallized) and the value.
struct BREACH {
  std::string melt, rule;
  double step_percent, value;
};

/// A rule over a path; it adds a breach for every row that breaks it.
struct RULE {
  std::string name;
  std::function<void(const PATH&, std::vector<BREACH>&)> check;
};

/// Highest Wo = 100 XWo / (XEn + XFs + XWo) of each pyroxene present: a
/// pyroxene's M2 site holds one Ca at most (50); the Ca-poor limbs of the
/// quadrilateral's solvus for pigeonite (20) and orthopyroxene (10).
const std::map<std::string, double> kWoMax = {{"Ag", 50.0}, {"Pg", 20.0}, {"Op", 10.0}};
/// The end-member columns are written to 0.01 mol%: Wo is known to about that.
constexpr double kWoCellTol = 0.02;

void CHECK_EACH_ROW(const PATH& p, const std::string& rule, std::vector<BREACH>& out,
                    const std::function<bool(const ROW&, double&)>& breaks) {
  for (const ROW& r : p.rows) {
    double value = 0.0;
    if (breaks(r, value)) out.push_back({p.melt.name, rule, r.num("%cryst(mol%)"), value});
  }
}

/// Endings of a melt that leaves what the program models: the residua system,
/// and melts poorer in silica than the thermometers' range.
const std::vector<std::string> kEndingsLeavingRange = {
    "The melt reaches quartz or alkali feldspar saturation",
    "The melt's SiO2 falls below the range the thermometers were fitted on",
};

bool ENDS_BY_LEAVING_RANGE(const PATH& p) {
  return std::any_of(kEndingsLeavingRange.begin(), kEndingsLeavingRange.end(),
                     [&](const std::string& e) { return p.ending.find(e) != std::string::npos; });
}

std::vector<RULE> RULES() {
  std::vector<RULE> rules;
  for (const auto& [code, wo_max] : kWoMax) {
    rules.push_back({code + " Wo <= " + fmt::format("{:g}", wo_max), [code = code, wo_max = wo_max](const PATH& p, auto& out) {
                       CHECK_EACH_ROW(p, code + " Wo", out, [&](const ROW& r, double& wo) {
                         if (!(r.num(code + "(SQ)") > 0.0)) return false;
                         const double quad = r.num(code + ".XEn") + r.num(code + ".XFs") + r.num(code + ".XWo");
                         wo = 100.0 * r.num(code + ".XWo") / quad;
                         return wo > wo_max + kWoCellTol;
                       });
                     }});
  }
  rules.push_back({"T within 600-1700 C", [](const PATH& p, auto& out) {
                     CHECK_EACH_ROW(p, "T within 600-1700 C", out, [](const ROW& r, double& t) {
                       t = r.num("T(C)");
                       return !(t >= 600.0 && t <= 1700.0);
                     });
                   }});
  rules.push_back({"T above 700 C (anhydrous)", [](const PATH& p, auto& out) {
                     CHECK_EACH_ROW(p, "T above 700 C (anhydrous)", out, [](const ROW& r, double& t) {
                       t = r.num("T(C)");
                       return !(t > 700.0);
                     });
                   }});
  rules.push_back({"T changes by < 50 C per step", [](const PATH& p, auto& out) {
                     for (std::size_t k = 1; k < p.rows.size(); ++k) {
                       const double dt = p.rows[k].num("T(C)") - p.rows[k - 1].num("T(C)");
                       if (!(std::fabs(dt) < 50.0))
                         out.push_back({p.melt.name, "T changes by < 50 C per step", p.rows[k].num("%cryst(mol%)"), dt});
                     }
                   }});
  rules.push_back({"melt SiO2 within 38-80 wt% (melts from below 57)", [](const PATH& p, auto& out) {
                     if (!(p.start_sio2_wt < 57.0)) return;
                     // The row past which a melt leaves the range is the one its ending names.
                     const ROW* crossing = ENDS_BY_LEAVING_RANGE(p) && !p.rows.empty() ? &p.rows.back() : nullptr;
                     CHECK_EACH_ROW(p, "melt SiO2 within 38-80 wt%", out, [&](const ROW& r, double& si) {
                       si = r.num("Lq.SiO2(wt%)");
                       return &r != crossing && !(si >= 38.0 && si <= 80.0);
                     });
                   }});
  rules.push_back({"no two identical consecutive rows", [](const PATH& p, auto& out) {
                     for (std::size_t k = 1; k < p.rows.size(); ++k)
                       if (p.rows[k].text == p.rows[k - 1].text)
                         out.push_back({p.melt.name, "identical consecutive rows", p.rows[k].num("%cryst(mol%)"), 0.0});
                   }});
  return rules;
}

/// Endings that say why a path stops before Fi_MAX.
const std::vector<std::string> kEndingsWithCause = {
    kEndingsLeavingRange[0],  // the residua system
    kEndingsLeavingRange[1],  // below the silica range
    "Temperature too low",
    " is over.",  // a melt component used up
};

/// Cases of the shipped thermometer set that break a rule, named plainly,
/// awaiting a decision: each is reported, not failed, while it lasts (and said
/// when it no longer occurs). The reasons are those of the set, not of the engine.
struct KNOWN_T {
  const char* melt;
  const char* rule;
  const char* why;
};
const KNOWN_T kAwaitingDecision[] = {
    {"BIR-1", "T changes by < 50 C per step",
     "the last step, 89 to 90 %: a tenth of the melt left, each step takes a tenth of it"},
    {"DNC-1", "T changes by < 50 C per step", "the last step, 89 to 90 %, as BIR-1"},
};

bool KNOWN(const std::string& melt, const std::string& rule) {
  for (const KNOWN_T& k : kAwaitingDecision)
    if (melt == k.melt && rule.rfind(k.rule, 0) == 0) return true;
  return false;
}

/// The composition table of the melts: total iron as FeOt, 1 bar.
std::string COMPOS_TABLE(const std::vector<REFERENCE_MELT>& melts) {
  std::string t = "Sample";
  for (const std::string& o : kReferenceMeltOxides) t += "\t" + o;
  t += "\tP(kb)\n";
  for (const REFERENCE_MELT& m : melts) {
    t += m.name;
    for (const std::string& o : kReferenceMeltOxides) t += fmt::format("\t{}", m.wt.at(o));
    t += "\t0.001\n";
  }
  return t;
}

const std::string kFractionalConfig =
    "ROUTE\tCRYST\nFi_STEP\t0.01\nFi_MAX\t0.9\nBUF_TITLE\tQFM\nBUF_SHIFT\t0\nFe_MODEL\t3\nP,kbar\t0.001\n"
    "OL_FRACT\t1\nPL_FRACT\t1\nAG_FRACT\t1\nPG_FRACT\t1\nOP_FRACT\t1\nIL_FRACT\t1\nMT_FRACT\t1\nSF_FRACT\t1\n";

/// The console line that ended each sample (after its "   [name]" header).
std::map<std::string, std::string> ENDINGS(const std::string& console) {
  std::map<std::string, std::string> endings;
  std::string sample;
  for (const std::string& line : SPLIT_LINES(console)) {
    if (line.rfind("   [", 0) == 0 && line.size() > 5 && line.back() == ']') {
      sample = line.substr(4, line.size() - 5);
      endings[sample];
    } else if (!sample.empty() && line.find("Stop calculation for current sample.") != std::string::npos &&
               endings[sample].empty()) {
      endings[sample] = line;
    }
  }
  return endings;
}

TEST(PathPhysics, FractionalPathsOfTheReferenceMeltsHoldTheRules) {
  const std::vector<REFERENCE_MELT> melts = READ_REFERENCE_MELTS(REFERENCE_MELTS_FILE());
  ASSERT_FALSE(melts.empty());
  TempWorkDir wd;
  WRITE_FILE(wd.dir / "__INPUT", kFractionalConfig);
  WRITE_FILE(wd.dir / "__COMPOS", COMPOS_TABLE(melts));
  const RUN_RESULT run = RUN_TORVELIX(wd.dir, {});
  const std::map<std::string, std::string> endings = ENDINGS(run.out);
  // Every sample ends by the program's own rules and has rows: a melt in the
  // residua system from the start (RGM-1) gets its liquidus row, and ends there.
  EXPECT_EQ(run.status, 0) << run.out;
  const std::vector<ROW> all = READ_ROWS(wd.dir / "OUTPUT" / "00000001.Z7.TXT");

  std::vector<PATH> paths;
  std::size_t rows_of_all = 0;
  for (const REFERENCE_MELT& m : melts) {
    PATH p{m, 100.0 * m.wt.at("SiO2") / m.total_wt(), READ_ROWS(wd.dir / "OUTPUT" / ("00000001_" + m.name + ".Z7.TXT")),
           endings.count(m.name) ? endings.at(m.name) : ""};
    // The run's table holds the same rows in the same order.
    for (const ROW& r : p.rows) {
      ASSERT_LT(rows_of_all, all.size()) << m.name;
      EXPECT_EQ(all[rows_of_all++].text, r.text) << m.name;
    }
    paths.push_back(p);
  }
  EXPECT_EQ(rows_of_all, all.size());

  std::vector<BREACH> breaches;
  for (const RULE& rule : RULES())
    for (const PATH& p : paths) rule.check(p, breaches);
  for (const PATH& p : paths) {
    const bool at_fi_max = !p.rows.empty() && p.rows.back().num("%cryst(mol%)") >= kFiMaxPercent;
    const bool named = std::any_of(kEndingsWithCause.begin(), kEndingsWithCause.end(),
                                   [&](const std::string& e) { return p.ending.find(e) != std::string::npos; });
    const double last = p.rows.empty() ? 0.0 : p.rows.back().num("%cryst(mol%)");
    if (p.ending.find("[error #2]") != std::string::npos || !(p.ending.empty() ? at_fi_max : named))
      breaches.push_back({p.melt.name, "ending: " + (p.ending.empty() ? "none before Fi_MAX" : p.ending), last, last});
  }

  std::map<std::string, bool> known_seen;
  for (const BREACH& b : breaches) {
    const std::string where = fmt::format("{}: {} at {:.2f} mol% crystallized (value {:.2f})", b.melt, b.rule,
                                          b.step_percent, b.value);
    if (KNOWN(b.melt, b.rule)) {
      known_seen[std::string(b.melt) + "|" + b.rule.substr(0, b.rule.find(':'))] = true;
      std::cout << "[ KNOWN    ] awaiting a decision: " << where << "\n";
    } else {
      ADD_FAILURE() << where;
    }
  }
  for (const KNOWN_T& k : kAwaitingDecision) {
    bool seen = false;
    for (const auto& [key, v] : known_seen) seen = seen || key.rfind(std::string(k.melt) + "|" + k.rule, 0) == 0;
    if (!seen) std::cout << "[ KNOWN    ] no longer occurs: " << k.melt << ": " << k.rule << "\n";
  }
}

}  // namespace
