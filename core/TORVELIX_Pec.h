// Backwards along the olivine path: equilibrium olivine added to a melt in
// small steps until its olivine reaches a given Fo. A melt inclusion is so
// corrected for the olivine that crystallized on its walls after it was
// trapped (post-entrapment crystallization), and, given the trapped melt's
// FeOt, for the iron it later lost to its host by Fe-Mg exchange
// [Danyushevsky2000]; a primitive basalt so becomes the melt in equilibrium
// with mantle olivine. Every step's olivine is the program's own at the
// melt's olivine saturation temperature, with the melt's iron split at the
// sample's oxygen buffer.
#pragma once

#include <optional>
#include <string>

#include "modules/_lib_calc.h"

/// A melt without olivine on its liquidus must have it within this much added
/// olivine, wt% of the melt as analysed.
inline constexpr double kLiquidusSearchMax_wt = 20.0;

/// The melt at olivine saturation.
struct OLIVINE_MELT_T {
  RVec ml;             // single-cation moles per 100 g of the melt as analysed, iron split
  RVec ol_x;           // the olivine in equilibrium, single-cation fractions
  RVec trace;          // trace elements, relative to the melt as analysed
  double t_k = 0.0;    // olivine saturation temperature
  double fo = 0.0;     // the olivine's 100 Mg/(Mg+Fe2+), mol%
  double log_fo2 = 0.0;
  double fe_ratio = 0.0;  // Fe2+ / total Fe of the melt
};

/// What the correction of one sample asks for.
struct OLIVINE_TARGET_T {
  double fo = 0.0;                    // Fo the equilibrium olivine is to reach, mol%
  std::optional<double> feot_wt;      // the trapped melt's FeOt, wt%; none: no Fe-loss correction
  /// The suite's trend FeOt = a + b MgO (wt%) of the corrected melt, used
  /// when `feot_wt` is none and `trend_a` is given.
  std::optional<double> trend_a;
  double trend_b = 0.0;
};

/// The corrected melt and how it was reached.
struct OLIVINE_CORRECTION_T {
  bool ok = false;
  std::string failure;          // why not (when !ok)
  OLIVINE_MELT_T analysed;      // the melt as analysed, at its olivine saturation
  OLIVINE_MELT_T melt;          // the corrected melt
  double added_wt = 0.0;        // olivine added, wt% of the melt as analysed (negative: removed)
  double exchanged_ml = 0.0;    // FeO exchanged for MgO, single-cation moles per 100 g as analysed
  int steps = 0;                // olivine steps, summed over the Fe-loss iterations
  bool olivine_on_liquidus_at_start = true;
  int start_hotter_phase = 0;   // the mineral above olivine as analysed, and its temperature, K
  double start_hotter_t_k = 0.0;
  /// The hottest mineral other than olivine at the end, its index and its
  /// saturation temperature, K (index 0: none above olivine).
  int hotter_phase = 0;
  double hotter_t_k = 0.0;
};

/// Olivine added back to (or removed from) the current sample's melt until
/// its equilibrium olivine reaches `target`, with the Fe-Mg exchange that
/// restores the target FeOt when one is given. Reads the melt, conditions and
/// buffer of the sample as DATA_DATAREAD set them up.
OLIVINE_CORRECTION_T OLIVINE_CORRECT(const OLIVINE_TARGET_T& target);

/// FeOt (wt%, all iron as FeO) and the wt% of one oxide of a melt in
/// single-cation moles.
double MELT_FEOT_WT(const RVec& ml);
double MELT_OXIDE_WT(const RVec& ml, int oxide);
/// Kd(Fe-Mg) of the olivine and the melt: (Fe/Mg of the olivine) / (Fe2+/Mg of the melt).
double MELT_KD_FE_MG(const OLIVINE_MELT_T& m);
