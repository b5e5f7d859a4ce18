// The ranges the default thermometers were fitted on.
#include "core/TORVELIX_CalibrationRange.h"

#include <fmt/format.h>

#include "core/TORVELIX_Residua.h"
#include "models/_m_h2o_moore1998.h"
#include "modules/_lib_constants.h"

namespace {

/// One quantity's range: the 1st to 99th percentiles of the 4435 experimental
/// liquids of the calibration (data/experiments/liquids_assemblages.csv, 3200
/// anhydrous, and data/experiments_hydrous/liquids_assemblages.csv, 1235 with
/// 1.5 to 10 wt% H2O), oxides normalised anhydrous with total iron as FeO;
/// dQFM from the 2355 liquids with a log fO2, against the QFM buffer of
/// Frost (1991). H2O: the hydrous set's 99th percentile (the anhydrous set
/// holds the low end). SiO2: the low end is the program's silica-poor ending.
struct RANGE_T {
  const char* what;
  const char* unit;
  double lo, hi;
  double START_MELT_T::*value;
};
constexpr RANGE_T kRanges[] = {
    {"H2O", " wt%", 0.0, kFittedH2OMax_wt, &START_MELT_T::h2o_wt},
    {"SiO2 (anhydrous)", " wt%", kMeltSiO2Min_wt, 76.9, &START_MELT_T::sio2_wt},
    {"Na2O+K2O (anhydrous)", " wt%", 0.0, 13.6, &START_MELT_T::alkali_wt},
    {"log fO2 - QFM", " log units", -4.8, 8.0, &START_MELT_T::d_qfm},
};

}  // namespace

std::string OUTSIDE_CALIBRATION(const START_MELT_T& melt) {
  std::string out;
  for (const RANGE_T& r : kRanges) {
    const double v = melt.*r.value;
    if (v >= r.lo && v <= r.hi) continue;
    out += fmt::format("{}{} {:.1f}{} (fitted on {:.1f} to {:.1f})", out.empty() ? "" : "; ", r.what, v, r.unit, r.lo,
                       r.hi);
  }
  const double solubility_max_kbar = kMoore1998CalibrationMaxP_bar / kBarPerKbar;
  if (melt.hydrous && melt.p_kbar > solubility_max_kbar)
    out += fmt::format("{}H2O solubility extrapolated at P {:.1f} kbar (Moore et al. 1998 fitted up to {:.1f} kbar)",
                       out.empty() ? "" : "; ", melt.p_kbar, solubility_max_kbar);
  return out;
}
