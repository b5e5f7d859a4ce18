/*
 * Turns a table of natural melts into saturation temperatures and an olivine composition by
 * driving the program's own chemistry and thermometer routines. A melt is read from the CSV,
 * loaded into the global CHEM tables at a trial temperature, and handed to a thermometer whose
 * answer becomes the next trial temperature. The phase tables must therefore be loaded before any
 * evaluation. Each evaluation overwrites the shared melt and system record, so results depend on
 * the latest set-up and calls cannot overlap. Malformed input files throw, while an evaluation
 * that finds no answer reports a failure text instead.
 */
#include "tests/thermo_physics_support.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "modules/_lib_chemistry.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_thermometry.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;

namespace {

/// First guess of every self-consistent search, K.
constexpr double kStartT_K = 1200.0 + kZeroCelsius_K;
/// The search has converged when the temperature moves less than this, K.
constexpr double kConvergedT_K = 0.01;
constexpr int kMaxIterations = 50;
/// Interval in which the magnetite equation's root is bisected, K, and the width it is narrowed to.
constexpr double kRootLow_K = 600.0;
constexpr double kRootHigh_K = 2000.0;
// The interval of 1400 K shrinks below this width after 24 halvings (1400 / 2^24 is about
// 0.00008).
constexpr double kRootWidth_K = 1e-4;
// With the ten oxides this makes 15 cells a row; the oxide cells start at index 5.
constexpr int kNameCells = 5;  // name, class, series, morb, source

// Every comma separates, quoted or not, so a name or source in the file cannot contain one.
std::vector<std::string> SPLIT_COMMAS(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, ',')) cells.push_back(cell);
  // getline yields no cell after a final comma: "a,b," gives two in the loop, and the empty third
  // is added here so that the cell count stays true.
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}

// Accepts a cell only if stod consumes all of it: "1.5x" stops after 3 of 4 characters and throws.
double NUMBER(const std::string& cell, const std::string& where) {
  std::size_t used = 0;
  double v = 0.0;
  try {
    v = std::stod(cell, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The test for zero is needed for an empty cell, where used and size are both 0 and would
  // otherwise match.
  if (used == 0 || used != cell.size()) throw std::runtime_error(where + ": not a number: '" + cell + "'");
  return v;
}

REFERENCE_MELT MELT_OF_CELLS(const std::vector<std::string>& cells, const std::string& where) {
  // The exact count also keeps every index used below in range.
  if (cells.size() != kNameCells + kReferenceMeltOxides.size())
    throw std::runtime_error(where + ": " + std::to_string(cells.size()) + " cells");
  REFERENCE_MELT m;
  m.name = cells[0];
  m.rock_class = cells[1];
  m.series = cells[2];
  if (cells[3] != "0" && cells[3] != "1") throw std::runtime_error(where + ": morb must be 0 or 1");
  m.morb = cells[3] == "1";
  m.source = cells[4];
  for (std::size_t k = 0; k < kReferenceMeltOxides.size(); ++k)
    m.wt[kReferenceMeltOxides[k]] = NUMBER(cells[kNameCells + k], where);
  return m;
}

/// The temperature of one evaluation with the melt and system already set up
/// at the previous temperature; false with `failure` set when there is none.
using TEMPERATURE_FN = std::function<bool(PHASE_T& phase, double& T_K, std::string& failure)>;

/// T -> the melt set up at T -> new T, until T stays within kConvergedT_K.
TEMPERATURE_RESULT SELF_CONSISTENT_T(const REFERENCE_MELT& melt, int phase, const CONDITIONS_T& c,
                                     const TEMPERATURE_FN& temperature_of) {
  TEMPERATURE_RESULT r;
  // Phases count from 1, so the 0 that PHASE_OF_CODE returns for an unknown code ends here.
  if (phase < 1 || phase > CHEM.nphases()) {
    r.failure = "no such phase";
    return r;
  }
  double T = kStartT_K;
  for (int it = 1; it <= kMaxIterations; ++it) {
    // Must come before the evaluation: log fO2 and the iron split depend on T and have to follow
    // each new value.
    SET_MELT_AT(melt, T, c);
    double T_new = 0.0;
    if (!temperature_of(CHEM.phases(phase), T_new, r.failure)) return r;
    // A NaN would never pass the convergence test and would be fed back as the next T.
    if (!std::isfinite(T_new)) {
      r.failure = "temperature not finite";
      return r;
    }
    if (std::fabs(T_new - T) < kConvergedT_K) {
      r.ok = true;
      r.T_K = T_new;
      return r;
    }
    T = T_new;
  }
  r.failure = "not converged in " + std::to_string(kMaxIterations) + " iterations, last T " +
              FIXED_TEXT(T - kZeroCelsius_K, 2) + " degC";
  return r;
}

/// THERMO_PHASEGET with the present melt and system; registers the phase for
/// THERMO_PHASEGETCOMPOS and fills its end-members' melt activities.
bool PHASEGET(PHASE_T& phase, std::string& failure) {
  int status = 0;
  THERMO_PHASEGET(phase, phase.t, status);
  if (status != 0) failure = "THERMO_PHASEGET status " + std::to_string(status);
  return status == 0;
}

/// Bisection of THERMO_PHASEGETCOMPOS(T) = 1 - sum x for the registered phase.
bool BISECT_COMPOS_ROOT(double& T_K, std::string& failure) {
  double lo = kRootLow_K, hi = kRootHigh_K;
  const double f_lo = THERMO_PHASEGETCOMPOS(lo);
  const double f_hi = THERMO_PHASEGETCOMPOS(hi);
  // Written as a negation so that a NaN at either end is refused too; a root exactly on an end is
  // accepted.
  if (!(f_lo * f_hi <= 0.0)) {
    failure = "no root in " + FIXED_TEXT(lo, 0) + "-" + FIXED_TEXT(hi, 0) + " K (1 - sum x " + FIXED_TEXT(f_lo, 4) +
              ", " + FIXED_TEXT(f_hi, 4) + ")";
    return false;
  }
  while (hi - lo > kRootWidth_K) {
    const double mid = 0.5 * (lo + hi);
    // lo keeps the sign found at the lower end, so the search works whether the function rises or
    // falls. With f_lo = -3, a midpoint value of -1 moves lo up and 0.2 moves hi down.
    if ((THERMO_PHASEGETCOMPOS(mid) <= 0.0) == (f_lo <= 0.0))
      lo = mid;
    else
      hi = mid;
  }
  T_K = 0.5 * (lo + hi);
  return true;
}

}  // namespace

std::string FIXED_TEXT(double v, int decimals) {
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(decimals);
  s << v;
  return s.str();
}

double REFERENCE_MELT::total_wt() const {
  double s = 0.0;
  for (const auto& [oxide, v] : wt) s += v;
  return s;
}

std::vector<REFERENCE_MELT> READ_REFERENCE_MELTS(const fs::path& csv) {
  std::ifstream in(csv);
  if (!in) throw std::runtime_error("cannot read " + csv.string());
  std::string line;
  std::getline(in, line);
  if (line != kReferenceMeltHeader) throw std::runtime_error(csv.string() + ": header '" + line + "'");
  std::vector<REFERENCE_MELT> melts;
  for (int line_no = 2; std::getline(in, line); ++line_no)
    if (!line.empty()) melts.push_back(MELT_OF_CELLS(SPLIT_COMMAS(line), csv.string() + ":" + std::to_string(line_no)));
  return melts;
}

fs::path REFERENCE_MELTS_FILE() { return fs::path(TORVELIX_SOURCE_DIR) / "data" / "reference_melts.csv"; }

void LOAD_SHIPPED_THERMOMETERS() {
  // Overwrites files of the same name in the current directory, so callers should be in a scratch
  // directory. The copies must be in place before CHEM_FRESH.
  for (const fs::directory_entry& f : fs::directory_iterator(fs::path(TORVELIX_SOURCE_DIR) / "data" / "thermometers"))
    fs::copy_file(f.path(), fs::current_path() / f.path().filename(), fs::copy_options::overwrite_existing);
  CHEM_FRESH();
}

int PHASE_OF_CODE(const std::string& code) {
  for (int i = 1; i <= CHEM.nphases(); ++i)
    if (CHEM.phases(i).code == code) return i;
  return 0;
}

void SET_MELT_AT(const REFERENCE_MELT& m, double T_K, const CONDITIONS_T& c) {
  PHASE_T& melt = CHEM.melt();
  ARR_ALLOCATE_F_1(melt.wt, CHEM.noxides());
  for (const auto& [oxide, v] : m.wt) melt.wt(CHEM_OXIDEINDEX(oxide == "FeOt" ? "FeO" : oxide)) = v;
  CHEM_PHASEFROMWT(melt);
  double T = T_K, P = c.P_kbar;
  const double logfo2 = CHEM_LOGFO2(T, P, CHEM.ix.QFM) + c.dqfm;
  // The first ratio comes from x with all iron as FeO; the next line takes it again from the x
  // just split, and that second value goes to ml and the system record.
  FERAT_CALC(melt.x, FERAT_GETRATIO(FERAT.FE_MODEL, melt.x, T_K, logfo2, c.P_kbar));
  const double fe_ratio = FERAT_GETRATIO(FERAT.FE_MODEL, melt.x, T_K, logfo2, c.P_kbar);
  FERAT_CALC(melt.ml, fe_ratio);
  SYSTEM_T& s = CHEM.system;
  s.t = T_K;
  s.p = c.P_kbar;
  s.log_fo2 = logfo2;
  s.buffer_index = CHEM.ix.QFM;
  s.buffer_shift = c.dqfm;
  s.fe_ratio = fe_ratio;
}

TEMPERATURE_RESULT SATURATION_T(const REFERENCE_MELT& melt, int phase, const CONDITIONS_T& c) {
  return SELF_CONSISTENT_T(melt, phase, c, [](PHASE_T& ph, double& T_K, std::string& failure) {
    if (!PHASEGET(ph, failure)) return false;
    T_K = ph.t;
    return true;
  });
}

TEMPERATURE_RESULT MAGNETITE_ROOT_T(const REFERENCE_MELT& melt, const CONDITIONS_T& c) {
  return SELF_CONSISTENT_T(melt, CHEM.ix.Mt, c, [](PHASE_T& ph, double& T_K, std::string& failure) {
    if (!PHASEGET(ph, failure)) return false;
    // PHASEGET can succeed without registering this phase, and the bisection would then evaluate
    // whichever phase is registered. The temperature PHASEGET leaves in ph.t is not used here.
    if (THERMO.phase_index != ph.index) {
      failure = "magnetite has no thermometer equations";
      return false;
    }
    return BISECT_COMPOS_ROOT(T_K, failure);
  });
}

double OLIVINE_FO(const REFERENCE_MELT& melt, double T_K, const CONDITIONS_T& c, std::string& failure) {
  // PHASEGET writes the text only on failure, so a message from an earlier call must be cleared
  // first.
  failure.clear();
  SET_MELT_AT(melt, T_K, c);
  PHASE_T& ol = CHEM.phases(CHEM.ix.Ol);
  if (!PHASEGET(ol, failure)) return 0.0;
  if (THERMO.phase_index != ol.index) {
    failure = "olivine has no thermometer equations";
    return 0.0;
  }
  // Called for the end-member fractions it leaves in the phase; its return value is not needed. At
  // a T off saturation they need not add up to 1, hence the division below: Fo 0.72 and Fa 0.08
  // give 90.
  THERMO_PHASEGETCOMPOS(T_K);
  const double fo = ol.minals(CHEM.ix.ol_Fo).x, fa = ol.minals(CHEM.ix.ol_Fa).x;
  if (!(fo + fa > 0.0)) {
    failure = "olivine without Fo and Fa";
    return 0.0;
  }
  return 100.0 * fo / (fo + fa);
}
