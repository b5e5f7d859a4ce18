// What the default thermometers were fitted on: the ranges of the experimental
// liquids of data/experiments and data/experiments_hydrous, and the note for
// a starting melt outside them.
#pragma once

#include <string>

/// Most H2O of the experimental liquids the thermometers were fitted on, wt%
/// (the 99th percentile of the hydrous set, data/experiments_hydrous).
inline constexpr double kFittedH2OMax_wt = 9.8;
/// Rise of H2O above a starting melt already wetter than kFittedH2OMax_wt
/// from which its path ends, wt%.
inline constexpr double kWaterRiseMax_wt = 1.0;

/// The starting melt, as the table gives it and at its liquidus.
struct START_MELT_T {
  double h2o_wt = 0.0;     // H2O of the melt as given, wt%
  double sio2_wt = 0.0;    // SiO2, wt% of the anhydrous melt
  double alkali_wt = 0.0;  // Na2O + K2O, wt% of the anhydrous melt
  double d_qfm = 0.0;      // log fO2 - QFM at the liquidus, log units
  double p_kbar = 0.0;     // pressure, kbar
  bool hydrous = false;    // H2O given, or the melt set at water saturation
};

/// "" when every quantity lies within what the thermometers were fitted on;
/// otherwise each one outside, with its value and the range, e.g.
/// "H2O 12.0 wt% (fitted on 0.0 to 9.8)", joined by "; ". A melt with H2O
/// above the pressure the solubility model was fitted to is named too: its
/// solubility is an extrapolation.
std::string OUTSIDE_CALIBRATION(const START_MELT_T& melt);
