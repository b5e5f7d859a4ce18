// Thermometer calibration: records shared by the units of the calibration tool.
//
// The tool fits, per mineral end-member j, the equation the program evaluates,
//   ln(x_j / a_j) = c1 + A/T + B (1000 P - 1)/T + C log fO2 + sum_k c_k p_k(melt),
// on mineral-melt pairs from published experiments, using the program's own
// conversions (wt% -> single-cation fractions, iron model, end-member fractions,
// melt activities, melt parameters) and judges the result with the program's
// own saturation-temperature routine.
#pragma once

#include <array>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modules/_lib_calc.h"

// ---- experiments ------------------------------------------------------------

/// Liquid and mineral oxide columns of the experiment files, in file order.
inline constexpr std::array<const char*, 14> kCsvOxides = {"SiO2", "TiO2", "Al2O3", "Fe2O3", "FeO",   "FeOt", "MnO",
                                                           "MgO",  "CaO",  "Na2O",  "K2O",   "P2O5", "Cr2O3", "NiO"};

/// How the log fO2 of an experiment was obtained.
enum class FO2_SOURCE { given, buffer, qfm_assumed };

/// One experiment of an experiment file: conditions, liquid, mineral (if any).
struct EXPT_T {
  std::string id;
  std::string citation;
  double T_C = 0.0;
  double P_kbar = 0.0;
  double logfo2 = 0.0;  // completed: given, from the buffer, or QFM
  FO2_SOURCE fo2_source = FO2_SOURCE::given;
  bool h2o_known = false;
  double h2o_wt = 0.0;                // liquid H2O, wt%
  // Its water enters the melt: an experiment of the hydrous set, or a
  // reference melt with H2O. The anhydrous experiments are dry, as the dry
  // fit has always taken them.
  bool hydrous = false;
  std::map<std::string, double> liq;  // oxide -> wt% (present columns only)
  std::map<std::string, double> min;  // oxide -> wt% of the mineral
  std::map<std::string, int> flags;   // assemblage flags of the liquids file (-1 not reported)
  std::string kind;                   // spinel kind
  std::string note;                   // free text of the compilation
};

/// Reads an experiment file; `prefix` is the mineral column prefix ("ol_"),
/// empty for the liquids file. fO2 is completed by the program's buffers.
/// `hydrous` marks the experiments of the hydrous set.
std::vector<EXPT_T> CALIB_READ_EXPERIMENTS(const std::string& path, const std::string& prefix, bool hydrous = false);
/// The same file of the anhydrous and of the hydrous set, one list (anhydrous first).
std::vector<EXPT_T> CALIB_READ_BOTH(const std::string& dry_dir, const std::string& wet_dir, const std::string& file,
                                    const std::string& prefix);
/// Experiments the anhydrous targets refer to: anhydrous (H2O unknown or <= 0.5 wt%), P <= 10 kbar.
bool CALIB_IS_ANHYDROUS_LOWP(const EXPT_T& e);
/// Experiments of the fit: the anhydrous ones and the hydrous ones up to 10 kbar.
bool CALIB_IS_CALIBRATION(const EXPT_T& e);
/// Water classes of the report by the liquid's H2O, wt%: < 1.5 (the anhydrous
/// experiments), 1.5-3, 3-5, > 5.
inline constexpr int kWaterClasses = 4;
int CALIB_WATER_CLASS(const EXPT_T& e);
const char* CALIB_WATER_CLASS_NAME(int water_class);
/// The stricter filter of the sensitivity analysis: of those, the experiments
/// whose water is reported (<= 0.5 wt%) or that ran at 1 atm (P <= 0.002 kbar).
bool CALIB_IS_DRY_STRICT(const EXPT_T& e);

// ---- phases -----------------------------------------------------------------

/// One end-member as the thermometer file gives it.
struct MEMBER_DEF {
  std::string name;     // end-member name of the phase table
  std::string formula;  // melt-oxide formula, single-cation oxide units ("MgO*1+SiO2*0.5")
  bool major = true;    // major end-members get the full term search
  // Mg end-member whose equation this Fe end-member's is, plus an Fe-Mg
  // exchange part ln KD = d1 + d2/T + a few melt terms (empty: own equation).
  std::string exchange_of = "";
  // log fO2 coefficient fixed beforehand from the melt's redox (NaN: fitted).
  double logfo2_fixed = std::numeric_limits<double>::quiet_NaN();
};

/// One mineral to calibrate.
struct PHASE_DEF {
  std::string code;         // phase code, "Ol"
  std::string title;        // for reports
  std::string csv;          // experiment file name
  std::string prefix;       // mineral column prefix
  std::string flag;         // assemblage column of the liquids file
  std::vector<MEMBER_DEF> members;
  std::vector<int> activity_models;  // candidate activity models (one per phase)
  std::vector<std::string> kinds;    // accepted spinel kinds (empty: all)
  double t_target_C = 0.0;           // target of the cross-validated RMSE, degC
  // Largest rise of the saturation temperature with pressure, K/kbar, that an
  // equation may imply (Clapeyron slope of crystallization from the melt).
  double max_dTdP_K_per_kbar = 12.0;
  // Melt parameters whose value follows the melt's Fe2+/Fe3+ split and that
  // this phase must not use (keeps the fO2 response its own term's).
  std::vector<std::string> excluded_terms;
  // Whether the equations get a fitted water term (stage 4); without one,
  // water acts through the dilution of the melt activities alone.
  bool water_term = true;
};

/// The seven calibrated minerals, in phase-table order.
std::vector<PHASE_DEF> CALIB_PHASE_DEFS();

// ---- fitted model -------------------------------------------------------------

/// One end-member equation: the terms in file order after the constant and
/// the three fixed terms. `coef_p` multiplies (1000 P - 1)/T (program units).
struct MEMBER_FIT {
  bool has_block = false;
  double c1 = 0.0;
  double inv_t = 0.0;
  double coef_p = 0.0;
  double logfo2 = 0.0;
  bool use_logfo2 = false;
  std::vector<std::string> names;  // composition parameter names
  std::vector<double> coefs;
  double rms = 0.0;                // residual of ln(x/a) on the training rows
  int n = 0;                       // training rows
};

struct PHASE_FIT {
  int activity_model = 0;
  std::vector<MEMBER_FIT> members;  // one per MEMBER_DEF
};

/// One published partition coefficient written as a constant "@" line.
struct TRACE_D {
  std::string element;
  double d = 0.0;
  std::string source;
};

/// Writes "_THERM_<code>.INF" and ".DAT" into `dir`.
void CALIB_WRITE_FILES(const std::string& dir, const PHASE_DEF& def, const PHASE_FIT& fit,
                       const std::vector<TRACE_D>& traces, const std::vector<std::string>& comments);
/// Reads the published constant partition coefficients chosen for `code`.
std::vector<TRACE_D> CALIB_TRACES(const std::string& csv_path, const std::string& code);

// ---- rows of one fit -----------------------------------------------------------

/// Candidate melt parameters (names the program evaluates).
const std::vector<std::string>& CALIB_CANDIDATES();
/// Whether a candidate is the water term: not offered to the dry equations.
bool CALIB_IS_WATER_TERM(const std::string& name);
/// The water term of every end-member equation of its own (index in CALIB_CANDIDATES).
int CALIB_WATER_TERM();
/// Number of activity models evaluated per row (0, 1, 2).
inline constexpr int kActivityModels = 3;

/// One experiment made ready for fitting and evaluation.
struct ROW_T {
  int expt = 0;              // index in the experiment list
  std::string citation;
  bool hydrous = false;      // its experiment's water is in the melt
  std::map<std::string, double> liq_wt;  // the experiment's liquid, wt%
  double T_K = 0.0;
  double P_kbar = 0.0;
  double logfo2 = 0.0;
  double fe_ratio = 0.0;
  RVec melt_x;               // melt single-cation fractions (iron split)
  RVec melt_ml;
  std::vector<double> xm;    // measured end-member fractions
  /// Fractions the equations reproduce under each activity model: the
  /// measured ones, except that a pyroxene under model 1 carries Al as a
  /// partition coefficient outside the saturation sum, so the others are
  /// renormalised without it.
  std::array<std::vector<double>, kActivityModels> xfit;
  double melt_al = 0.0;      // melt fraction of AlO1.5
  std::array<std::vector<double>, kActivityModels> act;  // melt activities per model
  std::vector<double> par;   // candidate parameter values
};

/// Sets the melt of the program's phase table and the system record to the
/// experiment, as the sample set-up does for a row with a known temperature.
void CALIB_SET_MELT(const EXPT_T& e, RVec& x, RVec& ml, double& fe_ratio);
/// True for a pyroxene end-member "Al" under activity model 1 (partition coefficient).
bool CALIB_AL_PARTITION(const PHASE_DEF& def, const std::string& member, int model);
/// Builds the rows of one phase; the chemistry tables must hold the trial files
/// of every activity model in `dirs` (one directory per model).
std::vector<ROW_T> CALIB_BUILD_ROWS(const PHASE_DEF& def, const std::vector<EXPT_T>& ex,
                                    const std::vector<std::string>& model_dirs);

// ---- fitting ----------------------------------------------------------------------

/// A one-sided or two-sided bound on the saturation temperature of a liquid
/// that carries no mineral analysis: a liquid without the phase (it must not
/// be saturated above its temperature), a liquid with it (it must be saturated
/// at least there), or a physics rule on a reference melt.
struct REF_MELT_T;
/// A further saturation temperature of a rule on a change, with its weight:
/// of `row`, or, with `melt`, of that melt as a run sees it (`row` then
/// holds it at one temperature for the derivatives).
struct LIMIT_PART_T {
  double weight = 0.0;
  ROW_T row;
  std::shared_ptr<const REF_MELT_T> melt;
};
struct LIMIT_T {
  ROW_T row;
  // A rule on a reference melt is judged as a run sees it: the saturation
  // temperature with the iron split and the buffer followed to it (`row`
  // holds the melt at one temperature for the derivatives). Null otherwise.
  const REF_MELT_T* melt = nullptr;
  std::shared_ptr<const REF_MELT_T> own_melt;  // a melt made for the rule (`melt` points to it)
  double dqfm = 0.0;
  double lo_K = -std::numeric_limits<double>::infinity();
  double hi_K = std::numeric_limits<double>::infinity();
  double sigma_K = 20.0;       // scale of a violation in the objective
  bool no_root_violates = false;  // no saturation temperature breaks the bound
  // A rule on how a saturation temperature changes (cotectic, water) bounds
  // T(row) + sum w T(part) instead of T(row); the parts of a water rule are
  // judged at the melts' own temperatures, as a run sees them, at QFM + dqfm.
  std::vector<LIMIT_PART_T> more;
  bool differential() const { return !more.empty(); }
  bool water_rule = false;  // a rule on how water moves the saturation temperature
  /// Whether the limit holds water: it bounds the water coefficients only (stage 4).
  bool wet() const { return water_rule || row.hydrous; }
};

/// The physics rules on natural melts, as the fit bounds and the report checks them.
namespace rule {
inline constexpr double kRangeLowC = 600.0;          // every saturation temperature above, degC
inline constexpr double kRangeHighC = 1700.0;        // and below, degC
inline constexpr double kOxideBelowLiquidusC = 50.0; // Fe-Ti oxides below the liquidus by at least, degC
inline constexpr double kPrimitiveMgO = 8.0;         // of melts with at least this MgO, wt%
inline constexpr double kMaxSlopeCPerKbar = 12.0;    // saturation rises with pressure by at most, degC/kbar
inline constexpr double kMaxFo2SlopeCPerLog = 10.0;  // a silicate's saturation moves with fO2 by at most, degC per log unit
inline constexpr double kFo2RuleSpanLog = 2.0;       // ... between QFM - span and QFM + span, log units
// ... except olivine in melts of at least this SiO2 (wt%): a fayalitic
// olivine's stability is itself a redox equilibrium (fayalite + O2 = magnetite
// + quartz), and its saturation falls faster with fO2 above QFM.
inline constexpr double kFo2RuleOlivineMaxSiO2 = 65.0;
/// Olivine liquidus of Kilauea picrites at 1 bar: the glass MgO thermometer of
/// Helz & Thornber (1987), Bull. Volcanol. 49, 651-668: T = 20.1 MgO + 1014 degC
/// (MgO in wt%), within this tolerance for melts of 12-20 wt% MgO.
inline constexpr double kHelzThornberSlopeCPerWt = 20.1;
inline constexpr double kHelzThornberInterceptC = 1014.0;
inline constexpr double kPicriteToleranceC = 30.0;
inline constexpr double kPicriteMgOLow = 12.0;   // wt%
inline constexpr double kPicriteMgOHigh = 20.0;  // wt%
/// Olivine liquidus of a Kilauea-type picrite by Helz & Thornber, degC.
inline double HELZ_THORNBER_C(double mgo_wt) { return kHelzThornberSlopeCPerWt * mgo_wt + kHelzThornberInterceptC; }
inline bool IS_KILAUEA_PICRITE(const std::string& cls, double mgo_wt) {
  return cls == "picrite" && mgo_wt >= kPicriteMgOLow && mgo_wt <= kPicriteMgOHigh;
}
/// Water lowers every saturation temperature, ever less steeply: checked from
/// a dry melt to this H2O in steps of the next, wt%, at this pressure (kbar) and QFM.
inline constexpr double kWaterGridTopWt = 10.0;
inline constexpr double kWaterGridStepWt = 1.0;
inline constexpr double kWaterRulePKbar = 2.0;
/// A MORB with this much H2O (wt%) at the water rules' pressure: its liquidus
/// lies so far below the dry one (degC), olivine is its liquidus mineral, and
/// its plagioclase is depressed more than its olivine (Sisson & Grove 1993,
/// Contrib. Mineral. Petrol. 113, 143-166). Medard & Grove (2008, Contrib. Mineral. Petrol. 155, 417-432)
/// find about 95 degC for the liquidus at 3 wt%, Almeev et al. (2007, Am.
/// Mineral. 92, 670-674) 39.69 w^0.73 = 89 degC for olivine.
inline constexpr double kMorbWaterWt = 3.0;
inline constexpr double kMorbLiquidusDropLowC = 60.0;
inline constexpr double kMorbLiquidusDropHighC = 130.0;
/// Number of water steps of the grid, 0 .. kWaterGridTopWt.
inline int WATER_STEPS() { return static_cast<int>(kWaterGridTopWt / kWaterGridStepWt + 0.5); }
}  // namespace rule
/// Passes and tolerance (K) of a saturation temperature followed through the
/// iron split and the buffer.
inline constexpr int kSelfConsistentPasses = 60;
inline constexpr double kSelfConsistentTolK = 0.01;
inline constexpr double kSelfConsistentStartK = kDefaultBufferT_K;  // first guess, 1200 degC

/// A natural melt of data/reference_melts.csv (wt%, anhydrous, total iron as FeOt).
struct REF_MELT_T {
  std::string name, cls, series;
  bool morb = false;
  std::map<std::string, double> wt;
  double h2o_wt = 0.0;  // H2O of the melt, wt% of the hydrous melt (the file's are dry)
};
std::vector<REF_MELT_T> CALIB_READ_REFERENCE_MELTS(const std::string& path);
/// The melt with `h2o_wt` wt% H2O added (the anhydrous oxides keep their proportions).
REF_MELT_T CALIB_WITH_WATER(const REF_MELT_T& m, double h2o_wt);
/// An experiment record of a reference melt at one temperature, P and dQFM (no mineral).
EXPT_T CALIB_MELT_AS_EXPERIMENT(const REF_MELT_T& m, double T_K, double P_kbar, double dqfm);
/// Keys of the experiments whose spinel is a Fe-Ti oxide (an accepted kind of `mt`).
std::set<std::string> CALIB_FE_TI_SPINELS(const std::vector<EXPT_T>& spinels, const PHASE_DEF& mt);
/// What a liquid of the assemblage file says about the phase: 1 present, 0
/// absent, -1 nothing (no phase list; a spinel that is not a Fe-Ti oxide for
/// magnetite; an unnamed oxide for the Fe-Ti oxides' absence).
int CALIB_ASSEMBLAGE_FLAG(const PHASE_DEF& def, const EXPT_T& e, const std::set<std::string>& fe_ti_spinel);
/// Presence and absence bounds of the phase from the liquids file; each
/// limit's row keeps its citation, so that folds can hold it out.
std::vector<LIMIT_T> CALIB_ASSEMBLAGE_LIMITS(const PHASE_DEF& def, const std::vector<EXPT_T>& liquids,
                                             const std::set<std::string>& fe_ti_spinel,
                                             const std::vector<std::string>& model_dirs);
/// The physics rules on the reference melts as limits of the phase; rules
/// that compare phases take the phases fitted before from `fitted_dir`.
std::vector<LIMIT_T> CALIB_PHYSICS_LIMITS(const PHASE_DEF& def, const std::vector<REF_MELT_T>& melts,
                                          const std::string& fitted_dir, const std::vector<std::string>& model_dirs);

/// Water rules of every phase as limits of its fit, each melt as a run sees it:
/// the saturation temperature of each reference melt falls with its H2O, ever
/// less steeply; in MORB at 3 wt% olivine is depressed by the liquidus drop,
/// the later phases (from the phases fitted before, in `fitted_dir`) lie that
/// far below the dry liquidus, and in basalts plagioclase is depressed more
/// than olivine.
std::vector<LIMIT_T> CALIB_WATER_LIMITS(const PHASE_DEF& def, const std::vector<REF_MELT_T>& melts,
                                        const std::string& fitted_dir, const std::vector<std::string>& model_dirs);

/// What the cotectic rule reads: the liquids of the assemblage file and the
/// olivine, plagioclase and augite experiments (in that order).
struct COTECTIC_DATA_T {
  const std::vector<EXPT_T>* liquids = nullptr;
  std::array<const std::vector<EXPT_T>*, 3> minerals{};
};
/// Cotectic rules of plagioclase and augite (empty for other phases): on the
/// 1-atm olivine + plagioclase + augite cotectic of basalts, each falls as
/// olivine (from the files in `fitted_dir`) falls while the three crystallize
/// in their published proportions.
std::vector<LIMIT_T> CALIB_COTECTIC_LIMITS(const PHASE_DEF& def, const COTECTIC_DATA_T& data,
                                           const std::string& fitted_dir, const std::vector<std::string>& model_dirs);

/// Runs task(k), k = 0 .. n-1, in up to `jobs` forked processes (the program's
/// tables are process state) and returns their results in task order, so the
/// outcome does not depend on the number of processes.
std::vector<std::string> CALIB_PARALLEL(int n, int jobs, const std::function<std::string(int)>& task,
                                        const std::string& work);

/// The whole calibration procedure on the training rows: activity model and
/// term choice by grouped inner cross-validation, least squares per
/// end-member, then the joint refinement on the program's saturation
/// temperature. `work` is a scratch directory for trial files.
PHASE_FIT CALIB_FIT_PHASE(const PHASE_DEF& def, const std::vector<ROW_T>& rows, const std::vector<int>& train,
                          const std::vector<LIMIT_T>& limits, const std::string& work);

// ---- evaluation through the program ------------------------------------------------

struct PRED_T {
  bool ok = false;
  double T_K = 0.0;                // saturation temperature
  std::vector<double> x_sat;       // end-member fractions at T
  std::vector<double> x_texp;      // end-member fractions at the experiment's T
};

/// Loads the files in `dir` into the program (CHEM_RESET, CHEM_INIT there).
void CALIB_LOAD(const std::string& dir);
/// Index of the phase with code `code` in the loaded tables.
int CALIB_PHASE_INDEX(const std::string& code);
/// Saturation temperature and composition by the program for a row.
PRED_T CALIB_PREDICT(int iphase, const ROW_T& row);
/// The same for a liquid given by its melt vectors and conditions.
PRED_T CALIB_PREDICT_MELT(int iphase, const RVec& x, const RVec& ml, double T_K, double P_kbar, double logfo2,
                          double fe_ratio);
/// Copies the fitted coefficients into the loaded phase (same structure as
/// the files last loaded), so that trials need no file round trip.
void CALIB_APPLY(int iphase, const PHASE_FIT& fit);

// ---- reference melts through the program -----------------------------------------

/// The prediction of phase `iphase` of the loaded tables for a melt at T, P and
/// log fO2 = QFM + dqfm, its iron split at that temperature.
PRED_T CALIB_MELT_AT_BUFFER(int iphase, const REF_MELT_T& m, double T_K, double P_kbar, double dqfm);
/// Saturation temperature of phase `iphase` in a melt at P and QFM + dqfm,
/// with the iron split and the buffer followed to that temperature (as a run
/// does), K; NaN when there is none. `root`, when given, takes the place of
/// the routine's temperature (the phase registered by the last prediction).
double CALIB_SAT_AT_BUFFER(int iphase, const REF_MELT_T& m, double P_kbar, double dqfm,
                           const std::function<double(const PRED_T&)>& root = {});
