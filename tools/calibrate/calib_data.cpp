// Experiment files: CSV reading, completion of the oxygen fugacity from the
// program's buffers, selection of the anhydrous and hydrous low-pressure
// experiments and their water classes.
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "modules/_lib_chemistry.h"
#include "tools/calibrate/calib.h"

namespace {

/// Largest water content of a liquid counted as anhydrous, wt%.
constexpr double kAnhydrousH2O = 0.5;
/// Upper bounds of the water classes 1.5-3 and 3-5 wt% (the hydrous set starts above 1.5).
constexpr double kWaterClassTop_wt[] = {3.0, 5.0};
/// Highest pressure of the experiments the targets refer to, kbar.
constexpr double kMaxP = 10.0;
/// Highest pressure of a 1-atm gas-mixing run as the files give it, kbar: such
/// runs are dry whether or not the water is reported.
constexpr double kOneAtmP = 0.002;

/// Splits one CSV record (RFC 4180 quoting, no embedded line ends in these files).
std::vector<std::string> SPLIT_CSV(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else if (c != '\r') {
      out.back() += c;
    }
  }
  return out;
}

bool TO_NUMBER(const std::string& s, double& v) {
  if (s.empty()) return false;
  std::size_t used = 0;
  try {
    v = std::stod(s, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == s.size();
}

/// log fO2 of a buffer text of the files at T (K) and P (kbar): a buffer title of
/// the program ("QFM"), an upper bound ("<CCO", "<=CCO": taken at the buffer),
/// "MW" (the program's "WM"), or a range "A<->B" (midpoint). False when unknown.
bool BUFFER_LOGFO2(std::string text, double T_K, double P_kbar, double& lf) {
  for (const char* bound : {"<=", "<"})
    if (text.rfind(bound, 0) == 0) text = text.substr(std::string(bound).size());
  const std::size_t range = text.find("<->");
  if (range != std::string::npos) {
    double a = 0.0, b = 0.0;
    if (!BUFFER_LOGFO2(text.substr(0, range), T_K, P_kbar, a) || !BUFFER_LOGFO2(text.substr(range + 3), T_K, P_kbar, b))
      return false;
    lf = 0.5 * (a + b);
    return true;
  }
  if (text == "MW") text = "WM";
  const int ib = CHEM_BUFFERINDEX(text);
  if (ib < 1 || text.empty()) return false;
  double t = T_K, p = P_kbar;
  lf = CHEM_LOGFO2(t, p, ib);
  return true;
}

}  // namespace

bool CALIB_IS_ANHYDROUS_LOWP(const EXPT_T& e) {
  return e.P_kbar <= kMaxP && (!e.h2o_known || e.h2o_wt <= kAnhydrousH2O);
}

bool CALIB_IS_CALIBRATION(const EXPT_T& e) { return e.hydrous ? e.P_kbar <= kMaxP : CALIB_IS_ANHYDROUS_LOWP(e); }

int CALIB_WATER_CLASS(const EXPT_T& e) {
  if (!e.hydrous) return 0;
  int c = 1;
  for (double top : kWaterClassTop_wt) c += e.h2o_wt > top ? 1 : 0;
  return c;
}

const char* CALIB_WATER_CLASS_NAME(int water_class) {
  static const char* const names[kWaterClasses] = {"< 1.5 wt%", "1.5–3 wt%", "3–5 wt%", "> 5 wt%"};
  return names[water_class];
}

bool CALIB_IS_DRY_STRICT(const EXPT_T& e) {
  return CALIB_IS_ANHYDROUS_LOWP(e) && ((e.h2o_known && e.h2o_wt <= kAnhydrousH2O) || e.P_kbar <= kOneAtmP);
}

std::vector<EXPT_T> CALIB_READ_BOTH(const std::string& dry_dir, const std::string& wet_dir, const std::string& file,
                                    const std::string& prefix) {
  std::vector<EXPT_T> all = CALIB_READ_EXPERIMENTS(dry_dir + "/" + file, prefix, false);
  std::vector<EXPT_T> wet = CALIB_READ_EXPERIMENTS(wet_dir + "/" + file, prefix, true);
  all.insert(all.end(), std::make_move_iterator(wet.begin()), std::make_move_iterator(wet.end()));
  return all;
}

std::vector<EXPT_T> CALIB_READ_EXPERIMENTS(const std::string& path, const std::string& prefix, bool hydrous) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = SPLIT_CSV(line);
  std::map<std::string, int> col;
  for (int i = 0; i < static_cast<int>(head.size()); ++i) col[head[i]] = i;
  auto field = [&](const std::vector<std::string>& f, const std::string& name) -> std::string {
    const auto it = col.find(name);
    return (it == col.end() || it->second >= static_cast<int>(f.size())) ? std::string() : f[it->second];
  };
  std::vector<EXPT_T> out;
  int lineno = 1;
  while (std::getline(in, line)) {
    ++lineno;
    if (line.empty()) continue;
    const std::vector<std::string> f = SPLIT_CSV(line);
    EXPT_T e;
    e.id = field(f, "id");
    e.hydrous = hydrous;
    e.citation = field(f, "citation");
    if (!TO_NUMBER(field(f, "T_C"), e.T_C) || !TO_NUMBER(field(f, "P_kbar"), e.P_kbar))
      throw std::runtime_error(path + ", line " + std::to_string(lineno) + ": cannot read T_C or P_kbar");
    // A pressure written as 0 is that of a 1-atm experiment: 1 bar, as the program reads a sample's.
    if (e.P_kbar == 0.0) e.P_kbar = kOneBar_kbar;
    e.h2o_known = TO_NUMBER(field(f, "H2O_liq"), e.h2o_wt);
    for (const char* ox : kCsvOxides) {
      double v = 0.0;
      if (TO_NUMBER(field(f, std::string("liq_") + ox), v)) e.liq[ox] = v;
      if (!prefix.empty() && TO_NUMBER(field(f, prefix + ox), v)) e.min[ox] = v;
    }
    for (const char* flag : {"ol", "plag", "cpx", "opx", "pig", "mag_sp", "ilm", "ox_unspecified"}) {
      double v = 0.0;
      e.flags[flag] = TO_NUMBER(field(f, flag), v) ? static_cast<int>(v) : -1;
    }
    e.kind = field(f, "kind");
    e.note = field(f, "note");
    const double T_K = e.T_C + kZeroCelsius_K;
    double dbuf = 0.0;
    if (TO_NUMBER(field(f, "logfO2"), e.logfo2)) {
      e.fo2_source = FO2_SOURCE::given;
    } else if (BUFFER_LOGFO2(field(f, "buffer"), T_K, e.P_kbar, e.logfo2)) {
      e.fo2_source = FO2_SOURCE::buffer;
      if (TO_NUMBER(field(f, "dbuffer"), dbuf)) e.logfo2 += dbuf;
    } else {
      BUFFER_LOGFO2("QFM", T_K, e.P_kbar, e.logfo2);
      e.fo2_source = FO2_SOURCE::qfm_assumed;
    }
    out.push_back(std::move(e));
  }
  return out;
}
