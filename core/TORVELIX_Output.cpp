// Result rows of a crystallization step: the quantities only the results need
// (wt%, masses, volumes, trace elements by mass balance, the sulfide's element
// composition), the row of the result tables and the step's summary line.
#include "core/TORVELIX_Output.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Fluid.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_names.h"
#include "modules/_lib_text.h"


namespace {

/// Vanishing amount given to every mineral on the temperature-only route so
/// that its composition follows its end-member fractions.
constexpr double kShowAmount = 2.220446049250313e-14;
/// Atomic masses of Fe and Ni (g/mol) for the sulfide's element composition.
constexpr double kAtomicMassFe = 55.845;
constexpr double kAtomicMassNi = 58.6934;
/// Given mineral compositions summing to more than this (wt%) are printed.
constexpr double kGivenMinSum = 0.5;
/// Characters of the "#" cell, the sample's number, right-aligned; a number
/// with more digits takes as many as it needs, as in a merged batch.
constexpr int kSampleNoWidth = 4;

bool CRYST_ROUTE() { return CONFIG.route != CONFIG.route_therm; }

/// a / b, or 0 where the quotient is not defined (zero or non-finite result).
double RATIO(double a, double b) {
  if (b == 0.0) return 0.0;
  const double r = a / b;
  return std::isfinite(r) ? r : 0.0;
}

std::string CODE(const PHASE_T& ph) { return std::string(TEXT_TRIM(ph.code)); }
std::string NAME(std::string_view s) { return std::string(TEXT_TRIM(s)); }

bool PRESENT(const PHASE_T& ph) { return ph.amount > 0.0; }

/// Fortran NINT / INT for layouts; non-finite values give a number that no
/// small integer field holds, so the field shows asterisks.
long long NEAREST(double v) { return std::isfinite(v) && std::fabs(v) < 1e15 ? std::llround(v) : 1000000000000LL; }
long long TRUNCATED(double v) {
  return std::isfinite(v) && std::fabs(v) < 1e15 ? static_cast<long long>(v) : 1000000000000LL;
}

// ---- preparation ---------------------------------------------------------------

void PREPARE_PHASES(bool first_sulfide_row) {
  if (!CRYST_ROUTE()) {
    for (int i = 2; i <= CHEM.nphases(); ++i) {
      CHEM.phases(i).amount = kShowAmount;
      CHEM_PHASEFROMMINALS(CHEM.phases(i));
    }
  }
  for (int i = 1; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    ph.wt = CHEM_ML1_TO_WT(ph.ml);
    if (i == 1) {
      CHEM_AMOUNT_MASS_VOLUME(ph.ml, 1.0, ph.mass, ph.volume);
    } else if (first_sulfide_row && CRYST_ROUTE()) {
      for (double& w : ph.wt) w = 0.0;
      ph.mass = 0.0;
      ph.volume = 0.0;
    } else {
      CHEM_AMOUNT_MASS_VOLUME(ph.x, ph.amount, ph.mass, ph.volume);
    }
  }
}

/// Trace elements by mass balance with equilibrium partitioning, relative to
/// the starting melt.
void PREPARE_TRACES(bool first_sulfide_row) {
  PHASE_T& melt = CHEM.melt();
  const int n = CHEM.nphases();
  RVec D;
  ARR_ALLOCATE_F_1(D, n);
  for (int k = 1; k <= CHEM.ntraces(); ++k) {
    double sum = 0.0;
    for (int i = 2; i <= n; ++i) {
      D(i) = OUTPUT_TRACE_D(i, k);
      sum += CHEM.phases(i).mass * D(i);
    }
    melt.trace(k) = RATIO(CHEM.system.trace_start(k), melt.mass + sum);
    for (int i = 2; i <= n; ++i) {
      PHASE_T& ph = CHEM.phases(i);
      ph.trace(k) = PRESENT(ph) && !first_sulfide_row ? melt.trace(k) * D(i) : 0.0;
    }
  }
}

/// The sulfide's cells of FeO, NiO and S hold the wt% of the elements Fe, Ni, S.
void PREPARE_SULFIDE() {
  const CHEM_INDEX_T& ix = CHEM.ix;
  PHASE_T& sf = CHEM.phases(ix.Sf);
  for (double& w : sf.wt) w = 0.0;
  sf.wt(ix.S) = sf.ml(ix.S) * CHEM.oxides(ix.S).mass;
  sf.wt(ix.FeO) = kAtomicMassFe * sf.ml(ix.FeO);
  sf.wt(ix.NiO) = kAtomicMassNi * sf.ml(ix.NiO);
  sf.mass = ARR_SUM(sf.wt);
  RVec w = ARR_TO_1(sf.wt);
  for (int i = 1; i <= w.size(); ++i) sf.wt(i) = 100.0 * w(i);
}

// ---- cells ---------------------------------------------------------------------

void CELL_F(std::string_view format, int width, const std::string& title, double value) {
  DATA_OUTPUTROWF(format, width, title, value);
}

/// The row's conditions; `frac` is its crystallized fraction (single-cation moles).
void CELLS_CONDITIONS(double frac) {
  SYSTEM_T& s = CHEM.system;
  const PHASE_T& melt = CHEM.melt();
  const int width = std::max(kSampleNoWidth, static_cast<int>(std::to_string(s.sample_no).size()));
  DATA_OUTPUTROWI("(I" + std::to_string(width) + ")", width, "#", s.sample_no);
  DATA_OUTPUTROWS("(A64)", 64, "Sample", NAME_SAFE(s.name));
  if (CRYST_ROUTE()) {
    CELL_F("(F12.2)", 12, "%cryst(mol%)", 100.0 * frac);
    CELL_F("(F12.2)", 12, "%cryst(wt%)", 100.0 * (1.0 - RATIO(melt.mass + FLUID_EXSOLVED_MASS(), s.mass_start)));
    CELL_F("(F12.2)", 12, "%cryst(vol%)",
           100.0 * (1.0 - RATIO(melt.volume + FLUID_EXSOLVED_VOLUME(), s.volume_start)));
    CELL_F("(F8.2)", 8, "T(C)", s.t - kZeroCelsius_K);
  } else {
    CELL_F("(F8.2)", 8, "T(C)", s.t_given.value_or(s.t) - kZeroCelsius_K);
  }
  CELL_F("(F7.3)", 7, "P(kb)", s.p);
  CELL_F("(F7.2)", 8, "log(fO2)", LOGFO2_OR_ZERO(s));
  CELL_F("(F6.2)", 6, "dQFM", LOGFO2_OR_ZERO(s) - CHEM_LOGFO2(s.t, s.p, CHEM.ix.QFM));
  CELL_F("(F6.2)", 6, "dNNO", LOGFO2_OR_ZERO(s) - CHEM_LOGFO2(s.t, s.p, CHEM.ix.NNO));
  CELL_F("(F6.2)", 6, "dIW", LOGFO2_OR_ZERO(s) - CHEM_LOGFO2(s.t, s.p, CHEM.ix.IW));
}

void CELLS_TEMPERATURES() {
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    CELL_F("(F8.2)", 8, CODE(ph) + ".T(C)", ph.t - kZeroCelsius_K);
    CELL_F("(F8.2)", 8, CODE(ph) + ".dT", ph.t - CHEM.system.t);
  }
}

/// Melt share, phase temperatures, phase masses and step proportions.
void CELLS_CRYST_AMOUNTS() {
  const SYSTEM_T& s = CHEM.system;
  const PHASE_T& sf = CHEM.phases(CHEM.ix.Sf);
  double step_sum = 0.0;
  for (int i = 1; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    ph.mass_step = i == 1 ? 0.0 : ph.mass - ph.mass_prev;
    step_sum += std::fabs(ph.mass_step);
  }
  CELL_F("(F10.2)", 10, "Melt(wt%)", 100.0 * RATIO(CHEM.melt().mass, s.mass_start));
  CELLS_TEMPERATURES();
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    CELL_F("(F8.4)", 8, CODE(ph) + "(wt%)", 100.0 * RATIO(ph.mass, s.mass_start));
  }
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    CELL_F("(F10.4)", 10, CODE(ph) + ".Prop(%)", 100.0 * RATIO(ph.mass_step, step_sum));
  }
  double total_mass = 0.0;
  for (const PHASE_T& ph : CHEM.phases) total_mass += ph.mass;
  CELL_F("(F10.2)", 10, "Sil/Sf", RATIO(total_mass - CHEM.melt().mass - sf.mass, sf.mass));
}

bool HAS_MG_NUMBER(int i) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  return i == ix.Ol || i == ix.Ag || i == ix.Pg || i == ix.Op;
}

void CELLS_MINALS(int i, bool first_sulfide_row) {
  const PHASE_T& ph = CHEM.phases(i);
  const std::string code = CODE(ph);
  if (i == CHEM.ix.Sf) {
    for (int k = 1; k <= 2 && k <= ph.minals.size(); ++k) {
      const MINAL_T& m = ph.minals(k);
      CELL_F("(F8.2)", 8, code + ".X" + NAME(m.name), PRESENT(ph) ? 200.0 * m.x : 0.0);
    }
    return;
  }
  const bool shown = (PRESENT(ph) && !first_sulfide_row) || !CRYST_ROUTE();
  for (const MINAL_T& m : ph.minals) CELL_F("(F8.2)", 8, code + ".X" + NAME(m.name), shown ? 100.0 * m.x : 0.0);
}

/// Oxides, mg#, end-members and trace elements of one phase; the melt adds its
/// mg#, iron ratio and total iron.
void CELLS_PHASE_BLOCK(int i, bool first_sulfide_row) {
  const PHASE_T& ph = CHEM.phases(i);
  const CHEM_INDEX_T& ix = CHEM.ix;
  const std::string code = CODE(ph);
  for (int j = 1; j <= CHEM.noxides(); ++j)
    CELL_F("(F14.4)", 14, code + "." + NAME(CHEM.oxides(j).name) + "(wt%)", ph.wt(j));
  const double mg_fe = ph.ml(ix.MgO) + ph.ml(ix.FeO);
  if (HAS_MG_NUMBER(i))
    CELL_F("(F10.2)", 10, code + "(mg#)", first_sulfide_row ? 0.0 : 100.0 * RATIO(ph.ml(ix.MgO), mg_fe));
  CELLS_MINALS(i, first_sulfide_row);
  for (int k = 1; k <= CHEM.ntraces(); ++k)
    CELL_F("(F14.4)", 14, code + "." + NAME(CHEM.traces(k).name), ph.trace(k));
  if (i == 1) {
    CELL_F("(F6.4)", 6, "MG#", RATIO(ph.ml(ix.MgO), mg_fe));
    CELL_F("(F8.4)", 8, "Fe2/Fe*", CHEM.system.fe_ratio);
    CELL_F("(F8.4)", 9, "FeO*(wt%)", ph.wt(ix.FeO) + ph.wt(ix.Fe2O3));
  }
}
/// The H2O fluid: all that exsolved since the start of the sample (in the
/// system or removed), wt% of the starting melt, and the melt's H2O
/// solubility at the row's T and P (0 for a dry melt).
void CELLS_FLUID() {
  const SYSTEM_T& s = CHEM.system;
  CELL_F("(F10.4)", 10, "Fl(wt%)", 100.0 * RATIO(FLUID_EXSOLVED_MASS(), s.mass_start));
  CELL_F("(F11.4)", 11, "H2Osat(wt%)", s.fluid.h2o_sat_wt.value_or(0.0));
}


/// Assemblage, cumulative masses, system moles and the sulfide ratios.
void CELLS_CRYST_SUMMARY() {
  const SYSTEM_T& s = CHEM.system;
  const CHEM_INDEX_T& ix = CHEM.ix;
  const PHASE_T& sf = CHEM.phases(ix.Sf);
  const PHASE_T& ol = CHEM.phases(ix.Ol);
  double id = 0.0;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    DATA_OUTPUTROWI("(I6)", 6, CODE(ph) + "(SQ)", PRESENT(ph) ? i - 1 : 0);
    if (PRESENT(ph)) id += std::ldexp(1.0, i - 1);
  }
  CELL_F("(F6.0)", 6, "ID(SQ)", id);
  double cum = 0.0;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    cum += ph.mass;
    CELL_F("(F8.4)", 8, CODE(ph) + "(CUM)", 100.0 * RATIO(cum, s.mass_start));
  }
  double moles = CHEM.system.fluid.ml;
  for (const PHASE_T& ph : CHEM.phases) moles += ARR_SUM(ph.ml);
  CELL_F("(F12.8)", 12, "SUM(mol)", moles);
  const double sf_fe_ni_wt = sf.wt(ix.FeO) + sf.wt(ix.NiO);
  CELL_F("(F18.8)", 18, "SF(Ni/(Ni+Fe))",
         sf_fe_ni_wt == 0.0 ? 0.0 : RATIO(sf.ml(ix.NiO), sf.ml(ix.FeO) + sf.ml(ix.NiO)));
  CELL_F("(F18.8)", 18, "SF(Ni/(Ni+Fe)),wt%", RATIO(sf.wt(ix.NiO), sf_fe_ni_wt));
  double kd = 0.0;
  if (ol.ml(ix.NiO) != 0.0 && sf.ml(ix.NiO) != 0.0 && sf.ml(ix.FeO) != 0.0)
    kd = RATIO(RATIO(ol.x(ix.FeO), ol.x(ix.NiO)), RATIO(sf.x(ix.FeO), sf.x(ix.NiO)));
  CELL_F("(F12.8)", 12, "OL/SF(Fe-Ni)", kd);
  double step_sum = 0.0;
  for (const PHASE_T& ph : CHEM.phases) step_sum += ph.mass_step;
  CELL_F("(F10.2)", 10, "Sil/Sf.Prop", RATIO(step_sum - sf.mass_step, sf.mass_step));
  CELLS_FLUID();
}

/// Temperature-only route: the given mineral compositions beside the calculated.
void CELLS_GIVEN() {
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    if (!(ARR_SUM(ph.wt_given) > kGivenMinSum)) continue;
    const std::string code = CODE(ph);
    for (int j = 1; j <= CHEM.noxides(); ++j)
      CELL_F("(F14.4)", 14, code + "." + NAME(CHEM.oxides(j).name) + "(exp)", ph.wt_given(j));
    for (int k = 1; k <= ph.minals.size(); ++k) {
      const std::string em = NAME(ph.minals(k).name);
      const double given = ph.minals_given(k).x;
      CELL_F("(F12.4)", 12, code + "." + em + "(exp)", 100.0 * given);
      CELL_F("(F12.4)", 12, "d" + code + "." + em + "(exp)", 100.0 * (given - ph.minals(k).x));
    }
  }
}

// ---- summary line ----------------------------------------------------------------

/// "Fo88|", "An70|", "Ni12|" or "    |" per mineral, starting from one blank.
std::string SUMMARY_PHASES() {
  const CHEM_INDEX_T& ix = CHEM.ix;
  std::string part = " ";
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    if (!PRESENT(ph) || ph.minals.empty()) {
      part += "    |";
    } else if (i == ix.Sf) {
      part += "Ni" + FMT_I(NEAREST(ph.minals.size() >= 2 ? 200.0 * ph.minals(2).x : 0.0), 2) + "|";
    } else if (i == ix.Ol) {
      const double fo = ph.minals(ix.ol_Fo).x;
      const double fa = ph.minals(ix.ol_Fa).x;
      part += "Fo" + FMT_I(NEAREST(100.0 * RATIO(fo, fo + fa)), 2) + "|";
    } else {
      const MINAL_T& m = ph.minals(1);
      part += FMT_A(m.name, 2) + FMT_I(NEAREST(100.0 * m.x), 2) + "|";
    }
  }
  return part;
}

void WRITE_SUMMARY(const std::string& line) {
  const std::string trimmed(TEXT_TRIM(line));
  CONSOLE_LINE(trimmed);
  DATA_APPENDLINE(kFileSummary, trimmed);
}

void WRITE_CRYST_SUMMARY(double frac) {
  const SYSTEM_T& s = CHEM.system;
  const PHASE_T& sf = CHEM.phases(CHEM.ix.Sf);
  std::string line = FMT_F(100.0 * frac, 5, 2) + "% " + FMT_I(TRUNCATED(s.t - kZeroCelsius_K), 4) + " " +
                     FMT_F(LOGFO2_OR_ZERO(s), 6, 2) + " " + FMT_F(sf.scss, 6, 4) + " " +
                     std::string(TEXT_TRIM(SUMMARY_PHASES())) + " " + NAME_SAFE(NAME(s.name));
  WRITE_SUMMARY(line);
}

}  // namespace

double OUTPUT_TRACE_D(int i, int k) {
  RTable& d = CHEM.phases(i).trace_d;
  const double kind = d(k, kTraceCols);
  if (kind == 2.0) d(k, 1) = CALC_MODELTK(i, k);
  if (kind == 3.0) d(k, 1) = CALC_MODELCOMPLEX(i, k);
  return d(k, 1);
}

void TORVELIX_OUTPUT(double last_row_frac) {
  SYSTEM_T& s = CHEM.system;
  const PHASE_T& sf = CHEM.phases(CHEM.ix.Sf);
  // The first row with a sulfide shows the sulfide alone.
  const bool first_sulfide_row = last_row_frac == 0.0 && sf.amount > 0.0;
  PREPARE_PHASES(first_sulfide_row);
  PREPARE_TRACES(first_sulfide_row);
  PREPARE_SULFIDE();
  const double frac = CRYSTALLIZED_FRACTION();
  DATA_OUTPUTINIT();

  CELLS_CONDITIONS(frac);
  if (CRYST_ROUTE()) {
    CELLS_CRYST_AMOUNTS();
  } else {
    CELLS_TEMPERATURES();
  }
  CELL_F("(F9.4)", 9, "SCSS(wt%)", sf.scss);
  CELL_F("(F8.4)", 8, "S6-/SCSS", RATIO(sf.scss - sf.scss_s2, sf.scss));
  for (int i = 1; i <= CHEM.nphases(); ++i) CELLS_PHASE_BLOCK(i, first_sulfide_row);
  if (CRYST_ROUTE()) {
    CELLS_CRYST_SUMMARY();
  } else {
    CELLS_GIVEN();
  }

  DATA_OUTPUTFILE(kFileAllRows);
  if (CRYST_ROUTE()) {
    DATA_OUTPUTFILE(DATA_CURRENT_SAMPLEFILE());
    WRITE_CRYST_SUMMARY(frac);
  } else {
    WRITE_SUMMARY("[" + NAME_SAFE(NAME(s.name)) + "] T = " + FMT_F(s.t - kZeroCelsius_K, 8, 1));
  }
  // A front-end that has seen the row may ask for the next sample or a stop:
  // the next check acts on it.
  UTIL_CHECK_MARKERS_NOW();
}
