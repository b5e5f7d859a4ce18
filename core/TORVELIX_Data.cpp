// Run configuration and sample set-up: the key/value configuration of the run,
// and the turning of one row of the composition table into a melt with its
// pressure, oxygen fugacity, iron split and starting temperature.
#include "core/TORVELIX_Data.h"

#include <algorithm>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/TORVELIX_CalibrationRange.h"
#include "core/TORVELIX_ConfigKeys.h"
#include "core/TORVELIX_Constants.h"
#include "core/TORVELIX_Fluid.h"
#include "core/TORVELIX_Residua.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_names.h"
#include "modules/_lib_text.h"
#include "modules/_lib_thermometry.h"

CONFIG_T CONFIG;

namespace {


/// Fixed widths of settings: the table's file name (a longer one is cut, with a
/// warning), the buffer title of the system record, a per-phase switch.
constexpr std::size_t kFileNameLen = 16;
constexpr std::size_t kBufferTitleLen = 8;  // buffer title of the system record
constexpr std::size_t kLogicalFieldLen = 2;  // per-phase switches: "T", ".T", "F", ".F"

/// Sum of oxide wt% above which a mineral composition counts as given.
constexpr double kGivenMineralMinWt = 0.5;
/// Passes of the liquidus search that couples temperature and iron redox.
constexpr int kLiquidusPasses = 10;


/// Where the configuration lines come from, for messages.
struct CONFIG_SOURCE {
  const char* name;
  int line_no = 0;
};


[[noreturn]] void CONFIG_READ_ERROR(const CONFIG_SOURCE& src, std::string_view key, std::string_view value,
                                    const char* what) {
  const bool comma = value.find(',') != std::string_view::npos;
  PROGRAM_FAIL("[ERROR] " + std::string(src.name) + ", line " + std::to_string(src.line_no) + ", key \"" +
               std::string(key) + "\": cannot read \"" + std::string(value) + "\" as " + what +
               (comma ? " (decimal comma?)" : ""));
}

/// A value is one number and nothing else: "0,01" or "5 0" are not read as 0
/// or 5. An empty value reads as zero, as an empty numeric field does.
bool READ_CONFIG_INT(std::string_view value, int& v) {
  long long n = 0;
  if (!TEXT_TRIM(value).empty() && !READ_WHOLE_INT(value, n)) return false;
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return false;
  v = static_cast<int>(n);
  return true;
}

bool READ_CONFIG_REAL(std::string_view value, double& v) {
  double r = 0.0;
  if (!TEXT_TRIM(value).empty() && !READ_WHOLE_REAL(value, r)) return false;
  if (!std::isfinite(r)) return false;
  v = r;
  return true;
}

/// A number of a key whose unreadable value ends the program.
int CONFIG_INT_OR_FAIL(const CONFIG_SOURCE& src, std::string_view key, std::string_view value) {
  int v = 0;
  if (!READ_CONFIG_INT(value, v)) CONFIG_READ_ERROR(src, key, value, "an integer");
  return v;
}

double CONFIG_REAL_OR_FAIL(const CONFIG_SOURCE& src, std::string_view key, std::string_view value) {
  double v = 0.0;
  if (!READ_CONFIG_REAL(value, v)) CONFIG_READ_ERROR(src, key, value, "a number");
  return v;
}

/// Allowed settings: the iron models, and the largest shift of a mineral's
/// saturation temperature, K.
constexpr int kFeModelMin = 0;
constexpr int kFeModelMax = 3;
constexpr double kShiftLimitK = 500.0;
/// Conditions a sample can have: a temperature above absolute zero and up to
/// 2500 degC, a pressure from 0 to 100 kbar. Pressures above 10 kbar lie
/// beyond the experiments the thermometers were calibrated on.
constexpr double kSamplePMax_kbar = 100.0;
constexpr double kCalibratedPMax_kbar = 10.0;
/// The sum of a melt analysis's oxides other than H2O, wt%, that a whole
/// analysis gives; outside it the row is noted (a missing oxide, ppm, a total
/// column read as an oxide), and computed as normalised.
constexpr double kAnalysisSumMin_wt = 90.0;
constexpr double kAnalysisSumMax_wt = 105.0;
/// The sum in that note is rounded to this many parts of one wt%.
constexpr double kAnalysisSumRounding = 100.0;

[[noreturn]] void CONFIG_FAIL(const CONFIG_SOURCE& src, std::string_view key, const std::string& what) {
  PROGRAM_FAIL("[ERROR] " + std::string(src.name) + ", line " + std::to_string(src.line_no) + ", key \"" +
               std::string(key) + "\": " + what);
}

/// A setting outside what can be meant ends the program, naming the key and the range.
template <typename T>
void IN_RANGE_OR_FAIL(const CONFIG_SOURCE& src, std::string_view key, T v, T lo, T hi, const char* unit) {
  if (v >= lo && v <= hi) return;
  CONFIG_FAIL(src, key, FMT_FREE(static_cast<double>(v)) + " is outside " + FMT_FREE(static_cast<double>(lo)) +
                            " to " + FMT_FREE(static_cast<double>(hi)) + " " + unit);
}

/// The route's code from its name in any letter case; 0 for none.
int ROUTE_CODE(std::string_view text) {
  if (TEXT_EQ(text, "THERM")) return CONFIG.route_therm;
  if (TEXT_EQ(text, "CRYST")) return CONFIG.route_cryst;
  if (TEXT_EQ(text, "PEC")) return CONFIG.route_pec;
  if (TEXT_EQ(text, "PRIMARY")) return CONFIG.route_primary;
  return 0;
}

/// The fixed keys of the run settings, in the order they are compared; false
/// when `key` is none of them. A value that cannot be read ends the program.
bool APPLY_FIXED_KEY(const CONFIG_SOURCE& src, std::string_view key, std::string_view value) {
  if (key == "ROUTE") {
    CONFIG.route_text = UPCASE(TEXT_TRIM(value));  // in any letter case, whole
    CONFIG.route = ROUTE_CODE(CONFIG.route_text);
    if (CONFIG.route == 0)
      CONFIG_FAIL(src, key, "no route is called \"" + std::string(TEXT_TRIM(value)) +
                                "\"; the routes are CRYST (crystallization), THERM (saturation temperatures only), "
                                "PEC (melt inclusions corrected to their host olivine) and PRIMARY (primary melts)");
  } else if (key == "NCOMPOS") {
    CONFIG.ncompos = CONFIG_INT_OR_FAIL(src, key, value);
    CONFIG.ncompos_given = true;
  } else if (key == "FCOMPOS") {
    CONFIG.fcompos = TEXT_FIXED(value, kFileNameLen);
    if (TEXT_TRIM(value).size() > kFileNameLen)
      CONSOLE_LINE("[WARNING] " + std::string(src.name) + ", line " + std::to_string(src.line_no) +
                   ", key \"FCOMPOS\": only the first " + std::to_string(kFileNameLen) + " characters of \"" +
                   std::string(TEXT_TRIM(value)) + "\" name the table: \"" + CONFIG.fcompos + "\"");
  } else if (key == "NPHASE") {
    // Read for the fault it may hold; the program has no use for the number.
    static_cast<void>(CONFIG_INT_OR_FAIL(src, key, value));
  } else if (key == "BUF_TITLE") {
    const int index = CHEM_BUFFERINDEX_ANYCASE(TEXT_TRIM(value));
    if (index == -1)
      PROGRAM_FAIL("[ERROR] " + std::string(src.name) + ", line " + std::to_string(src.line_no) +
                   ", key \"BUF_TITLE\": no oxygen buffer is called \"" + std::string(TEXT_TRIM(value)) +
                   "\"; the buffers are " + CHEM_BUFFERTITLES());
    CONFIG.buf_title = std::string(TEXT_TRIM(CHEM.buffers(index).title));
    CONFIG.buf_index = index;
  } else if (key == "BUF_SHIFT") {
    CONFIG.buf_shift = CONFIG_REAL_OR_FAIL(src, key, value);
  } else if (key == "Fi_STEP") {
    CONFIG.fi_step = std::clamp(CONFIG_REAL_OR_FAIL(src, key, value), kFiStepMin, kFiStepMax);
  } else if (key == "Fi_MAX") {
    CONFIG.fi_max = std::max(CONFIG_REAL_OR_FAIL(src, key, value), CONFIG.fi_step);
  } else if (key == "Fe_MODEL") {
    FERAT.FE_MODEL = CONFIG_INT_OR_FAIL(src, key, value);
    IN_RANGE_OR_FAIL(src, key, FERAT.FE_MODEL, kFeModelMin, kFeModelMax, "(the iron models 0 to 3)");
  } else if (key == "Fe_RATIO") {
    FERAT.FE_RATIO_FIXED = CONFIG_REAL_OR_FAIL(src, key, value);
    IN_RANGE_OR_FAIL(src, key, FERAT.FE_RATIO_FIXED, 0.0, 1.0, "(Fe2+ / total Fe)");
  } else if (key == "T,C") {
    const double t_c = CONFIG_REAL_OR_FAIL(src, key, value);
    IN_RANGE_OR_FAIL(src, key, t_c, -kZeroCelsius_K, kSampleTMax_C, "degC");
    // -273.15 degC (0 K) asks for the liquidus, as no T,C does.
    CONFIG.t_default = t_c > -kZeroCelsius_K ? std::optional<double>(t_c + kZeroCelsius_K) : std::nullopt;
  } else if (key == "P,kbar") {
    CONFIG.p_default = CONFIG_REAL_OR_FAIL(src, key, value);
    IN_RANGE_OR_FAIL(src, key, CONFIG.p_default, 0.0, kSamplePMax_kbar, "kbar");
  } else if (key == "SF_SATURATED") {
    CONFIG.sf_saturated = true;
  } else if (key == "H2O_SATURATED") {
    CONFIG.h2o_saturated = true;
  } else if (key == "PEC_FEOT") {
    CONFIG.pec_feot = CONFIG_REAL_OR_FAIL(src, key, value);
    IN_RANGE_OR_FAIL(src, key, *CONFIG.pec_feot, kFeotInitialMin_wt, kFeotInitialMax_wt, "wt%");
  } else if (key == "PEC_FEOT_A") {
    CONFIG.pec_feot_a = CONFIG_REAL_OR_FAIL(src, key, value);
  } else if (key == "PEC_FEOT_B") {
    CONFIG.pec_feot_b = CONFIG_REAL_OR_FAIL(src, key, value);
  } else if (key == "FO_TARGET") {
    CONFIG.fo_target = CONFIG_REAL_OR_FAIL(src, key, value);
    IN_RANGE_OR_FAIL(src, key, CONFIG.fo_target, kHostFoMin_mol, kHostFoMax_mol, "mol% Fo");
  } else if (key == "FL_FRACT") {
    CONFIG.fl_fract = CONFIG_REAL_OR_FAIL(src, key, value);
    IN_RANGE_OR_FAIL(src, key, *CONFIG.fl_fract, 0.0, 1.0, "(the share of the exsolved fluid that leaves)");
  } else {
    return false;
  }
  return true;
}

/// Per-phase keys: CODE (switch), CODE_FRACT, CODE_STOP, CODE_SHIFT and
/// CODE_OXIDE_SHIFT, with the phase code and the oxide name in capitals; false
/// when `key` is none of them.
bool APPLY_PHASE_KEYS(const CONFIG_SOURCE& src, std::string_view key, std::string_view value) {
  bool matched = false;
  for (PHASE_T& phase : CHEM.phases) {
    const std::string code = UPCASE(TEXT_TRIM(phase.code));
    if (key == code) {
      matched = true;
      bool on = false;
      if (!READ_FIELD_LOGICAL(value.substr(0, kLogicalFieldLen), on)) CONFIG_READ_ERROR(src, key, value, "a logical");
      phase.enabled = on;
    }
    if (key == code + "_FRACT") {
      matched = true;
      phase.fract = CONFIG_REAL_OR_FAIL(src, key, value);
      IN_RANGE_OR_FAIL(src, key, phase.fract, 0.0, 1.0, "(the share of the step's crystals removed)");
    }
    if (key == code + "_STOP") {
      matched = true;
      phase.stop = CONFIG_REAL_OR_FAIL(src, key, value);
    }
    if (key == code + "_SHIFT") {
      matched = true;
      phase.shift = CONFIG_REAL_OR_FAIL(src, key, value);
      IN_RANGE_OR_FAIL(src, key, phase.shift, -kShiftLimitK, kShiftLimitK, "K");
    }
    for (int i = 1; i <= CHEM.noxides(); ++i) {
      if (key != code + "_" + UPCASE(TEXT_TRIM(CHEM.oxides(i).name)) + "_SHIFT") continue;
      matched = true;
      if (phase.oxide_shift.empty()) ARR_ALLOCATE_F_1(phase.oxide_shift, CHEM.noxides());
      phase.oxide_shift(i) = CONFIG_REAL_OR_FAIL(src, key, value);
    }
  }
  return matched;
}

/// Reads the key/value lines of `f` to its end. A line the program cannot use
/// (a key it does not know, key and value not separated by a TAB) is said once
/// on the console and the reading goes on.
void READ_CONFIG_LINES(std::FILE* f, CONFIG_SOURCE& src) {
  std::string line;
  CONFIG_KEY_WARNINGS warnings;
  while (READ_LINE(f, line)) {
    ++src.line_no;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) {  // no key
      warnings.LINE_WITHOUT_KEY(src.name, src.line_no, line);
      continue;
    }
    const std::string_view key = TEXT_TRIM(std::string_view(line).substr(0, tab));
    const std::string_view value = TEXT_TRIM(std::string_view(line).substr(tab + 1));
    if (APPLY_FIXED_KEY(src, key, value)) continue;
    if (!APPLY_PHASE_KEYS(src, key, value)) warnings.UNKNOWN_KEY(src.name, src.line_no, key);
  }
}

/// Creates `path` as an empty file, replacing any earlier content; "[ERROR]"
/// and the end of the program when that is impossible.
void MAKE_EMPTY_FILE(const std::string& path) {
  DATA_WRITECLOSE(DATA_OPENRESULT(path, RESULT_OPEN::kTruncate, "[ERROR]"), path, "", "[ERROR]");
}

/// The Fe3+/Fe2+ split of the melt's `x` and `ml` with one ratio at the
/// current conditions; returns the ratio.
double SPLIT_MELT_IRON_ONCE(RVec& composition) {
  SYSTEM_T& s = CHEM.system;
  const double r = FERAT_GETRATIO(FERAT.FE_MODEL, CHEM.melt().x, s.t, LOGFO2_OR_ZERO(s), s.p);
  FERAT_CALC(composition, r);
  return r;
}

void BUFFER_LOGFO2() {
  SYSTEM_T& s = CHEM.system;
  s.log_fo2 = CHEM_LOGFO2(s.t, s.p, s.buffer_index) + s.buffer_shift;
}

/// The liquidus: ten passes over every phase's saturation temperature, each
/// with the buffer and the iron split of the temperature found by the pass.
void SEARCH_LIQUIDUS(int& status, std::string& failed) {
  SYSTEM_T& s = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  CHEM_PHASEFROMWT(melt);
  for (int pass = 1; pass <= kLiquidusPasses; ++pass) {
    double t_max = std::numeric_limits<double>::lowest();
    for (PHASE_T& phase : CHEM.phases) {
      int phase_status = 0;
      THERMO_PHASEGET(phase, phase.t, phase_status);
      if (phase_status == -1) {
        status = -1;
        const std::string name(TEXT_TRIM(phase.name));
        if (failed.find(name) == std::string::npos) failed += (failed.empty() ? "" : ", ") + name;
      }
      t_max = std::max(t_max, phase.t);
    }
    s.t = t_max;
    if (s.buffer_index != 0) BUFFER_LOGFO2();
    s.fe_ratio = FERAT_GETRATIO(FERAT.FE_MODEL, melt.x, s.t, LOGFO2_OR_ZERO(s), s.p);
    FERAT_CALC(melt.x, s.fe_ratio);
    FERAT_CALC(melt.ml, s.fe_ratio);
  }
}

/// The melt oxides of the row below zero, as "MgO -5 wt%" (empty when none).
std::string NEGATIVE_OXIDES() {
  std::string out;
  const PHASE_T& melt = CHEM.melt();
  for (int i = 1; i <= CHEM.noxides(); ++i)
    if (melt.wt(i) < 0.0)
      out += (out.empty() ? "" : ", ") + std::string(TEXT_TRIM(CHEM.oxides(i).name)) + " " + FMT_FREE(melt.wt(i)) +
             " wt%";
  return out;
}

/// The current sample as the console names it: sample "A" (line 3 of __COMPOS);
/// its name as the tables write it, or, for the line that names a sample once,
/// as read with its control characters written as \xNN (`as_read`).
std::string SAMPLE_AND_ROW(bool as_read = false) {
  const std::string_view name = TEXT_TRIM(CHEM.system.name);
  return "sample \"" + (as_read ? NAME_SHOWN(name) : NAME_SAFE(name)) + "\" (line " + std::to_string(DATA_TABLE.line_no) +
         " of " + DATA_TABLE.file_name + ")";
}

/// Reports a sample that cannot be computed by its row, name and reason.
void SKIP_SAMPLE(RUN_RECORD_T& run, const std::string& reason) {
  run.incomplete = true;
  CONSOLE_LINE("[error] " + SAMPLE_AND_ROW(true) + ": " + reason +  // a skipped sample's one line
               "; the sample is skipped, the run goes on and ends with status 1");
}

/// The Fo (mol%) a row of the olivine routes is corrected to: its host's on
/// the PEC route, its own target or the run's on the PRIMARY route.
std::string FO_FAULT(const std::optional<double>& fo, const char* column) {
  if (!fo) return std::string("no ") + column + " (the column is missing or its cell is empty)";
  if (!(*fo >= kHostFoMin_mol && *fo <= kHostFoMax_mol))
    return std::string(column) + " " + FMT_FREE(*fo) + " is outside " + FMT_FREE(kHostFoMin_mol) + " to " +
           FMT_FREE(kHostFoMax_mol) + " mol% Fo";
  return {};
}

/// Why a row of the olivine routes cannot be corrected (empty when it can): a
/// missing or impossible host Fo, target Fo or initial FeOt.
std::string OLIVINE_ROUTE_FAULT() {
  const SYSTEM_T& s = CHEM.system;
  if (CONFIG.route == CONFIG.route_primary) return FO_FAULT(s.fo_target ? s.fo_target : CONFIG.fo_target, "Fo(target)");
  if (std::string f = FO_FAULT(s.fo_host, "Fo(host)"); !f.empty()) return f;
  if (s.feot_initial && !(*s.feot_initial > kFeotInitialMin_wt && *s.feot_initial <= kFeotInitialMax_wt))
    return "FeOt(initial) " + FMT_FREE(*s.feot_initial) + " is outside " + FMT_FREE(kFeotInitialMin_wt) + " to " +
           FMT_FREE(kFeotInitialMax_wt) + " wt%";
  return {};
}

/// Once per run: the olivine routes find each sample's temperature
/// themselves, so a given one is not used.
void NOTE_GIVEN_T_UNUSED(RUN_RECORD_T& run) {
  SYSTEM_T& s = CHEM.system;
  if (!s.t_given) return;
  s.t_given.reset();
  if (run.given_t_noted) return;
  run.given_t_noted = true;
  CONSOLE_LINE("[note] " + SAMPLE_AND_ROW() + ": ROUTE " + CONFIG.route_text +
               " finds each sample's temperature (olivine saturation); the T(C) of the table and the key T,C are "
               "not used (said once for the run)");
}

/// Why the sample's temperature or pressure cannot be meant (empty when they can).
std::string IMPOSSIBLE_CONDITIONS() {
  const SYSTEM_T& s = CHEM.system;
  if (DATA_TABLE.row_has_t && !(DATA_TABLE.row_t_c > -kZeroCelsius_K && DATA_TABLE.row_t_c <= kSampleTMax_C))
    return "T(C) " + FMT_FREE(DATA_TABLE.row_t_c) + " is outside " + FMT_FREE(-kZeroCelsius_K) + " (absolute zero) to " +
           FMT_FREE(kSampleTMax_C) + " degC";
  if (!(s.p >= 0.0 && s.p <= kSamplePMax_kbar))
    return "P " + FMT_FREE(s.p) + " kbar is outside 0 to " + FMT_FREE(kSamplePMax_kbar) + " kbar";
  return {};
}

/// A sample whose log fO2 would be exactly 0 (the buffer CONST without a
/// shift, given or from the run's settings): the iron models cannot use it.
bool ZERO_LOGFO2() {
  const SYSTEM_T& s = CHEM.system;
  return LOGFO2_OR_ZERO(s) == 0.0 && s.buffer_index != 0 && s.buffer_index == CHEM_BUFFERINDEX("CONST") &&
         s.buffer_shift == 0.0;
}

/// Once per run: the first sample above the thermometers' calibration.
void NOTE_HIGH_PRESSURE(RUN_RECORD_T& run) {
  const SYSTEM_T& s = CHEM.system;
  if (run.high_pressure_noted || !(s.p > kCalibratedPMax_kbar)) return;
  run.high_pressure_noted = true;
  CONSOLE_LINE("[WARNING] " + SAMPLE_AND_ROW() + ": P " + FMT_FREE(s.p) + " kbar is above " +
               FMT_FREE(kCalibratedPMax_kbar) +
               " kbar, the highest pressure of the experiments behind the thermometers; it is computed, and so "
               "are later samples above it without this line");
}

/// The starting melt (H2O as given, `h2o_given_wt`) against what the
/// thermometers were fitted on: one line naming every quantity outside it.
void NOTE_OUTSIDE_CALIBRATION(double h2o_given_wt) {
  const SYSTEM_T& s = CHEM.system;
  const RVec wt = CHEM_ML1_TO_WT(CHEM.melt().ml);
  const CHEM_INDEX_T& ix = CHEM.ix;
  const double anhydrous = 100.0 - wt(ix.H2O);
  START_MELT_T m;
  m.h2o_wt = h2o_given_wt;
  m.sio2_wt = MELT_SIO2_WT();
  m.alkali_wt = anhydrous > 0.0 ? 100.0 * (wt(ix.Na2O) + wt(ix.K2O)) / anhydrous : 0.0;
  m.d_qfm = LOGFO2_OR_ZERO(s) - CHEM_LOGFO2(s.t, s.p, ix.QFM);
  m.p_kbar = s.p;
  m.hydrous = h2o_given_wt > 0.0 || wt(ix.H2O) > 0.0;
  const std::string outside = OUTSIDE_CALIBRATION(m);
  if (outside.empty()) return;
  CONSOLE_LINE("[note] " + SAMPLE_AND_ROW() + ": the starting melt lies outside what the thermometers were fitted on: " +
               outside + "; it is computed");
}

/// A melt analysis whose oxides other than H2O do not sum to what a whole
/// analysis gives: one line with the sum; the row is computed.
void NOTE_ANALYSIS_SUM() {
  const PHASE_T& melt = CHEM.melt();
  double sum = 0.0;
  for (int i = 1; i <= CHEM.noxides(); ++i)
    if (i != CHEM.ix.H2O) sum += melt.wt(i);
  if (sum >= kAnalysisSumMin_wt && sum <= kAnalysisSumMax_wt) return;
  CONSOLE_LINE("[WARNING] " + SAMPLE_AND_ROW() + ": its oxides other than H2O sum to " +
               FMT_FREE(std::round(sum * kAnalysisSumRounding) / kAnalysisSumRounding) + " wt%, outside " +
               FMT_FREE(kAnalysisSumMin_wt) + " to " + FMT_FREE(kAnalysisSumMax_wt) +
               " wt%; it is computed as normalised to 100 wt%");
}

/// Temperature known: the melt's iron is split twice, first on `x`, then on
/// `ml` with the ratio of the changed `x`.
void SPLIT_IRON_AT_GIVEN_T() {
  SYSTEM_T& s = CHEM.system;
  PHASE_T& melt = CHEM.melt();
  if (!s.log_fo2 && s.buffer_index != 0) BUFFER_LOGFO2();
  CHEM_PHASEFROMWT(melt);
  SPLIT_MELT_IRON_ONCE(melt.x);
  SPLIT_MELT_IRON_ONCE(melt.ml);
}

/// Conditions the row did not give come from the run settings.
void COMPLETE_CONDITIONS() {
  SYSTEM_T& s = CHEM.system;
  if (CONFIG.t_default && !s.t_given) s.t_given = CONFIG.t_default;
  if (CONFIG.p_default > 0.0 && !s.p_given) s.p = CONFIG.p_default;
  if (!s.log_fo2 && s.buffer_index == 0) {
    s.buffer_title = TEXT_FIXED(CONFIG.buf_title, kBufferTitleLen);
    s.buffer_index = CONFIG.buf_index;
    s.buffer_shift = CONFIG.buf_shift;
  }
}

/// Minerals whose analysis the table gives keep a copy for comparison.
void RECORD_GIVEN_MINERALS() {
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    PHASE_T& phase = CHEM.phases(i);
    if (ARR_SUM(phase.wt) <= kGivenMineralMinWt) continue;
    CHEM_PHASEFROMWT(phase);
    phase.wt_given = phase.wt;
    phase.x_given = phase.x;
    phase.ml_given = phase.ml;
    phase.minals_given = phase.minals;
  }
}

/// The sample's start is the melt as given: what exsolved at the set-up counts.
void STORE_START_TOTALS() {
  SYSTEM_T& s = CHEM.system;
  const RVec& ml = CHEM.melt().ml;
  s.ml_start = ARR_SUM(ml) + FLUID_EXSOLVED_ML();
  s.mass_start = CHEM_ML_MASS(ml) + FLUID_EXSOLVED_MASS();
  s.volume_start = CHEM_ML_VOLUME(ml) + FLUID_EXSOLVED_VOLUME();
}

/// The passes of SET_UP_WATER: saturation or exsolution, then the liquidus
/// again, until it settles.
void SETTLE_WATER(bool saturate, int& status, std::string& failed) {
  // at most this many liquidus searches, until T moves by no more (K)
  constexpr int kWaterPassesMax = 30;
  constexpr double kWaterLiquidusTolK = 0.01;
  SYSTEM_T& s = CHEM.system;
  for (int pass = 1; pass <= kWaterPassesMax; ++pass) {
    const double t_before = s.t;
    if (saturate ? !FLUID_SATURATE_MELT() : FLUID_EQUILIBRATE(DATA_FLUID_FRACT()) == 0.0) return;
    if (s.t_given) {
      SPLIT_IRON_AT_GIVEN_T();
      return;
    }
    // The search takes the melt afresh from its wt%, to one single-cation mole:
    // the fluid keeps its share of the sample.
    const double melt_before = ARR_SUM(CHEM.melt().ml);
    SEARCH_LIQUIDUS(status, failed);
    const double scale = ARR_SUM(CHEM.melt().ml) / melt_before;
    s.fluid.ml *= scale;
    s.fluid.ml_removed *= scale;
    if (status == -1 || std::fabs(s.t - t_before) <= kWaterLiquidusTolK) return;
  }
}

/// Water at the sample's start. A melt set at water saturation takes its H2O
/// solubility at its P and its (hydrous) liquidus; on the crystallization
/// route a melt holding more than its solubility exsolves the excess. Either
/// changes the liquidus, so the search is repeated until the temperature
/// settles (a given temperature needs one pass).
void SET_UP_WATER(int& status, std::string& failed) {
  SYSTEM_T& s = CHEM.system;
  const bool saturate = s.h2o_saturated.value_or(CONFIG.h2o_saturated);
  if (!saturate && CONFIG.route != CONFIG.route_cryst) return;
  SETTLE_WATER(saturate, status, failed);
  // melt and fluid together are the sample's one single-cation mole
  if (!(s.fluid.ml + s.fluid.ml_removed > 0.0)) return;
  const double total = ARR_SUM(CHEM.melt().ml) + s.fluid.ml + s.fluid.ml_removed;
  for (double& m : CHEM.melt().ml) m /= total;
  s.fluid.ml /= total;
  s.fluid.ml_removed /= total;
}

}  // namespace

void CONFIG_RESET() {
  CONFIG = CONFIG_T{};
  CONFIG.buf_index = CHEM_BUFFERINDEX(CONFIG.buf_title);
}

void DATA_READCONFIG() {
  CONFIG.buf_index = CHEM_BUFFERINDEX(CONFIG.buf_title);
  std::FILE* f = OPEN_INPUT_FILE(kFileConfig);
  CONFIG_SOURCE src{f != nullptr ? kFileConfig : "standard input"};
  if (f == nullptr && ::isatty(STDIN_FILENO))
    std::fprintf(stderr, "torvelix: no %s here: waiting for the configuration on standard input (KEY<TAB>value "
                         "lines, end with Ctrl-D; torvelix --help says more)\n", kFileConfig);
  try {
    READ_CONFIG_LINES(f != nullptr ? f : stdin, src);
  } catch (...) {
    if (f != nullptr) std::fclose(f);
    throw;
  }
  if (f != nullptr) std::fclose(f);

  DATA_LOCKOUTPUT();  // makes OUTPUT/ when it is missing
  DATA_SAMPLEFILES_BEGIN();
  MAKE_EMPTY_FILE(kFileAllRows);
  MAKE_EMPTY_FILE(kFileSummary);
  DATA_RUNSTATE_BEGIN();
  CHEM.system.sample_no = 0;
}

void DATA_CHECKTHERMOMETERS() {
  std::string faults, keys;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& phase = CHEM.phases(i);
    if (i == CHEM.ix.Sf || !phase.enabled) continue;
    const std::string fault = CHEM_THERMOFILES_FAULT(phase);
    if (fault.empty()) continue;
    faults += (faults.empty() ? "" : "; ") + std::string(TEXT_TRIM(phase.name)) + " (" + fault + ")";
    keys += (keys.empty() ? "" : ", ") + UPCASE(TEXT_TRIM(phase.code));
  }
  if (faults.empty()) return;
  CONSOLE_LINE("[WARNING] no thermometer for " + faults + ": these minerals cannot crystallize in this run; " + keys +
               " with the value F in " + kFileConfig + " leaves them out without this warning");
}

void DATA_DATACLEAR() { CHEM_PHASESZERO(); }

void DATA_DATAREAD(RUN_RECORD_T& run, int& status) {
  SYSTEM_T& s = CHEM.system;
  status = 0;
  const bool row_ok = MLIB_DATA_READ_FILE(CONFIG.fcompos);
  if (DATA_TABLE.short_lines > 0) run.incomplete = true;  // a line of one character is no row
  CHEM.melt().wt(CHEM.ix.Cr2O3) = 0.0;  // chromium of the melt is not modelled
  if (DATA_TABLE.table_end) {
    status = -1;
    return;
  }
  if (!row_ok) {  // an oxide or stop cell that is not a number: the row alone is not computed
    SKIP_SAMPLE(run, DATA_TABLE.row_fault);
    status = kSampleSkipped;
    return;
  }
  if (const std::string negative = NEGATIVE_OXIDES(); !negative.empty()) {
    SKIP_SAMPLE(run, "negative " + negative);
    status = kSampleSkipped;
    return;
  }
  ERROR_SAMPLE_CONTEXT(" [sample \"" + NAME_SAFE(TEXT_TRIM(s.name)) + "\", line " +
                       std::to_string(DATA_TABLE.line_no) + " of " + DATA_TABLE.file_name + "]");
  COMPLETE_CONDITIONS();
  if (const std::string impossible = IMPOSSIBLE_CONDITIONS(); !impossible.empty()) {
    SKIP_SAMPLE(run, impossible);
    status = kSampleSkipped;
    return;
  }
  if (ZERO_LOGFO2()) {  // the sample alone, not the run: the others may have their own buffers
    CONSOLE_LINE(" [error] Can't use zero logfO2 value. Stop calculation!");
    SKIP_SAMPLE(run, "log fO2 of exactly 0 (the buffer CONST without a shift)");
    status = kSampleSkipped;
    return;
  }
  if (DATA_OLIVINE_ROUTE()) {
    if (const std::string fault = OLIVINE_ROUTE_FAULT(); !fault.empty()) {
      SKIP_SAMPLE(run, fault);
      status = kSampleSkipped;
      return;
    }
    NOTE_GIVEN_T_UNUSED(run);
  }
  NOTE_HIGH_PRESSURE(run);
  NOTE_ANALYSIS_SUM();
  s.t = s.t_given.value_or(0.0);
  std::string failed;
  if (!s.t_given) SEARCH_LIQUIDUS(status, failed);
  if (s.t_given) SPLIT_IRON_AT_GIVEN_T();
  const double h2o_given_wt = MELT_H2O_WT();
  if (status != -1) SET_UP_WATER(status, failed);
  if (status == -1) {
    SKIP_SAMPLE(run, "no liquidus: no saturation temperature for " + failed);
    status = kSampleSkipped;
    return;
  }
  NOTE_OUTSIDE_CALIBRATION(h2o_given_wt);
  RECORD_GIVEN_MINERALS();
  STORE_START_TOTALS();
  ++s.sample_no;
  const bool cryst = CONFIG.route == CONFIG.route_cryst;
  if (cryst) {
    const std::string& part = DATA_NEW_SAMPLEFILE(s.name);
    MAKE_EMPTY_FILE(part);
    DATA_RUNSTATE_CREATES(part);  // listed as it is made: a later run removes it
  }
  DATA_RECORD_SAMPLE(s.sample_no, s.name, cryst);
}

bool DATA_OLIVINE_ROUTE() { return CONFIG.route == CONFIG.route_pec || CONFIG.route == CONFIG.route_primary; }

void DATA_SKIP_SAMPLE(RUN_RECORD_T& run, const std::string& reason) { SKIP_SAMPLE(run, reason); }

double DATA_FLUID_FRACT() {
  if (CONFIG.fl_fract) return *CONFIG.fl_fract;
  double f = 0.0;
  for (int i = 2; i <= CHEM.nphases(); ++i) f = std::max(f, CHEM.phases(i).fract);
  return std::clamp(f, 0.0, 1.0);
}
