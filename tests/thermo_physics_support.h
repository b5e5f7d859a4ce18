// Natural reference melts (data/reference_melts.csv) and the saturation
// temperature of a mineral in one of them found as a run finds it: the
// buffer's log fO2 and the melt's iron split taken at the temperature found,
// again and again until the temperature no longer moves.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

/// Oxide columns of the melt file, in file order (wt%, anhydrous; FeOt total iron as FeO).
inline const std::array<std::string, 10> kReferenceMeltOxides = {"SiO2", "TiO2", "Al2O3", "FeOt", "MnO",
                                                                 "MgO",  "CaO",  "Na2O",  "K2O",  "P2O5"};
/// Header line of the melt file.
inline const std::string kReferenceMeltHeader =
    "name,class,series,morb,source,SiO2,TiO2,Al2O3,FeOt,MnO,MgO,CaO,Na2O,K2O,P2O5";
/// MgO of a primitive basalt, wt%: at least this much.
inline constexpr double kPrimitiveMgO_wt = 8.0;

struct REFERENCE_MELT {
  std::string name;
  std::string rock_class;  // picrite, basalt, basaltic_andesite, andesite, dacite, rhyolite, alkalic
  std::string series;      // tholeiitic, calc-alkaline, alkalic
  bool morb = false;       // a mid-ocean-ridge basalt
  std::string source;
  std::map<std::string, double> wt;  // by the names of kReferenceMeltOxides

  double total_wt() const;
  bool primitive() const { return wt.at("MgO") >= kPrimitiveMgO_wt; }
};

/// The melts of a file in the format of data/reference_melts.csv; throws
/// std::runtime_error naming the line for a wrong header, cell count or number.
std::vector<REFERENCE_MELT> READ_REFERENCE_MELTS(const std::filesystem::path& csv);
/// data/reference_melts.csv of the source tree.
std::filesystem::path REFERENCE_MELTS_FILE();

/// Copies the shipped thermometer set into the current directory and rebuilds
/// the program's tables from it (the program's start-up reset).
void LOAD_SHIPPED_THERMOMETERS();
/// Index of the phase with the two-letter code, or 0.
int PHASE_OF_CODE(const std::string& code);

/// Pressure and oxygen fugacity of an evaluation.
struct CONDITIONS_T {
  double P_kbar = 0.001;
  double dqfm = 0.0;  // log fO2 minus QFM at the temperature and pressure
};

/// The melt set up at T (K) as the sample set-up does for a known temperature:
/// oxides to single-cation fractions with all iron as FeO, log fO2 = QFM + dqfm,
/// the iron split on x and then on ml with the program's iron model, and the
/// system record at T, P, log fO2 and that split.
void SET_MELT_AT(const REFERENCE_MELT& melt, double T_K, const CONDITIONS_T& c);

/// A self-consistent temperature, or why there is none.
struct TEMPERATURE_RESULT {
  bool ok = false;
  double T_K = 0.0;
  std::string failure;
};

/// Saturation temperature of the phase as the program's thermometer returns it
/// (with magnetite's rise and ceiling).
TEMPERATURE_RESULT SATURATION_T(const REFERENCE_MELT& melt, int phase, const CONDITIONS_T& c);
/// The root of the magnetite equation itself (end-member fractions adding up
/// to one), before the thermometer's rise with log fO2 and its ceiling.
TEMPERATURE_RESULT MAGNETITE_ROOT_T(const REFERENCE_MELT& melt, const CONDITIONS_T& c);

/// `v` with a fixed number of decimals, for messages.
std::string FIXED_TEXT(double v, int decimals = 1);

/// Forsterite share 100 Fo/(Fo + Fa) of the olivine in equilibrium with the
/// melt set up at T (K); `failure` is empty when it could be evaluated.
double OLIVINE_FO(const REFERENCE_MELT& melt, double T_K, const CONDITIONS_T& c, std::string& failure);
