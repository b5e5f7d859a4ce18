// Constants shared by the modules and the layers above them: units, numeric
// limits and the conventions of the thermometer files. Each value has its
// unit and where it comes from; a constant used by one file only stays in
// that file. References in brackets are keys of docs/references.md.
#pragma once

// ---- units ------------------------------------------------------------------

/// 0 degC in kelvin: temperatures are kelvin inside the program, degC in files
/// and results (exact by the definition of the Celsius scale).
inline constexpr double kZeroCelsius_K = 273.15;
/// 1 bar in kbar, the pressure unit of the program (exact). A pressure of
/// exactly 0 stands for 1 bar wherever a model needs a pressure.
inline constexpr double kOneBar_kbar = 0.001;
/// bar per kbar (exact): the buffer, thermometer and sulfide equations take
/// their pressure terms in bar above 1 bar, (kBarPerKbar P_kbar - 1).
inline constexpr double kBarPerKbar = 1000.0;
/// Fixed temperature of the sample's buffer while the system has no
/// temperature yet, K (1200 degC).
inline constexpr double kDefaultBufferT_K = 1200.0 + kZeroCelsius_K;
static_assert(kDefaultBufferT_K == 1473.15);

/// Pressure in bar above 1 bar of a pressure in kbar: the P term of the
/// buffer, thermometer and sulfide equations.
inline constexpr double PRESSURE_BAR_ABOVE_1BAR(double p_kbar) { return kBarPerKbar * p_kbar - 1.0; }

// ---- numbers ----------------------------------------------------------------

/// 2/3 to the precision of a double (0.6666666666666666): the trivalent share
/// of the three cations of a spinel formula AB2O4.
inline constexpr double kTwoThirds = 2.0 / 3.0;
/// The largest finite double, used where an empty minimum or maximum is taken.
inline constexpr double kHuge = 1.7976931348623157e308;
/// Machine epsilon of a double, 2^-52.
inline constexpr double kEps = 2.220446049250313e-16;

// ---- thermometer files --------------------------------------------------------

/// Scale of a "P/TK" coefficient of a thermometer file, per (cm3/mol), in
/// mol K / (bar cm3): 0.0239 / 1.986 = 0.01203423967774421. A coefficient
/// given as a volume change in cm3/mol becomes a term of ln K per
/// (bar above 1 bar)/K: 1 bar cm3 = 0.0239 cal (1 cal = 4.184 J, rounded to
/// three digits) divided by the gas constant R = 1.986 cal/(mol K). The
/// rounded factors make this 1/83.096, not the exact 1/R = 1/83.145 bar
/// cm3/(mol K), 0.06 % larger; the default thermometer set was calibrated
/// with this value, so it stays.
inline constexpr double kPressureTermScale = 0.0239 / 1.986;
static_assert(kPressureTermScale == 0.01203423967774421);
