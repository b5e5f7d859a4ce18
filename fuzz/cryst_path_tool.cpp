// The cases of fuzz_cryst_path outside the fuzzer:
//   cryst_path_tool seeds DIR   writes the seed inputs: real basalts encoded as
//                               cases of fuzz/cryst_path_case.h, with settings
//                               that take the paths of the program apart
//                               (equilibrium and fractional, buffers in the
//                               settings and in the row, a fixed log fO2, given
//                               temperatures, pressure in kbar, in bar and from
//                               the settings, sulfide saturation);
//   cryst_path_tool show FILE   prints the configuration (__INPUT) and the
//                               table (__COMPOS) an input decodes to, so that a
//                               finding can be rerun with the program itself.
//
// Major elements: examples/basalts/__COMPOS (USGS certificates; the mean MORB
// of Gale et al. 2013 is the reference case of fuzz/cryst_path_case.cpp) and
// data/reference_melts.csv. The analyses give no S and NiO: the
// values here are typical of such basalts (0.03 to 0.11 wt% S, 0.002 to 0.07
// wt% NiO), not analysed ones.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/cryst_path_case.h"
#include "modules/_lib_chemistry.h"

namespace {

using fuzz::CRYST_CASE;
using fuzz::MELT_ROW;
using fuzz::REDOX;
using OXIDES = std::array<double, fuzz::kCaseOxides>;

//                         SiO2   TiO2  Al2O3  Fe2O3  FeO    MnO    MgO    CaO    Na2O  K2O    P2O5   H2O  NiO    S
constexpr OXIDES kBir1 = {47.96, 0.96, 15.50, 11.30, 0, 0.175, 9.70, 13.30, 1.82, 0.030, 0.021, 0, 0.022, 0.08};
constexpr OXIDES kBhvo2 = {49.90, 2.73, 13.50, 12.30, 0, 0.169, 7.23, 11.40, 2.22, 0.520, 0.27, 0, 0.015, 0.03};
constexpr OXIDES kBcr2 = {54.10, 2.26, 13.50, 13.80, 0, 0.196, 3.59, 7.12, 3.16, 1.79, 0.35, 0, 0.002, 0.04};
/// Total iron as FeO (FeOt columns).
constexpr OXIDES kPicrite = {48.49, 2.32, 11.48, 0, 11.15, 0.14, 13.32, 9.69, 1.89, 0.44, 0.23, 0, 0.07, 0.10};
constexpr OXIDES kBasanite = {40.10, 2.74, 10.57, 0, 12.13, 0.21, 13.80, 14.56, 3.34, 1.46, 1.10, 0, 0.034, 0.05};

MELT_ROW ROW(const OXIDES& wt, double p_kbar) {
  MELT_ROW row;
  row.wt = wt;
  row.p_kbar = p_kbar;
  return row;
}

MELT_ROW IN_BUFFER(MELT_ROW row, const char* buffer, double shift) {
  row.redox = REDOX::kBufferCell;
  row.buffer = buffer;
  row.buffer_shift = shift;
  return row;
}

CRYST_CASE PATH(std::vector<MELT_ROW> rows, double fi_step, int steps) {
  CRYST_CASE c;
  c.rows = std::move(rows);
  c.fi_step = fi_step;
  c.steps = steps;
  return c;
}

CRYST_CASE FRACTIONAL(CRYST_CASE c, double fract) {
  c.fractional = true;
  for (fuzz::PHASE_SETTINGS& ph : c.phases) ph.fract = fract;
  return c;
}


/// BIR-1 near 1 bar at NNO-0.5, fractional, until Fo80 olivine.
CRYST_CASE BIR1_FRACTIONAL() {
  MELT_ROW row = IN_BUFFER(ROW(kBir1, 0.0), "NNO", -0.5);
  row.stop_fo = 80.0;
  return FRACTIONAL(PATH({row}, 0.01, 12), 1.0);
}

/// BHVO-2 from 1180 degC at log fO2 -8.5 and 1000 bar, half of the crystals
/// removed, Fe-Ti oxides made early by shifting their thermometers.
CRYST_CASE BHVO2_HALF_FRACTIONAL() {
  MELT_ROW row = ROW(kBhvo2, 1.0);
  row.redox = REDOX::kLogFo2Cell;
  row.log_fo2 = -8.5;
  row.t_given = true;
  row.t_c = 1180.0;
  CRYST_CASE c = FRACTIONAL(PATH({row}, 0.015, 12), 0.5);
  c.p_column = fuzz::P_COLUMN::kBar;
  c.fe_model = 1;
  c.phases[5].shift_k = 50.0;   // ilmenite
  c.phases[6].shift_k = 150.0;  // magnetite
  return c;
}

/// BCR-2 at 2 kbar (from the settings) on QFM+1, sulfide-saturated from the
/// start, until An45 plagioclase.
CRYST_CASE BCR2_SULFIDE_SATURATED() {
  MELT_ROW row = ROW(kBcr2, 0.0);
  row.stop_an = 45.0;
  CRYST_CASE c = PATH({row}, 0.02, 12);
  c.buffer_shift = 1.0;
  c.sf_saturated = true;
  c.p_column = fuzz::P_COLUMN::kNone;
  c.p_default_given = true;
  c.p_default_kbar = 2.0;
  c.fe_model = 2;
  return c;
}

/// BE-N basanite at 5 kbar on NNO+1, fractional, total iron as FeOt.
CRYST_CASE BASANITE_FRACTIONAL() {
  CRYST_CASE c = FRACTIONAL(PATH({IN_BUFFER(ROW(kBasanite, 5.0), "NNO", 1.0)}, 0.01, 12), 1.0);
  c.total_iron = true;
  return c;
}

/// An olivine-added picrite from 1300 degC (empty fO2 cell: QFM), then the mean
/// MORB on QFM-1 from the settings, fixed Fe2+/Fe 0.85.
CRYST_CASE PICRITE_THEN_MORB() {
  MELT_ROW picrite = ROW(kPicrite, 0.5);
  picrite.redox = REDOX::kEmptyCell;
  picrite.t_given = true;
  picrite.t_c = 1300.0;
  MELT_ROW morb = fuzz::REFERENCE_CASE().rows.front();
  morb.p_kbar = 0.5;
  CRYST_CASE c = PATH({picrite, morb}, 0.02, 10);
  c.total_iron = true;
  c.buffer_shift = -1.0;
  c.fe_model = 0;
  c.fe_ratio = 0.85;
  return c;
}

const std::pair<const char*, CRYST_CASE (*)()> kSeeds[] = {
    {"morb_equilibrium_qfm_1kb", fuzz::REFERENCE_CASE},
    {"bir1_fractional_nno_stop_fo80", BIR1_FRACTIONAL},
    {"bhvo2_half_fractional_logfo2_oxides_shifted", BHVO2_HALF_FRACTIONAL},
    {"bcr2_sulfide_saturated_qfm1_stop_an45", BCR2_SULFIDE_SATURATED},
    {"basanite_fractional_nno1_5kb_feot", BASANITE_FRACTIONAL},
    {"picrite_then_morb_fixed_fe_ratio", PICRITE_THEN_MORB},
};

/// The configuration and the table of `c`, each after a line naming the file.
std::string FILES_TEXT(const CRYST_CASE& c) {
  return "== __INPUT\n" + fuzz::CONFIG_TEXT(c) + "== __COMPOS\n" + fuzz::TABLE_TEXT(c);
}

/// Writes each seed, after checking that its bytes decode to the very files
/// of the case (every value of a seed lies on its code's decimal grid).
void WRITE_SEEDS(const std::filesystem::path& dir, const std::vector<std::string>& buffers) {
  for (const auto& [name, make] : kSeeds) {
    const CRYST_CASE c = make();
    const std::vector<std::uint8_t> bytes = fuzz::ENCODE_CASE(c, buffers);
    const std::string decoded = FILES_TEXT(fuzz::DECODE_CASE(bytes.data(), bytes.size(), buffers));
    if (decoded != FILES_TEXT(c)) throw std::runtime_error(std::string(name) + " does not decode to its own case");
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("==== %s (%zu bytes)\n%s", name, bytes.size(), decoded.c_str());
  }
}

void SHOW_INPUT(const std::filesystem::path& file, const std::vector<std::string>& buffers) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fputs(FILES_TEXT(fuzz::DECODE_CASE(bytes.data(), bytes.size(), buffers)).c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc == 3 ? argv[1] : "";
  if (command != "seeds" && command != "show") {
    std::fprintf(stderr, "usage: %s seeds DIR | show FILE\n", argv[0]);
    return 2;
  }
  try {
    CHEM_INIT();
    const std::vector<std::string> buffers = fuzz::PROGRAM_BUFFERS();
    if (command == "seeds") WRITE_SEEDS(argv[2], buffers);
    if (command == "show") SHOW_INPUT(argv[2], buffers);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
