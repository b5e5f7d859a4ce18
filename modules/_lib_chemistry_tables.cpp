// The chemistry tables: oxides, trace elements, phases with their end-members
// and oxygen buffers, built once at start-up, with their lookups.
#include "modules/_lib_chemistry.h"
#include "modules/_lib_text.h"

// Its tables are indexed from 1. CHEM_INIT appends their rows and CHEM_RESET puts back an empty
// state.
MLIB_CHEM_STATE CHEM;

namespace {

// Fixed widths of the table text fields.
constexpr std::size_t kOxideNameLen = 6;
constexpr std::size_t kTraceNameLen = 2;
constexpr std::size_t kBufferTitleLen = 12;
constexpr std::size_t kBufferRefLen = 64;
constexpr std::size_t kPhaseNameLen = 16;
constexpr std::size_t kPhaseShortLen = 4;
constexpr std::size_t kPhaseCodeLen = 2;
constexpr std::size_t kMinalNameLen = 8;

/// Major-element components: name, molar mass (g/mol), molar volume (cm3/mol),
/// cations and oxygens per formula.
struct OxideRow {
  const char* name;
  // The conversions divide mass and volume by cations to work per single-cation mole: Al2O3 gives
  // 101.961277 / 2 = 50.98 g.
  double mass, volume, cations, oxygens;
};
// Row order fixes the oxide numbers, SiO2 being 1 and H2O 15; composition vectors are read by the
// same numbers.
constexpr OxideRow kOxides[] = {
    {"SiO2", 60.0843, 27.2, 1, 2},       {"TiO2", 79.8658, 23.57, 1, 2},    {"Al2O3", 101.961277, 35.85, 2, 3},
    {"Fe2O3", 159.6882, 12.38, 2, 3},    {"FeO", 71.8444, 12.38, 1, 1},     {"MnO", 70.937445, 12.38, 1, 1},
    {"MgO", 40.3044, 12.17, 1, 1},       {"CaO", 56.0774, 15.21, 1, 1},     {"Na2O", 61.978939, 27.54, 2, 1},
    {"K2O", 94.196, 45.17, 2, 1},        {"P2O5", 141.944524, 55.0, 2, 5},  {"Cr2O3", 151.9904, 46.0, 2, 3},
    {"NiO", 74.6928, 12.38, 1, 1},       {"S", 32.065, 15.0, 1, 1},         {"H2O", 18.01528, 16.0, 2, 1},
};

// Must stay in step with the slots array of KEEP_TRACE_INDICES, which is paired with it by
// position.
constexpr const char* kTraces[] = {"Sc", "V", "Sr", "Ba", "Rb", "La", "Ce", "Nd",
                                   "Sm", "Eu", "Gd", "Dy", "Er", "Yb", "Lu"};

/// Oxygen buffers: log10 fO2 = b/T + a + c (P - 1)/T (T in K, P in bar).
/// Each row keeps the short reference the "-info" report prints; the papers
/// (docs/references.md): Myers&Eugster 1983 [Myers1983], Huebner 1971
/// [Huebner1971], Myers&Gunter 1979 [Myers1979], Woermann et al. 1977
/// [Woermann1977, not identified], French 1966 [French1966], Ulmer&Luth 1991
/// [Ulmer1991]. AIR and CONST are fixed values, not fits.
struct BufferRow {
  const char* title;
  const char* reference;
  // The rows give a, the constant, before b, the 1/T coefficient, although the formula names b
  // first.
  double a, b, c;
};
// Some rows share coefficients under two titles, such as IW and Fe-FeO, so either title can be
// looked up. A row with b = c = 0 gives its a at any T and P.
constexpr BufferRow kBuffers[] = {
    {"IW", "Myers&Eugster, 1983", 6.471, -26834.7, 0.055},
    {"Fe-FeO", "Myers,Eugster, 1983", 6.471, -26834.7, 0.055},
    {"WM", "Myers&Eugster, 1983", 16.092, -36951.3, 0.083},
    {"IM", "Huebner J.S., 1971", 8.99, -29260.0, 0.061},
    {"MH", "Myers&Eugster, 1983", 13.48, -23847.6, 0.019},
    {"QFM", "Myers&Eugster, 1983", 8.29, -24441.9, 0.092},
    {"IQF", "Myers&Eugster, 1983", 6.396, -27517.5, 0.05},
    {"NNO", "Huebner J.S., 1971", 9.36, -24930.0, 0.046},
    {"CCO", "Myers&Gunter, 1979", 7.936, -25070.0, 0.055},
    {"Co-CoO", "Myers,Gunter, 1979", 7.936, -25070.0, 0.055},
    {"COC>5", "Woermann et al., 1977", 2.74, -19559.0, 0.13},
    {"COC<5", "French B.H., 1966", -0.044, -20586.0, -0.028},
    {"GRA", "Ulmer&Luth, 1991", 4.62, -22324.0, 0.189},
    {"AIR", "Air", -0.68, 0, 0},
    {"Air", "Air", -0.68, 0, 0},
    {"CONST", "Arbitary buffer for constant fugacity", 0, 0, 0},
};

// Linear search that returns the 1-based position of the first match, so a later duplicate name is
// not reached; `field` picks the text to compare.
template <class T, class Name>
int FIND_BY_NAME(const Arr1<T>& table, std::string_view name, Name field) {
  for (int i = 1; i <= table.size(); ++i)
    if (TEXT_EQ(field(table(i)), name)) return i;
  // No valid index is negative, so callers can test for < 1; CHEM_LOGFO2 answers 0 for a buffer
  // index of -1.
  return -1;
}

// Needs the oxide table filled first, since a name not found is kept as -1. Rows are only
// appended, so the kept numbers stay right when more are added.
void KEEP_OXIDE_INDICES(CHEM_INDEX_T& ix) {
  ix.SiO2 = CHEM_OXIDEINDEX("SiO2");
  ix.TiO2 = CHEM_OXIDEINDEX("TiO2");
  ix.Al2O3 = CHEM_OXIDEINDEX("Al2O3");
  ix.Fe2O3 = CHEM_OXIDEINDEX("Fe2O3");
  ix.FeO = CHEM_OXIDEINDEX("FeO");
  ix.MnO = CHEM_OXIDEINDEX("MnO");
  ix.MgO = CHEM_OXIDEINDEX("MgO");
  ix.CaO = CHEM_OXIDEINDEX("CaO");
  ix.Na2O = CHEM_OXIDEINDEX("Na2O");
  ix.K2O = CHEM_OXIDEINDEX("K2O");
  ix.P2O5 = CHEM_OXIDEINDEX("P2O5");
  ix.Cr2O3 = CHEM_OXIDEINDEX("Cr2O3");
  ix.NiO = CHEM_OXIDEINDEX("NiO");
  ix.S = CHEM_OXIDEINDEX("S");
  ix.H2O = CHEM_OXIDEINDEX("H2O");
}

void KEEP_TRACE_INDICES(CHEM_INDEX_T& ix) {
  int* slots[] = {&ix.Sc, &ix.V,  &ix.Sr, &ix.Ba, &ix.Rb, &ix.La, &ix.Ce, &ix.Nd,
                  &ix.Sm, &ix.Eu, &ix.Gd, &ix.Dy, &ix.Er, &ix.Yb, &ix.Lu};
  // The loop runs over the names, so each name needs a slot at the same position; a swapped pair
  // would store one element's index under the other.
  for (std::size_t i = 0; i < std::size(kTraces); ++i) *slots[i] = CHEM_TRACEINDEX(kTraces[i]);
}

/// Registers one phase and its end-members; `kept` receives the indices of the
/// end-members the program refers to by name (nullptr for those it does not).
int ADD_PHASE(const char* name, const char* short_name, const char* code,
              std::initializer_list<std::pair<const char*, int*>> minals) {
  // The phase has to be in the table first, because CHEM_PHASEMINALADD reaches it through this
  // index.
  const int ip = CHEM_PHASEADD(name, short_name, code);
  for (const auto& [minal, kept] : minals) {
    const int k = CHEM_PHASEMINALADD(ip, minal);
    if (kept) *kept = k;
  }
  return ip;
}

// Call order sets the phase numbers, from 1 for the melt to 9 for the sulfide. End-member numbers
// count within their own phase: Mn is 3 in olivine but 5 in augite.
void REGISTER_PHASES(CHEM_INDEX_T& ix) {
  ix.Lq = ADD_PHASE("Melt", "Melt", "Lq", {});
  ix.Ol = ADD_PHASE("Olivine", "Oliv", "Ol",
                    {{"Fo", &ix.ol_Fo}, {"Fa", &ix.ol_Fa}, {"Mn", &ix.ol_Mn}, {"Ca", &ix.ol_Ca}, {"Ni", &ix.ol_Ni}});
  ix.Pl = ADD_PHASE("Plagioclase", "Plag", "Pl",
                    {{"An", &ix.pl_An}, {"Ab", &ix.pl_Ab}, {"Or", &ix.pl_Or}, {"Fe", &ix.pl_Fe}});
  ix.Ag = ADD_PHASE("Augite", "Aug", "Ag",
                    {{"En", &ix.ag_En}, {"Fs", &ix.ag_Fs}, {"Wo", &ix.ag_Wo}, {"Al", &ix.ag_Al},
                     {"Mn", nullptr}, {"Ni", nullptr}});
  ix.Pg = ADD_PHASE("Pigeonite", "Pig", "Pg",
                    {{"En", &ix.pg_En}, {"Fs", &ix.pg_Fs}, {"Wo", &ix.pg_Wo}, {"Al", &ix.pg_Al},
                     {"Mn", nullptr}, {"Ni", nullptr}});
  ix.Op = ADD_PHASE("Orthopyroxene", "Opx", "Op",
                    {{"En", &ix.op_En}, {"Fs", &ix.op_Fs}, {"Wo", &ix.op_Wo}, {"Al", &ix.op_Al},
                     {"Mn", nullptr}, {"Ni", nullptr}});
  ix.Il = ADD_PHASE("Ilmenite", "Ilm", "Il",
                    {{"Ti", &ix.il_Ti}, {"Fe3", &ix.il_Fe3}, {"Fe2", &ix.il_Fe2}, {"Al", &ix.il_Al}, {"Mg", &ix.il_Mg}});
  ix.Mt = ADD_PHASE("Magnetite", "Mgn", "Mt",
                    {{"Ti", &ix.mt_Ti}, {"Fe3", &ix.mt_Fe3}, {"Fe2", &ix.mt_Fe2}, {"Al", &ix.mt_Al}, {"Mg", &ix.mt_Mg}});
  ix.Sf = ADD_PHASE("Sulfide", "Sulf", "Sf", {{"Fe", &ix.sf_Fe}, {"Ni", &ix.sf_Ni}, {"S", &ix.sf_S}});
}

}  // namespace

// Like the other add functions, returns the new row's 1-based index, which is the table size after
// the append. Names are not checked for duplicates.
int CHEM_OXIDEADD(std::string_view name, double mass, double volume, double cations, double oxygens) {
  CHEM.oxides.push_back(OXIDE_T{TEXT_FIXED(name, kOxideNameLen), mass, volume, cations, oxygens});
  return CHEM.oxides.size();
}

int CHEM_TRACEADD(std::string_view name) {
  CHEM.traces.push_back(TRACE_T{TEXT_FIXED(name, kTraceNameLen)});
  return CHEM.traces.size();
}

int CHEM_BUFFERSADD(std::string_view title, std::string_view reference, double a, double b, double c) {
  CHEM.buffers.push_back(
      BUFFER_T{TEXT_FIXED(title, kBufferTitleLen), TEXT_FIXED(reference, kBufferRefLen), a, b, c});
  return CHEM.buffers.size();
}

int CHEM_PHASEADD(std::string_view name, std::string_view short_name, std::string_view code) {
  PHASE_T phase;
  phase.name = TEXT_FIXED(name, kPhaseNameLen);
  phase.short_name = TEXT_FIXED(short_name, kPhaseShortLen);
  phase.code = TEXT_FIXED(code, kPhaseCodeLen);
  // Set before the append, hence the + 1; it equals the index returned below.
  phase.index = CHEM.phases.size() + 1;
  // Sizes the composition and trace arrays from the current oxide and trace counts, so both tables
  // must be complete by now: arrays that already hold elements are not resized later.
  CHEM_PHASEZERO(phase);
  CHEM.phases.push_back(std::move(phase));
  return CHEM.phases.size();
}

int CHEM_PHASEMINALADD(int phase_index, std::string_view name) {
  PHASE_T& phase = CHEM.phases(phase_index);
  MINAL_T minal;
  minal.name = TEXT_FIXED(name, kMinalNameLen);
  minal.phase = phase_index;
  CHEM_PHASEENDMEMEBERZERO(minal);
  // Both lists receive the end-member in the same order, so one index serves minals and
  // minals_given alike.
  phase.minals.push_back(minal);
  phase.minals_given.push_back(minal);
  return phase.minals.size();
}

int CHEM_OXIDEINDEX(std::string_view name) {
  return FIND_BY_NAME(CHEM.oxides, name, [](const OXIDE_T& o) -> const std::string& { return o.name; });
}

int CHEM_TRACEINDEX(std::string_view name) {
  return FIND_BY_NAME(CHEM.traces, name, [](const TRACE_T& t) -> const std::string& { return t.name; });
}

int CHEM_PHASEMINALINDEX(const PHASE_T& phase, std::string_view name) {
  return FIND_BY_NAME(phase.minals, name, [](const MINAL_T& m) -> const std::string& { return m.name; });
}

int CHEM_BUFFERINDEX(std::string_view title) {
  return FIND_BY_NAME(CHEM.buffers, title, [](const BUFFER_T& b) -> const std::string& { return b.title; });
}

// The exact title is tried first because AIR and Air differ only in case. Otherwise the first
// match in table order wins: "air" gives 14, the AIR row.
int CHEM_BUFFERINDEX_ANYCASE(std::string_view title) {
  const int exact = CHEM_BUFFERINDEX(title);
  if (exact != -1) return exact;
  // Both sides are trimmed as well as upper-cased, since stored titles have a fixed width.
  const std::string wanted = UPCASE(TEXT_TRIM(title));
  for (int i = 1; i <= CHEM.buffers.size(); ++i)
    if (UPCASE(TEXT_TRIM(CHEM.buffers(i).title)) == wanted) return i;
  return -1;
}

std::string CHEM_BUFFERTITLES() {
  std::string out;
  for (const BUFFER_T& b : CHEM.buffers) out += (out.empty() ? "" : ", ") + std::string(TEXT_TRIM(b.title));
  return out;
}

void CHEM_PHASESINIT() {
  REGISTER_PHASES(CHEM.ix);
  // Has to follow registration, because CHEM_PHASEZERO marks each new phase active.
  CHEM.phases(CHEM.ix.Sf).active = false;  // the sulfide takes no part in the silicate balance
  for (PHASE_T& phase : CHEM.phases) CHEM_PHASEINITTHERMO(phase);
}

// The order matters: phases size their arrays from the oxide and trace tables, and indices are
// looked up only once their table is filled. A second call without CHEM_RESET would append every
// row again.
void CHEM_INIT() {
  for (const OxideRow& o : kOxides) CHEM_OXIDEADD(o.name, o.mass, o.volume, o.cations, o.oxygens);
  KEEP_OXIDE_INDICES(CHEM.ix);
  for (const char* t : kTraces) CHEM_TRACEADD(t);
  KEEP_TRACE_INDICES(CHEM.ix);
  CHEM_PHASESINIT();
  for (const BufferRow& b : kBuffers) CHEM_BUFFERSADD(b.title, b.reference, b.a, b.b, b.c);
  CHEM.ix.IW = CHEM_BUFFERINDEX("IW");
  CHEM.ix.WM = CHEM_BUFFERINDEX("WM");
  // DELTA_QFM reads this index and, if it is below 1, returns the sample's log fO2 without
  // subtracting the buffer.
  CHEM.ix.QFM = CHEM_BUFFERINDEX("QFM");
  CHEM.ix.NNO = CHEM_BUFFERINDEX("NNO");
  ARR_ALLOCATE_F_1(CHEM.system.trace_start, CHEM.ntraces());
  // Zeros mean empty slots: the parameter lookup takes a cached value only when it is not 0, and
  // otherwise computes it.
  ARR_ALLOCATE_F_1(CHEM.system.cache, kCacheSlots);
}

// Drops the kept indices along with the tables, so CHEM_INIT must run before further use. The
// records generation lives outside CHEM and goes on counting, so melt terms stored before the
// reset no longer match once the phases are registered again.
void CHEM_RESET() { CHEM = MLIB_CHEM_STATE{}; }
