// MLIB_CHEM: the vocabulary of the system (oxides, trace elements, phases with
// their end-members, oxygen buffers), the phase, end-member and system records,
// composition conversions, melt-mineral material exchange, oxygen buffers,
// thermometer data files and melt composition parameters.
#pragma once

#include <optional>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "modules/_lib_calc.h"

// ---- table rows -------------------------------------------------------------

/// One major-element component. `mass` g/mol, `volume` cm3/mol, per oxide formula.
struct OXIDE_T {
  std::string name;  // 6 characters, "SiO2"
  double mass = 0.0;
  double volume = 0.0;
  double cations = 0.0;
  double oxygens = 0.0;
};

/// One trace element.
struct TRACE_T {
  std::string name;  // 2 characters, "La"
};

/// One oxygen buffer: log10 fO2 = b/T + a + c (P_bar - 1)/T, T in K, P in bar.
struct BUFFER_T {
  std::string title;      // 12 characters, "QFM"
  std::string reference;  // 64 characters
  double a = 0.0;         // constant term
  double b = 0.0;         // coefficient of 1/T
  double c = 0.0;         // coefficient of (P - 1)/T
};

// ---- records ----------------------------------------------------------------

/// One end-member of a mineral with its thermometer equation.
struct MINAL_T {
  int phase = 0;         // index of the owning phase
  std::string name;      // 8 characters, "Fo"
  double stop = 0.0;     // end-member stop limit, percent
  int activity_model = 0;
  double x = 0.0;        // mole fraction of the end-member in the mineral
  double x_prev = 0.0;
  double x_before = 0.0;
  double x_after = 0.0;
  int own_oxide = 0;     // oxide only this end-member of the phase contains, 0 if none
  RVec stoich_norm;      // formula as single-cation mole fractions of the oxides
  double ln_kd = 0.0;    // constant part of ln K
  double melt_activity = 0.0;
  RVec stoich;           // formula in single-cation moles of oxides, as read
  Arr1<std::string> term_name;  // up to 64 characters each
  IVec term_id;          // cached-parameter slot of each term
  RVec term_coef;
  double coef_inv_t = 0.0;   // coefficient of "1/TK"
  double coef_p_t = 0.0;     // coefficient of "P/TK", scaled when read
  double coef_logfo2 = 0.0;  // coefficient of "logfO2"
  IVec term_row;         // melt-parameter row of each term, resolved when the file is read (0: looked up by name)
};

/// One phase: the melt (phase 1) or a mineral. Amounts in single-cation moles.
struct PHASE_T {
  bool enabled = true;
  bool active = true;
  int index = 0;
  std::string name;        // 16 characters
  std::string short_name;  // 4 characters
  std::string code;        // 2 characters
  double t = 0.0;          // equilibrium temperature with the melt, K
  double t_last = 0.0;
  double shift = 0.0;      // temperature shift of the thermometer result, K
  RVec oxide_shift;
  double stop = 0.0;
  double dx = 0.0;
  double amount = 0.0;
  double amount_prev = 0.0;
  double mass = 0.0;
  double mass_prev = 0.0;
  double mass_step = 0.0;
  double volume = 0.0;
  double volume_prev = 0.0;
  double fractionated = 0.0;
  double scss_s2 = 0.0;
  double scss_x = 0.0;
  double scss_ml = 0.0;
  double scss = 0.0;
  double fract = 0.0;
  RVec wt;                 // oxide wt%
  RVec x;                  // single-cation mole fractions
  RVec ml;                 // single-cation moles
  RVec wt_given;
  RVec x_given;
  RVec ml_given;
  RVec trace;
  RTable trace_d;          // trace elements x 16: model parameters (1..8), kind (16)
  Arr1<MINAL_T> minals;
  Arr1<MINAL_T> minals_given;
};

/// Number of cached melt-parameter slots.
inline constexpr int kCacheSlots = 128;
/// Columns of a phase's trace partition table; the last holds the model kind.
inline constexpr int kTraceCols = 16;

/// The H2O fluid (vapour) a hydrous melt exsolves along its path, in
/// single-cation moles of the oxide H2O (HO0.5).
struct FLUID_T {
  double ml = 0.0;          // in the system (an equilibrium path keeps it)
  double ml_removed = 0.0;  // removed from the system (a fractional path)
  /// The melt's H2O solubility with a pure-H2O fluid at the latest T and P
  /// it was computed for, wt% of the hydrous melt; none before that, or
  /// where the solubility model has no answer.
  std::optional<double> h2o_sat_wt;
};

/// The current sample and its conditions.
struct SYSTEM_T {
  std::string header_line;
  std::string line;
  std::string name;          // 64 characters
  int sample_no = 0;
  double t = 0.0;            // system temperature, K
  double t_prev = 0.0;
  /// Temperature given by the table (or the run's T,C), K; none: the
  /// liquidus is searched.
  std::optional<double> t_given;
  double p = 0.0;            // kbar
  bool p_given = false;
  /// log10 fO2 of the melt (bar); none until the table or the run gives one or
  /// the buffer sets it (a table cell of 0 gives none).
  std::optional<double> log_fo2;
  double buffer_shift = 0.0;
  int buffer_index = 0;      // 0 no buffer, -1 unknown title
  std::string buffer_title;  // 8 characters
  double d_qfm = 0.0;
  double d_nno = 0.0;
  double fe_ratio = 0.0;     // Fe2+ / total Fe of the melt
  double ref_no = 0.0;
  double run_no = 0.0;
  double duration = 0.0;
  int use = 0;
  double ml_start = 0.0;
  double mass_start = 0.0;
  double volume_start = 0.0;
  RVec trace_start;
  FLUID_T fluid;
  /// H2O_SATURATED column of the row: the melt is set at water saturation at
  /// its P and hydrous liquidus (1), or not (0); none: the run's setting.
  std::optional<bool> h2o_saturated;
  /// Melt-inclusion and primary-melt rows: the host olivine's Fo (mol%), the
  /// trapped melt's FeOt (wt%, all iron as FeO) and the Fo (mol%) the added
  /// olivine is to reach; none where the row leaves the cell empty.
  std::optional<double> fo_host;
  std::optional<double> feot_initial;
  std::optional<double> fo_target;
  RVec cache;                // kCacheSlots cached melt parameters; 0 = not cached
};

/// Named indices of the table rows the program refers to directly.
struct CHEM_INDEX_T {
  // oxides
  int SiO2 = 0, TiO2 = 0, Al2O3 = 0, Fe2O3 = 0, FeO = 0, MnO = 0, MgO = 0, CaO = 0, Na2O = 0, K2O = 0,
      P2O5 = 0, Cr2O3 = 0, NiO = 0, S = 0, H2O = 0;
  // trace elements
  int Sc = 0, V = 0, Sr = 0, Ba = 0, Rb = 0, La = 0, Ce = 0, Nd = 0, Sm = 0, Eu = 0, Gd = 0, Dy = 0, Er = 0,
      Yb = 0, Lu = 0;
  // phases
  int Lq = 0, Ol = 0, Pl = 0, Ag = 0, Pg = 0, Op = 0, Il = 0, Mt = 0, Sf = 0;
  // buffers
  int IW = 0, WM = 0, QFM = 0, NNO = 0;
  // end-members kept by name
  int ol_Fo = 0, ol_Fa = 0, ol_Mn = 0, ol_Ca = 0, ol_Ni = 0;
  int pl_An = 0, pl_Ab = 0, pl_Or = 0, pl_Fe = 0;
  int ag_En = 0, ag_Fs = 0, ag_Wo = 0, ag_Al = 0;
  int pg_En = 0, pg_Fs = 0, pg_Wo = 0, pg_Al = 0;
  int op_En = 0, op_Fs = 0, op_Wo = 0, op_Al = 0;
  int il_Ti = 0, il_Fe3 = 0, il_Fe2 = 0, il_Al = 0, il_Mg = 0;
  int mt_Ti = 0, mt_Fe3 = 0, mt_Fe2 = 0, mt_Al = 0, mt_Mg = 0;
  int sf_Fe = 0, sf_Ni = 0, sf_S = 0;
};

/// Module state of MLIB_CHEM: the tables, the phase table and the system record.
struct MLIB_CHEM_STATE {
  Arr1<OXIDE_T> oxides;
  Arr1<TRACE_T> traces;
  Arr1<PHASE_T> phases;
  Arr1<BUFFER_T> buffers;
  SYSTEM_T system;
  CHEM_INDEX_T ix;

  /// The melt is always phase 1.
  PHASE_T& melt() { return phases(1); }
  int noxides() const { return oxides.size(); }
  int ntraces() const { return traces.size(); }
  int nphases() const { return phases.size(); }
};
extern MLIB_CHEM_STATE CHEM;

// ---- tables: registration and lookup ----------------------------------------

/// Builds every table once (oxides, traces, phases with their thermometer
/// files, buffers) and the system record's trace vector.
void CHEM_INIT();
/// Empties every table and the system record (test fixtures only).
void CHEM_RESET();
int CHEM_OXIDEADD(std::string_view name, double mass, double volume, double cations, double oxygens);
int CHEM_TRACEADD(std::string_view name);
int CHEM_BUFFERSADD(std::string_view title, std::string_view reference, double a, double b, double c);
/// Registers the phases and end-members and reads every phase's thermometer files.
void CHEM_PHASESINIT();
int CHEM_PHASEADD(std::string_view name, std::string_view short_name, std::string_view code);
int CHEM_PHASEMINALADD(int phase_index, std::string_view name);
/// 1-based index or -1; names compared without trailing blanks, case and leading blanks count.
int CHEM_OXIDEINDEX(std::string_view name);
int CHEM_TRACEINDEX(std::string_view name);
int CHEM_PHASEMINALINDEX(const PHASE_T& phase, std::string_view name);
int CHEM_BUFFERINDEX(std::string_view title);
/// The same regardless of letter case ("qfm" is QFM); the exact title first.
int CHEM_BUFFERINDEX_ANYCASE(std::string_view title);
/// The titles of the buffer table, for messages ("IW, Fe-FeO, ...").
std::string CHEM_BUFFERTITLES();

// ---- records ----------------------------------------------------------------

/// Stamp of the chemistry tables and records: advances whenever a phase record
/// is created (tables built) or reset (each sample), and never goes back, so
/// that a rebuilt table never carries the stamp of an earlier one.
long long CHEM_RECORDS_GENERATION();
void CHEM_PHASESZERO();
void CHEM_PHASEZERO(PHASE_T& phase);
void CHEM_PHASEENDMEMEBERZERO(MINAL_T& minal);

// ---- conversions ------------------------------------------------------------

/// Single-cation moles to oxide wt% (sum 100; all zeros for an all-zero input).
RVec CHEM_ML1_TO_WT(const RVec& ml);
/// `wt` := CHEM_ML1_TO_WT(ml), reusing the storage of `wt`.
void CHEM_ML1_TO_WT_INTO(const RVec& ml, RVec& wt);
/// Mass (g) and volume (cm3) of a composition in single-cation moles.
double CHEM_ML_MASS(const RVec& ml);
double CHEM_ML_VOLUME(const RVec& ml);
/// Mass (g) and volume (cm3) of `amount` single-cation moles of composition x.
void CHEM_AMOUNT_MASS_VOLUME(const RVec& x, double amount, double& mass, double& volume);
/// `x`, `ml` (sum 1) and end-member fractions from the phase's `wt`.
void CHEM_PHASEFROMWT(PHASE_T& phase);
/// The phase's composition vectors from its end-member fractions.
void CHEM_PHASEFROMMINALS(PHASE_T& phase);

// ---- material exchange ------------------------------------------------------

/// Sets the mineral's end-member fractions to x_new at its present amount,
/// exchanging the difference with the melt; false (nothing changed) when the
/// melt cannot supply it. The `ml` and `x` of both phases are updated, their
/// `wt` is not: the wt% are converted where they are read (the result rows).
bool CHEM_PHASESETCOMPOS(PHASE_T& phase, const RVec& x_new);
/// Moves dx single-cation moles of the mineral's composition from `target`
/// (the melt) into `phase` (negative dx dissolves). dx may be reduced on return;
/// `status` becomes -1 when even a vanishing transfer would leave the melt negative.
void CHEM_PHASEEXTRACT(PHASE_T& target, PHASE_T& phase, double& dx, int* status = nullptr);
/// Moves `moles` of crystals from mineral `from` to mineral `to` through the
/// melt (negative: the other way), the one that gives dissolving first so
/// that the melt can supply the other; each transfer may be reduced as
/// CHEM_PHASEEXTRACT reduces it. Returns what `to` received.
double CHEM_PHASETRANSFER(PHASE_T& melt, PHASE_T& to, PHASE_T& from, double moles, int& status);

// ---- oxygen buffers ---------------------------------------------------------

/// log10 fO2 (bar) of buffer `buffer` at `T_K` > 0 and `P_kbar` > 0. Index -1 gives 0.
double CHEM_LOGFO2(double T_K, double P_kbar, int buffer);
/// Temperature (K) and pressure (kbar) at which a sample's buffer is read.
struct BUFFER_CONDITIONS_T {
  double T_K, P_kbar;
};
/// Of the system record: its own, with a temperature of 0 (none found yet)
/// read as kDefaultBufferT_K and a pressure of 0 as 1 bar.
BUFFER_CONDITIONS_T BUFFER_CONDITIONS(const SYSTEM_T& s);
/// log10 fO2 (bar) of the sample: its given value, or else its buffer at
/// BUFFER_CONDITIONS, without the buffer shift; 0 with neither.
double CHEM_SAMPLE_LOGFO2(const SYSTEM_T& s);
/// log10 fO2 (bar) of the melt as the result rows and the dQFM term read it:
/// 0 while none is known.
inline double LOGFO2_OR_ZERO(const SYSTEM_T& s) { return s.log_fo2.value_or(0.0); }

// ---- thermometer data files --------------------------------------------------

/// Reads the thermometer files from `dir` instead of the working directory
/// (an empty `dir` restores the working directory); kept until set again.
void CHEM_SET_THERMOFILES_DIR(std::string_view dir);
/// Reads "_THERM_" + code + ".INF" and ".DAT" of the working directory into
/// the phase and its end-members and derives `stoich_norm` and `own_oxide`.
void CHEM_PHASEINITTHERMO(PHASE_T& phase);
/// What keeps the phase's thermometer file in the working directory from
/// giving it saturation temperatures ("_THERM_Pl.DAT is missing", ...), or
/// empty when its equations are there.
std::string CHEM_THERMOFILES_FAULT(const PHASE_T& phase);

// ---- melt composition parameters --------------------------------------------

/// Cache slots of the four most common melt parameters.
inline constexpr int kSlotLnSiO = 1;       // "ln(Si/O)"
inline constexpr int kSlotLnSiSiAl = 2;    // "ln(Si/(Si+Al))"
inline constexpr int kSlotLnAlkSiAl = 3;   // "ln(1-(Na+K)/(Si+Al))"
inline constexpr int kSlotLogfO2 = 4;      // "logfO2"

/// Value of the melt parameter `name` for the melt fractions `x`. With a
/// non-zero `slot`, a cached value is returned when there is one. An unknown
/// name ends the program with "Unknown parameter: " + name.
double CHEM_PARAMSGET(const RVec& x, SYSTEM_T& system, std::string_view name, int slot = 0);
/// Whether `name` names a melt parameter CHEM_PARAMSGET knows.
bool CHEM_PARAM_KNOWN(std::string_view name);

/// Single-cation fractions of the melt by cation and the derived sums that the
/// melt parameters and the activity models are built from.
struct MELT_CATIONS_T {
  double Si, Ti, Al, Fe3, Fe, Mn, Mg, Ca, Na, K, Ph, Ni, H2O;
  double O;      // oxygens per cation
  double NF;     // network formers Al + Si
  double Al_NF;  // aluminium not balanced by alkalis
  double T_net;  // tetrahedral cations
};
/// The cation quantities of the melt fractions `x`, for evaluating many
/// parameters and activities of one melt composition.
MELT_CATIONS_T CHEM_MELTCATIONS(const RVec& x);
/// CHEM_PARAMSGET with the cation quantities of `x` already computed.
double CHEM_PARAMSGET(const RVec& x, const MELT_CATIONS_T& cations, SYSTEM_T& system, std::string_view name,
                      int slot = 0);
/// Resolves each term name of the end-member to its melt-parameter row
/// (`term_row`), so that evaluations skip the name search; done when the
/// thermometer file is read, and again by whoever renames a term later. Names
/// that are no parameter stay unresolved and are reported when evaluated.
void CHEM_PHASEMINALRESOLVETERMS(MINAL_T& minal);
/// CHEM_PHASEMINALGETLNKD and CHEM_PHASEMINALGETACTIVITY with the melt's cation
/// quantities (CHEM_MELTCATIONS of melt `x`) already computed.
double CHEM_PHASEMINALGETLNKD(const MINAL_T& minal, const PHASE_T& melt, const MELT_CATIONS_T& cations,
                              SYSTEM_T& system);
double CHEM_PHASEMINALGETACTIVITY(const MINAL_T& minal, const RVec& x, const MELT_CATIONS_T& cations);
/// Constant part of ln K of the end-member: term 1 plus terms 5..n.
double CHEM_PHASEMINALGETLNKD(const MINAL_T& minal, const PHASE_T& melt, SYSTEM_T& system);
/// Activity of the end-member's component in the melt.
double CHEM_PHASEMINALGETACTIVITY(const MINAL_T& minal, const RVec& x);
/// The melt's share of the thermometer equations for one melt composition and
/// system state: its cation quantities, the four cached parameters and every
/// other parameter a term has asked for. Kept while the melt fractions (to the
/// bit), T, P, log fO2, the iron ratio, the buffer and the tables stay the same,
/// so that minerals and calls with the same melt share them.
struct MELT_TERMS_T {
  // what the values were computed from
  RVec x;
  double t = 0.0, p = 0.0, fe_ratio = 0.0;
  std::optional<double> log_fo2;
  int buffer_index = 0;
  long long records = -1;  // CHEM_RECORDS_GENERATION() of the tables
  int noxides = 0, nbuffers = 0;
  /// False when the values may not be taken again (nothing computed yet, or
  /// a parameter wrote a default T or P into the system record).
  bool valid = false;
  long long stamp = 0;  // advances whenever the values are recomputed
  MELT_CATIONS_T cations{};
  std::array<double, 4> slot{};  // the cached parameters kSlotLnSiO..kSlotLogfO2
  std::vector<double> row_value;      // by parameter row, valid where row_stamp equals stamp
  std::vector<long long> row_stamp;
};
/// Makes `terms` those of melt fractions `x` with the system's conditions:
/// kept when nothing they are computed from has changed, otherwise the cation
/// quantities and the four cached parameters are computed now and the other
/// parameters when a term first asks for them.
void CHEM_MELTTERMS_UPDATE(MELT_TERMS_T& terms, const RVec& x, SYSTEM_T& system);
/// CHEM_PHASEMINALGETLNKD of the melt of `terms` (after CHEM_MELTTERMS_UPDATE),
/// the same sum from the shared parameter values.
double CHEM_MELTTERMS_LNKD(MELT_TERMS_T& terms, const MINAL_T& minal, SYSTEM_T& system);
/// Trace partition coefficient of a kind-2 model: exp(a + b/T + c logfO2).
double CALC_MODELTK(int iphase, int itrace);
/// Trace partition coefficient of a kind-3 model.
double CALC_MODELCOMPLEX(int iphase, int itrace);
