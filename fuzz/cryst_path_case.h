// One crystallization-route run described by a short string of bytes: the run
// settings (equilibrium or fractional, step, end fraction, oxygen buffer,
// iron model, per-mineral switches, fractions, shifts and stops) and one or
// two melt rows (oxides, pressure, redox, temperature, end-member stops).
//
// The oxides, pressures, temperatures, log fO2 and buffer shifts are 16-bit
// codes: 31 in 32 codes are the decimal values of the quantity's natural
// range (oxide wt% of basalts in steps of 0.001 or 0.0001, 0 to 15 kbar, 850
// to 1450 degC, ...), the last 32nd extreme values shared by all of them (0,
// -0, subnormal, 1e-300, 1e300, negative, ...). The run settings are single
// bytes. Bytes missing at the end of an input are those of the reference
// case, so that a short input is the reference MORB with its first settings
// changed. The same layout encodes a case into bytes (the seed inputs).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

/// Oxide columns of the melt rows, in table order.
inline constexpr std::size_t kCaseOxides = 14;
/// Minerals (and the sulfide liquid) with per-phase settings.
inline constexpr std::size_t kCasePhases = 8;
/// A case holds at most this many melt rows.
inline constexpr std::size_t kCaseRowsMax = 2;

/// Per-phase keys of the configuration.
struct PHASE_SETTINGS {
  bool enabled = true;
  bool stop_when_present = false;  // CODE_STOP -1
  double fract = 0.0;              // CODE_FRACT, written in fractional runs only
  double shift_k = 0.0;            // CODE_SHIFT, written when not zero
};

/// How a row sets its oxygen fugacity.
enum class REDOX : int { kConfigBuffer, kBufferCell, kLogFo2Cell, kEmptyCell };
inline constexpr int kRedoxKinds = 4;

/// The pressure column of the table; without one the rows take P,kbar of the
/// settings (or the program's 1 bar).
enum class P_COLUMN : int { kKbar, kBar, kNone };
inline constexpr int kPColumnKinds = 3;

/// One row of the composition table.
struct MELT_ROW {
  std::array<double, kCaseOxides> wt{};  // wt%, in the order of the oxide columns
  double p_kbar = 0.0;
  double stop_fo = 0.0;  // STOP=Ol.Fo, percent (0: none)
  double stop_an = 0.0;  // STOP=Pl.An
  REDOX redox = REDOX::kConfigBuffer;
  std::string buffer = "QFM";
  double buffer_shift = 0.0;
  double log_fo2 = -8.0;  // used by kLogFo2Cell only
  bool t_given = false;  // forced by kEmptyCell, impossible with kConfigBuffer
  double t_c = 1200.0;
  int name_kind = 0;  // own name, a name shared by the rows, empty, with path characters
};

struct CRYST_CASE {
  bool fractional = false;
  bool sf_saturated = false;
  bool total_iron = false;  // one FeOt column instead of FeO and Fe2O3
  P_COLUMN p_column = P_COLUMN::kKbar;
  double fi_step = 0.01;
  int steps = 10;  // Fi_MAX = steps * Fi_STEP
  std::string buffer = "QFM";
  double buffer_shift = 0.0;
  int fe_model = 3;
  double fe_ratio = 0.7;
  bool p_default_given = false;
  double p_default_kbar = 1.0;
  bool t_default_given = false;
  double t_default_c = 1200.0;
  std::array<PHASE_SETTINGS, kCasePhases> phases{};
  std::vector<MELT_ROW> rows{MELT_ROW{}};
};

/// The mean MORB of Gale et al. (2013) with typical S and NiO, at 1 kbar on
/// QFM from its liquidus, 10 equilibrium steps of 1 %.
CRYST_CASE REFERENCE_CASE();

/// The case of `data`; `buffers` are the oxygen buffer titles of the program.
/// A second row is read when the bytes after the first hold a whole row.
CRYST_CASE DECODE_CASE(const std::uint8_t* data, std::size_t size, const std::vector<std::string>& buffers);
/// Bytes that decode to `c` (within the resolution of each code). Every
/// quantity must lie in its natural range and every buffer in `buffers`;
/// otherwise std::invalid_argument names the offending field.
std::vector<std::uint8_t> ENCODE_CASE(const CRYST_CASE& c, const std::vector<std::string>& buffers);

/// The oxygen buffer titles of the chemistry tables (CHEM_INIT must have run).
std::vector<std::string> PROGRAM_BUFFERS();

/// The configuration file (__INPUT) and the composition table (__COMPOS) of `c`.
std::string CONFIG_TEXT(const CRYST_CASE& c);
std::string TABLE_TEXT(const CRYST_CASE& c);

}  // namespace fuzz
