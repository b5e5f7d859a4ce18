// Melt composition parameters named by thermometer terms, the constant part of
// an end-member's ln K, the activity of an end-member's component in the melt,
// and the temperature-dependent trace-element partition models.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "modules/_lib_chemistry.h"
#include "modules/_lib_text.h"

namespace {

/// Floor of the alkali-free aluminium Al - Na - K in the activity models.
constexpr double kAlStarFloor = 10.0 * kEps;

using MELT_CATIONS = MELT_CATIONS_T;

double AT(const RVec& x, int i) { return i >= 1 && i <= x.size() ? x(i) : 0.0; }

MELT_CATIONS CATIONS(const RVec& x) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  MELT_CATIONS c{};
  c.Si = AT(x, ix.SiO2);
  c.Ti = AT(x, ix.TiO2);
  c.Al = AT(x, ix.Al2O3);
  c.Fe3 = AT(x, ix.Fe2O3);
  c.Fe = AT(x, ix.FeO);
  c.Mn = AT(x, ix.MnO);
  c.Mg = AT(x, ix.MgO);
  c.Ca = AT(x, ix.CaO);
  c.Na = AT(x, ix.Na2O);
  c.K = AT(x, ix.K2O);
  c.Ph = AT(x, ix.P2O5);
  c.Ni = AT(x, ix.NiO);
  c.H2O = AT(x, ix.H2O);
  c.O = 0.0;
  for (int i = 1; i <= x.size() && i <= CHEM.noxides(); ++i) c.O += x(i) * CHEM.oxides(i).oxygens / CHEM.oxides(i).cations;
  c.NF = c.Al + c.Si;
  c.Al_NF = c.Al - c.Na - c.K;
  c.T_net = c.Si + c.Ti + c.Al + c.Ph + c.Fe3;
  return c;
}

/// (1 - t)/t, and 0 for t = 0: non-bridging oxygens per tetrahedral cation.
double NBO_PER_T(double t) { return t == 0.0 ? 0.0 : (1.0 - t) / t; }

/// Sample log fO2 relative to QFM, QFM read at BUFFER_CONDITIONS.
double DELTA_QFM(const SYSTEM_T& s) {
  if (CHEM.ix.QFM < 1) return LOGFO2_OR_ZERO(s);
  const BUFFER_CONDITIONS_T at = BUFFER_CONDITIONS(s);
  return LOGFO2_OR_ZERO(s) - CHEM_LOGFO2(at.T_K, at.P_kbar, CHEM.ix.QFM);
}

using PARAM_FN = double (*)(const MELT_CATIONS&, SYSTEM_T&);
struct PARAM_ROW {
  const char* name;
  PARAM_FN value;
};

// Rows tested before the oxides (also the cached slots 1 to 3).
constexpr PARAM_ROW kLeadRows[] = {
    {"ln(Si/O)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(c.Si / c.O); }},
    {"ln(Si/(Si+Al))", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(c.Si / (c.Si + c.Al)); }},
    {"ln(1-(Na+K)/(Si+Al))",
     [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(1.0 - (c.Na + c.K) / (c.Si + c.Al)); }},
};

// Rows tested after the oxides, in their order.
constexpr PARAM_ROW kTailRows[] = {
    {"logfO2", [](const MELT_CATIONS&, SYSTEM_T& s) { return CHEM_SAMPLE_LOGFO2(s); }},
    {"FE2/FE*", [](const MELT_CATIONS&, SYSTEM_T& s) { return s.fe_ratio; }},
    {"NBO/T", [](const MELT_CATIONS& c, SYSTEM_T&) { return NBO_PER_T(c.T_net); }},
    {"ln(1-FeO*)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(1.0 - c.Fe - c.Fe3); }},
    {"ln(1-Mg/1-Fe2+)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((1.0 - c.Mg) / (1.0 - c.Fe)); }},
    {"ln((1-Mg)/(1-Fe))", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((1.0 - c.Mg) / (1.0 - c.Fe)); }},
    {"ln(1-(Mg/Fe))", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(1.0 - c.Mg / c.Fe); }},
    {"ln(Mg/Fe2+)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(c.Mg / c.Fe); }},
    {"ln(Fe*/Fe2+)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((c.Fe + c.Fe3) / c.Fe); }},
    {"ln(1-Na-K)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(1.0 - c.Na - c.K); }},
    {"Na+K", [](const MELT_CATIONS& c, SYSTEM_T&) { return c.Na + c.K; }},
    {"ln((1-Na)/(1-K))", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((1.0 - c.Na) / (1.0 - c.K)); }},
    {"ln(1-(Si/O))", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(1.0 - c.Si / c.O); }},
    {"ln(Al/O)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(c.Al / c.O); }},
    {"ln(1-(Al/O))", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(1.0 - c.Al / c.O); }},
    {"ln(Si/Al)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(c.Si / c.Al); }},
    {"ln(Al/Si)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(c.Al / c.Si); }},
    {"ln((Si-Al)/O)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((c.Si - c.Al) / c.O); }},
    {"ln((Si+Al)/O)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((c.Si + c.Al) / c.O); }},
    {"ln(1-(Na+K)/Si)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(1.0 - (c.Na + c.K) / c.Si); }},
    {"ln((1-Al)/(1-Al-Na-K))",
     [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((1.0 - c.Al) / (1.0 - c.Al - c.Na - c.K)); }},
    {"ln(Al/(Al+Na+K))", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(c.Al / (c.Al + c.Na + c.K)); }},
    {"ln((Na+K)/(Si+Al))", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((c.Na + c.K) / (c.Si + c.Al)); }},
    {"ln((Na+K)/Al)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((c.Na + c.K) / c.Al); }},
    {"SUMCAT", [](const MELT_CATIONS& c, SYSTEM_T&) { return c.Fe + c.Mn + c.Mg + c.Ca + c.K + c.Na + c.Ni; }},
    {"ln((1-Al_NF)/(1-Si))", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((1.0 - c.Al_NF) / (1.0 - c.Si)); }},
    {"ln((1-Al_NF)/NF)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((1.0 - c.Al_NF) / c.NF); }},
    {"ln((1-Al_NF)/O)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log((1.0 - c.Al_NF) / c.O); }},
    {"ln(1-(Na+K)/NF)", [](const MELT_CATIONS& c, SYSTEM_T&) { return std::log(1.0 - (c.Na + c.K) / c.NF); }},
    {"dQFM", [](const MELT_CATIONS&, SYSTEM_T& s) { return DELTA_QFM(s); }},
    {"NBO/T(-FE)", [](const MELT_CATIONS& c, SYSTEM_T&) { return NBO_PER_T(c.Ti + c.Ph + c.Al + c.Si); }},
    {"CONST", [](const MELT_CATIONS&, SYSTEM_T&) { return 1.0; }},
    {"1/TK", [](const MELT_CATIONS&, SYSTEM_T& s) { return 1.0 / s.t; }},
    {"Pkb/TK", [](const MELT_CATIONS&, SYSTEM_T& s) { return s.p / s.t; }},
};

/// Value of a parameter slot 1 to 4 by its formula.
double SLOT_VALUE(int slot, const MELT_CATIONS& c, SYSTEM_T& s) {
  if (slot == kSlotLogfO2) return CHEM_SAMPLE_LOGFO2(s);
  return kLeadRows[slot - 1].value(c, s);
}

/// "ln(1-" + oxide + ")" for the oxide `ox`?
bool IS_LN_ONE_MINUS(std::string_view name, std::string_view ox) {
  constexpr std::string_view kOpen = "ln(1-";
  return name.size() == kOpen.size() + ox.size() + 1 && name.substr(0, kOpen.size()) == kOpen &&
         name.substr(kOpen.size(), ox.size()) == ox && name.back() == ')';
}

// Parameter rows by number, in the order in which names are tested: the lead
// rows 1..3, then per oxide i (last to first) its plain name and its "ln(1-"
// form, then the tail rows. 0 stands for no row.
constexpr int kNumLeadRows = static_cast<int>(std::size(kLeadRows));
constexpr int kRowTail = 100;     // kRowTail + r: tail row r
constexpr int kRowOxide = 1000;   // kRowOxide + 2 i - 1: oxide i; kRowOxide + 2 i: its "ln(1-" form
constexpr int kNumTailRows = static_cast<int>(std::size(kTailRows));

bool IS_TAIL_ROW(int row) { return row > kRowTail && row <= kRowTail + kNumTailRows; }
bool IS_OXIDE_ROW(int row) { return row > kRowOxide && row <= kRowOxide + 2 * CHEM.noxides(); }
int ROW_OXIDE(int row) { return (row - kRowOxide + 1) / 2; }
bool IS_LN_OXIDE_ROW(int row) { return (row - kRowOxide) % 2 == 0; }

/// Does `name` (without trailing blanks) name the parameter row?
bool ROW_MATCHES(int row, std::string_view name) {
  if (row >= 1 && row <= kNumLeadRows) return name == kLeadRows[row - 1].name;
  if (IS_TAIL_ROW(row)) return name == kTailRows[row - kRowTail - 1].name;
  if (!IS_OXIDE_ROW(row)) return false;
  const std::string_view ox = TEXT_TRIM(CHEM.oxides(ROW_OXIDE(row)).name);
  return IS_LN_OXIDE_ROW(row) ? IS_LN_ONE_MINUS(name, ox) : name == ox;
}

/// The first row that `name` matches, or 0.
int FIND_ROW(std::string_view name) {
  for (int r = 1; r <= kNumLeadRows; ++r)
    if (ROW_MATCHES(r, name)) return r;
  for (int i = CHEM.noxides(); i >= 1; --i)
    for (int row : {kRowOxide + 2 * i - 1, kRowOxide + 2 * i})
      if (ROW_MATCHES(row, name)) return row;
  for (int r = 1; r <= kNumTailRows; ++r)
    if (ROW_MATCHES(kRowTail + r, name)) return kRowTail + r;
  return 0;
}

double ROW_VALUE(int row, const RVec& x, const MELT_CATIONS& c, SYSTEM_T& s) {
  if (row >= 1 && row <= kNumLeadRows) return kLeadRows[row - 1].value(c, s);
  if (IS_TAIL_ROW(row)) return kTailRows[row - kRowTail - 1].value(c, s);
  const double v = AT(x, ROW_OXIDE(row));
  return IS_LN_OXIDE_ROW(row) ? std::log(1.0 - v) : v;
}

/// A parameter from the cache or its slot formula, else by its row: `row` when
/// it still names `name`, otherwise the row found by name.
double PARAM_VALUE(const RVec& x, const MELT_CATIONS& c, SYSTEM_T& system, std::string_view name, int slot, int row) {
  if (slot >= 1 && slot <= system.cache.size() && system.cache(slot) != 0.0) return system.cache(slot);
  if (slot >= kSlotLnSiO && slot <= kSlotLogfO2) return SLOT_VALUE(slot, c, system);
  const std::string_view key = TEXT_TRIM(name);
  if (row == 0 || !ROW_MATCHES(row, key)) row = FIND_ROW(key);
  if (row == 0) ERROR("Unknown parameter: " + std::string(key), true);
  return ROW_VALUE(row, x, c, system);
}

// ---- the melt terms of one melt ----------------------------------------------

/// Position of a parameter row among the values of MELT_TERMS_T (0-based), or
/// -1 for a number that is no row of the present tables.
int ROW_POSITION(int row) {
  if (row >= 1 && row <= kNumLeadRows) return row - 1;
  if (IS_TAIL_ROW(row)) return kNumLeadRows + row - kRowTail - 1;
  if (IS_OXIDE_ROW(row)) return kNumLeadRows + kNumTailRows + row - kRowOxide - 1;
  return -1;
}
int ROW_COUNT() { return kNumLeadRows + kNumTailRows + 2 * CHEM.noxides(); }

/// The same number to the bit (a NaN is the same as itself, -0 is not 0).
bool SAME_BITS(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

/// Both none, or both given and the same to the bit.
bool SAME_OPTIONAL_BITS(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || SAME_BITS(*a, *b));
}

bool SAME_MELT(const MELT_TERMS_T& m, const RVec& x, const SYSTEM_T& s) {
  return m.records == CHEM_RECORDS_GENERATION() && m.noxides == CHEM.noxides() && m.nbuffers == CHEM.buffers.size() &&
         SAME_BITS(m.t, s.t) && SAME_BITS(m.p, s.p) && SAME_OPTIONAL_BITS(m.log_fo2, s.log_fo2) &&
         SAME_BITS(m.fe_ratio, s.fe_ratio) && m.buffer_index == s.buffer_index && m.x.v.size() == x.v.size() &&
         std::memcmp(m.x.v.data(), x.v.data(), x.v.size() * sizeof(double)) == 0;
}

void TAKE_MELT(MELT_TERMS_T& m, const RVec& x, const SYSTEM_T& s) {
  if (m.records != CHEM_RECORDS_GENERATION() || m.noxides != CHEM.noxides()) {
    m.row_value.assign(static_cast<std::size_t>(ROW_COUNT()), 0.0);
    m.row_stamp.assign(static_cast<std::size_t>(ROW_COUNT()), 0);
  }
  m.records = CHEM_RECORDS_GENERATION();
  m.noxides = CHEM.noxides();
  m.nbuffers = CHEM.buffers.size();
  m.x.v.assign(x.v.begin(), x.v.end());
  m.t = s.t;
  m.p = s.p;
  m.log_fo2 = s.log_fo2;
  m.fe_ratio = s.fe_ratio;
  m.buffer_index = s.buffer_index;
}

/// After a parameter was computed: the buffer parameters write a default T or
/// P into a system record without one, which every parameter computed later
/// sees. The values computed before are then not taken again, as if each term
/// had computed its own, and none is kept for a later melt.
void AFTER_PARAMETER(MELT_TERMS_T& m, const SYSTEM_T& s) {
  if (SAME_BITS(m.t, s.t) && SAME_BITS(m.p, s.p)) return;
  ++m.stamp;
  m.t = s.t;
  m.p = s.p;
  m.valid = false;
}

/// Value of term k of the end-member for the melt of `m`: what PARAM_VALUE gives
/// with the four cached parameters taken for the call.
double TERM_VALUE(MELT_TERMS_T& m, const MINAL_T& minal, int k, SYSTEM_T& s) {
  const int slot = minal.term_id(k);
  if (slot >= kSlotLnSiO && slot <= kSlotLogfO2) {
    const double cached = m.slot[static_cast<std::size_t>(slot - 1)];
    if (cached != 0.0) return cached;
    const double v = SLOT_VALUE(slot, m.cations, s);  // a cache slot holding 0 counts as empty
    AFTER_PARAMETER(m, s);
    return v;
  }
  const int row = k <= minal.term_row.size() ? minal.term_row(k) : 0;
  const int at = ROW_POSITION(row);
  if (at < 0) {  // no row: looked up by name, and an unknown name ends the run
    const double v = PARAM_VALUE(m.x, m.cations, s, minal.term_name(k), 0, 0);
    AFTER_PARAMETER(m, s);
    return v;
  }
  const auto i = static_cast<std::size_t>(at);
  if (m.row_stamp[i] == m.stamp) return m.row_value[i];
  const double v = ROW_VALUE(row, m.x, m.cations, s);
  m.row_value[i] = v;
  m.row_stamp[i] = m.stamp;
  AFTER_PARAMETER(m, s);
  return v;
}

bool IS_ILMENITE_OR_MAGNETITE(int phase) { return phase != 0 && (phase == CHEM.ix.Il || phase == CHEM.ix.Mt); }
bool IS_PYROXENE(int phase) {
  return phase != 0 && (phase == CHEM.ix.Op || phase == CHEM.ix.Pg || phase == CHEM.ix.Ag);
}

/// Fe-Ti oxide end-members: the melt fraction of their characteristic cation,
/// all iron for the iron end-members. Without a characteristic oxide there is
/// no melt component to measure: activity 0.
double OXIDE_MINERAL_ACTIVITY(const MINAL_T& m, const RVec& x) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  if (m.own_oxide < 1 || m.own_oxide > x.size()) return 0.0;
  if (m.own_oxide == ix.FeO || m.own_oxide == ix.Fe2O3) return AT(x, ix.FeO) + AT(x, ix.Fe2O3);
  return x(m.own_oxide);
}

/// Site fractions of the melt components seen by an activity model.
struct SITE_FRACTIONS {
  double y_Al;      // aluminium
  double tet;       // divisor of Si, Na, K
  double oct;       // divisor of every other oxide
};

/// a = product over the formula oxides of y(i)^stoich(i).
double PRODUCT_FORM(const MINAL_T& m, const RVec& x, const SITE_FRACTIONS& f) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  const int n = std::min(m.stoich.size(), x.size());
  const double* stoich = m.stoich.v.data();  // most entries are zero: a tight scan for the others
  double a = 1.0;
  for (int i = 1; i <= n; ++i) {
    const double e = stoich[i - 1];
    if (!(e > 0.0)) continue;
    double y;
    if (i == ix.Al2O3)
      y = f.y_Al;
    else if (i == ix.SiO2 || i == ix.Na2O || i == ix.K2O)
      y = x(i) / f.tet;
    else
      y = x(i) / f.oct;
    a *= e == 1.0 ? y : std::pow(y, e);  // pow(y, 1) is y exactly
  }
  return a;
}

/// Plagioclase end-members of the mixing-on-sites model (activity model 1).
bool PLAGIOCLASE_SITE_ACTIVITY(const MINAL_T& m, const MELT_CATIONS& c, double al_star, double& a) {
  const CHEM_INDEX_T& ix = CHEM.ix;
  const double V = c.Na + c.K + c.Si;
  const double U = 1.0 - c.H2O - c.Si - 2.0 * (c.Na + c.K);
  const double cm_term = al_star * al_star * c.Si * c.Si / (U * U * U) / (V * V);
  if (m.own_oxide == ix.FeO) a = cm_term * c.Fe;
  else if (m.own_oxide == ix.CaO) a = cm_term * c.Ca;
  else if (m.own_oxide == ix.Na2O) a = c.Na * c.Si * c.Si * c.Si / (V * V * V * V);
  else if (m.own_oxide == ix.K2O) a = c.K * c.Si * c.Si * c.Si / (V * V * V * V);
  else return false;
  return true;
}

double SILICATE_ACTIVITY(const MINAL_T& m, const RVec& x, const MELT_CATIONS& c) {
  double al_star = c.Al - c.Na - c.K;
  if (al_star < 0.0) al_star = kAlStarFloor;
  const double non_network = 1.0 - c.Al - c.Na - c.K - c.Si;
  switch (m.activity_model) {
    case 3:
      return al_star / non_network;
    case 1: {
      double a = 0.0;
      if (m.phase == CHEM.ix.Pl && PLAGIOCLASE_SITE_ACTIVITY(m, c, al_star, a)) return a;
      if (IS_PYROXENE(m.phase) && m.own_oxide == CHEM.ix.Al2O3) return 0.0;
      const double V = c.Na + c.K + c.Si;
      const double U = 1.0 - c.H2O - c.Si - 2.0 * (c.Na + c.K);
      return PRODUCT_FORM(m, x, SITE_FRACTIONS{al_star / V, V, U});
    }
    case 2:
      return PRODUCT_FORM(m, x, SITE_FRACTIONS{1.0, c.Al + c.Si, non_network});
    default:
      return PRODUCT_FORM(m, x, SITE_FRACTIONS{al_star / (c.Al + c.Si), c.Al + c.Si, non_network});
  }
}

double TRACE_COL(int iphase, int itrace, int col) { return CHEM.phases(iphase).trace_d(itrace, col); }

}  // namespace

MELT_CATIONS_T CHEM_MELTCATIONS(const RVec& x) { return CATIONS(x); }

double CHEM_PARAMSGET(const RVec& x, SYSTEM_T& system, std::string_view name, int slot) {
  if (slot >= 1 && slot <= system.cache.size() && system.cache(slot) != 0.0) return system.cache(slot);
  return PARAM_VALUE(x, CATIONS(x), system, name, slot, 0);
}

double CHEM_PARAMSGET(const RVec& x, const MELT_CATIONS_T& cations, SYSTEM_T& system, std::string_view name,
                      int slot) {
  return PARAM_VALUE(x, cations, system, name, slot, 0);
}

bool CHEM_PARAM_KNOWN(std::string_view name) { return FIND_ROW(TEXT_TRIM(name)) != 0; }

void CHEM_PHASEMINALRESOLVETERMS(MINAL_T& minal) {
  const int n = minal.term_name.size();
  minal.term_row.v.assign(static_cast<std::size_t>(n), 0);
  for (int k = 1; k <= n; ++k) minal.term_row(k) = FIND_ROW(TEXT_TRIM(minal.term_name(k)));
}

double CHEM_PHASEMINALGETLNKD(const MINAL_T& minal, const PHASE_T& melt, SYSTEM_T& system) {
  if (minal.term_coef.size() <= 4) return CHEM_PHASEMINALGETLNKD(minal, melt, MELT_CATIONS_T{}, system);
  return CHEM_PHASEMINALGETLNKD(minal, melt, CATIONS(melt.x), system);
}

double CHEM_PHASEMINALGETLNKD(const MINAL_T& minal, const PHASE_T& melt, const MELT_CATIONS_T& cations,
                              SYSTEM_T& system) {
  const int n = minal.term_coef.size();
  if (n == 0) return 0.0;
  const bool resolved = minal.term_row.size() == minal.term_name.size();
  double ln_k = minal.term_coef(1);
  for (int k = 5; k <= n; ++k) {
    const int row = resolved ? minal.term_row(k) : 0;
    ln_k += minal.term_coef(k) * PARAM_VALUE(melt.x, cations, system, minal.term_name(k), minal.term_id(k), row);
  }
  return ln_k;
}

void CHEM_MELTTERMS_UPDATE(MELT_TERMS_T& terms, const RVec& x, SYSTEM_T& system) {
  if (terms.valid && SAME_MELT(terms, x, system)) return;
  TAKE_MELT(terms, x, system);
  ++terms.stamp;
  terms.valid = true;
  terms.cations = CATIONS(x);
  for (int slot = kSlotLnSiO; slot <= kSlotLogfO2; ++slot)
    terms.slot[static_cast<std::size_t>(slot - 1)] = SLOT_VALUE(slot, terms.cations, system);
  AFTER_PARAMETER(terms, system);
}

double CHEM_MELTTERMS_LNKD(MELT_TERMS_T& terms, const MINAL_T& minal, SYSTEM_T& system) {
  const int n = minal.term_coef.size();
  if (n == 0) return 0.0;
  double ln_k = minal.term_coef(1);
  for (int k = 5; k <= n; ++k) ln_k += minal.term_coef(k) * TERM_VALUE(terms, minal, k, system);
  return ln_k;
}

double CHEM_PHASEMINALGETACTIVITY(const MINAL_T& minal, const RVec& x) {
  if (IS_ILMENITE_OR_MAGNETITE(minal.phase)) return OXIDE_MINERAL_ACTIVITY(minal, x);
  return SILICATE_ACTIVITY(minal, x, CATIONS(x));
}

double CHEM_PHASEMINALGETACTIVITY(const MINAL_T& minal, const RVec& x, const MELT_CATIONS_T& cations) {
  if (IS_ILMENITE_OR_MAGNETITE(minal.phase)) return OXIDE_MINERAL_ACTIVITY(minal, x);
  return SILICATE_ACTIVITY(minal, x, cations);
}

double CALC_MODELTK(int iphase, int itrace) {
  const SYSTEM_T& s = CHEM.system;
  const auto c = [&](int col) { return TRACE_COL(iphase, itrace, col); };
  return std::exp(c(2) + c(3) / s.t + c(4) * LOGFO2_OR_ZERO(s));
}

double CALC_MODELCOMPLEX(int iphase, int itrace) {
  const SYSTEM_T& s = CHEM.system;
  const auto c = [&](int col) { return TRACE_COL(iphase, itrace, col); };
  const double wt_sio2 = CHEM.melt().wt(CHEM.ix.SiO2);
  return std::exp(c(2) + c(3) / s.t + c(4) * PRESSURE_BAR_ABOVE_1BAR(s.p) / s.t + c(5) * std::log(wt_sio2) +
                  c(6) * std::log(c(7)));
}
