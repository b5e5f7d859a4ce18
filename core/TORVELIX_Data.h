// Run configuration and sample set-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/TORVELIX_RunRecord.h"
#include "core/TORVELIX_SampleFiles.h"
#include "modules/_lib_data.h"

/// Run settings, read once from the configuration.
struct CONFIG_T {
  int route_therm = 2;          // code of the temperature-only route
  int route_cryst = 1;          // code of the crystallization route
  int route_pec = 3;            // code of the melt-inclusion correction route
  int route_primary = 4;        // code of the primary-melt route
  int route = 1;                // ROUTE: 1 crystallization, 2 temperature only, 3 PEC, 4 PRIMARY
  std::string route_text = "CRYST";
  double fi_max = 0.8;          // Fi_MAX: crystallized fraction at which a sample ends
  double fi_step = 0.01;        // Fi_STEP: crystallization step, fraction
  int ncompos = 9999;           // NCOMPOS: most samples; <= 0 means 10000
  bool ncompos_given = false;   // the configuration sets NCOMPOS
  std::string fcompos = "__COMPOS";
  std::optional<double> t_default;  // T,C, K; none: the liquidus is searched
  double p_default = kOneBar_kbar;  // kbar
  std::string buf_title = "QFM";
  int buf_index = 0;            // set to the index of "QFM" when the tables exist
  double buf_shift = 0.0;
  bool sf_saturated = false;
  bool h2o_saturated = false;       // H2O_SATURATED: every melt at water saturation
  std::optional<double> fl_fract;   // FL_FRACT: share of the exsolved fluid that leaves; none: the minerals'
  /// PEC_FEOT: the trapped melt's FeOt (wt%) of every inclusion whose row
  /// gives none; none: no Fe-loss correction for such rows.
  std::optional<double> pec_feot;
  /// PEC_FEOT_A, PEC_FEOT_B: the suite's trend FeOt = a + b MgO (wt%) of the
  /// trapped melts, used where neither the row nor PEC_FEOT gives a FeOt.
  std::optional<double> pec_feot_a;
  double pec_feot_b = 0.0;
  double fo_target = 90.0;          // FO_TARGET: Fo (mol%) of the primary melt's olivine
};
extern CONFIG_T CONFIG;

/// Limits of the crystallization step.
inline constexpr double kFiStepMin = 1e-5;
inline constexpr double kFiStepMax = 0.02;


/// Restores the start-up defaults (test fixtures); buf_index is looked up again.
void CONFIG_RESET();
/// Reads "__INPUT" (or standard input) into CONFIG and the per-phase settings,
/// creates OUTPUT/ and empties the two result files, resets the sample counter.
void DATA_READCONFIG();
/// Says at the start of a run which enabled minerals have no thermometer in
/// the working directory (their file missing or without equations): they
/// never saturate, which would otherwise show only as a strange path.
void DATA_CHECKTHERMOMETERS();
/// Resets every phase record for a new sample.
void DATA_DATACLEAR();
/// Status of DATA_DATAREAD for a row that cannot be computed (reported on the
/// console by row, name and reason): the run goes on with the next row.
inline constexpr int kSampleSkipped = 1;
/// Sets up the next sample; status -1 when there is no further sample,
/// kSampleSkipped when this one cannot be computed (the run record then
/// marks the run incomplete; it also holds the once-per-run notes).
void DATA_DATAREAD(RUN_RECORD_T& run, int& status);
/// The melt-inclusion (PEC) or primary-melt (PRIMARY) route: one row per
/// sample from olivine added back to the melt.
bool DATA_OLIVINE_ROUTE();
/// Reports a sample that cannot be computed by its row, name and reason; the
/// run ends with status 1.
void DATA_SKIP_SAMPLE(RUN_RECORD_T& run, const std::string& reason);
/// Share of the exsolved H2O fluid that leaves the system: FL_FRACT, or else
/// the largest FRACT of the minerals (a fractional path loses its fluid).
double DATA_FLUID_FRACT();

