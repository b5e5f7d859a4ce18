// MH2O_MOORE1998: the H2O solubility of a silicate melt saturated with a
// pure-H2O fluid [Moore1998], the fugacity of pure H2O from a Redlich-Kwong
// equation of state [HollowayBlank1994], the saturation pressure of a melt
// holding a given H2O content, and where a (T, P) lies against the
// calibration. Pure functions of plain values: no program state is read.
//
// Bad input never ends the program: every result carries a status, and its
// values are 0 unless the status is kH2oOk. A pressure of 0 is refused here
// (kH2oBadPressure); a caller that reads 0 kbar as 1 bar (kOneBar_kbar) maps
// it before the call.
#pragma once

/// Outcome of a call; kH2oOk is success, every other value a refusal.
enum MH2O_STATUS : int {
  kH2oOk = 0,
  kH2oBadTemperature = 1,   // T not a finite number above 0 K
  kH2oBadPressure = 2,      // P not a finite number above 0 bar
  kH2oBadFugacity = 3,      // f_H2O not a finite number above 0 bar
  kH2oBadMelt = 4,          // an oxide negative or not finite, or no oxide at all
  kH2oBadContent = 5,       // an H2O content not finite, negative or of 100 wt% or more
  kH2oBeyondModel = 6,      // no result: X_H2O not finite or 1 or more, or the fugacity not finite
  kH2oNoSaturation = 7,     // no saturation pressure up to kH2oSearchMaxP_bar
};

/// Pressure up to which [Moore1998] was calibrated, bar (3 kbar, the paper's
/// title); above it the solubility is an extrapolation.
inline constexpr double kMoore1998CalibrationMaxP_bar = 3000.0;
/// Temperature range, degC, in which the equation of state and the solubility
/// equation were compared with the authors' own values (the calculator table
/// at 1000, 1200 and 1300 degC and the saturation experiments at 900 to
/// 1100 degC, tests/data/literature/). The temperature range of the
/// calibration itself is not known here (the paper was not at hand).
inline constexpr double kH2oCheckedTMin_C = 900.0;
inline constexpr double kH2oCheckedTMax_C = 1300.0;
/// Highest pressure of the saturation-pressure search, bar (10 kbar).
inline constexpr double kH2oSearchMaxP_bar = 10000.0;

/// Anhydrous melt in wt% oxides; any total (the model normalises). P2O5 and
/// the other components of the program's oxide table are not read, as in the
/// authors' calculator.
struct MH2O_MELT_WT {
  double SiO2 = 0.0, TiO2 = 0.0, Al2O3 = 0.0, Fe2O3 = 0.0, FeO = 0.0, MnO = 0.0, MgO = 0.0, CaO = 0.0,
         Na2O = 0.0, K2O = 0.0;
};

/// Anhydrous oxide mole fractions (molecular basis) over the nine oxides of
/// the model, total iron as FeO, and the mean molar mass of that oxide
/// mixture, g/mol (sum of wt over sum of moles).
struct MH2O_MELT_X {
  double SiO2 = 0.0, TiO2 = 0.0, Al2O3 = 0.0, FeOt = 0.0, MnO = 0.0, MgO = 0.0, CaO = 0.0, Na2O = 0.0, K2O = 0.0;
  double mean_molar_mass_g_per_mol = 0.0;
  MH2O_STATUS status = kH2oOk;
};

/// H2O of a melt at saturation: X_H2O^melt, the mole fraction of H2O on the
/// same molecular-oxide basis with H2O in the total, and wt% H2O.
struct MH2O_SATURATION {
  double x_h2o = 0.0;
  double h2o_wt = 0.0;
  MH2O_STATUS status = kH2oOk;
};

/// Fugacity of pure H2O, bar, and its fugacity coefficient f/P.
struct MH2O_FUGACITY {
  double f_bar = 0.0;
  double phi = 0.0;
  MH2O_STATUS status = kH2oOk;
};

/// Saturation pressure of a melt with a given H2O content, bar.
struct MH2O_PRESSURE {
  double P_bar = 0.0;
  MH2O_STATUS status = kH2oOk;
};

/// Where (T, P) lies against what the model rests on. Both flags are false
/// when the status is not kH2oOk.
struct MH2O_RANGE {
  bool above_calibration_pressure = false;  // P above kMoore1998CalibrationMaxP_bar: extrapolated
  bool outside_checked_temperature = false; // T outside kH2oCheckedTMin_C .. kH2oCheckedTMax_C
  MH2O_STATUS status = kH2oOk;
};

/// The anhydrous oxide mole fractions of `melt`, with Fe2O3 counted as FeO
/// (x 0.8998, the authors' calculator's factor).
MH2O_MELT_X MH2O_MOLE_FRACTIONS(const MH2O_MELT_WT& melt);

/// The solubility equation alone [Moore1998]: X_H2O^melt and wt% H2O of the
/// melt `x` at T_K and P_bar (total pressure) with the H2O fugacity f_h2o_bar
/// of the fluid.
MH2O_SATURATION MH2O_MOORE1998(const MH2O_MELT_X& x, double T_K, double P_bar, double f_h2o_bar);

/// Fugacity of pure H2O at T_K and P_bar [HollowayBlank1994]. Tends to P as
/// P tends to 0.
MH2O_FUGACITY MH2O_FUGACITY_PURE(double T_K, double P_bar);

/// H2O solubility of `melt` at T_K and P_bar with a pure-H2O fluid: the
/// equation with the fugacity of pure H2O.
MH2O_SATURATION MH2O_SOLUBILITY(const MH2O_MELT_WT& melt, double T_K, double P_bar);

/// Pressure at which `melt` holding h2o_wt wt% H2O is just saturated with a
/// pure-H2O fluid at T_K (the inverse of MH2O_SOLUBILITY), searched up to
/// kH2oSearchMaxP_bar (kH2oNoSaturation above it). A dry melt (0 wt%) is
/// saturated at 0 bar.
MH2O_PRESSURE MH2O_SATURATION_PRESSURE(const MH2O_MELT_WT& melt, double T_K, double h2o_wt);

/// Whether (T_K, P_bar) lies above the calibration's pressure or outside the
/// temperatures at which the model was checked, for the path's notes.
MH2O_RANGE MH2O_CALIBRATION_RANGE(double T_K, double P_bar);
