// Cost of one saturation-temperature call on a basalt: a two-end-member
// olivine and a four-end-member plagioclase thermometer of ten terms each,
// searched from the cold bracket or from the previous temperature, alone or
// the two minerals on one melt.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "modules/_lib_solver.h"
#include "modules/_lib_thermometry.h"

namespace {

namespace fs = std::filesystem;

/// One end-member block: constant, the T, P and fO2 terms, six composition terms.
std::string BLOCK(const char* header, double c1, double inv_t) {
  return std::string(header) + "\n\t" + std::to_string(c1) + "\tconst\n\t" + std::to_string(inv_t) +
         "\t1/TK\n\t0.4\tP/TK\n\t0.01\tlogfO2\n"
         "\t0.10\tln(Si/O)\n\t-0.05\tln(Si/(Si+Al))\n\t0.02\tln(1-(Na+K)/(Si+Al))\n"
         "\t-0.30\tNBO/T\n\t0.05\tln((1-Mg)/(1-Fe))\n\t0.01\tNa+K\n";
}

const std::string kOlivine = BLOCK("#Fo\tMgO*2+SiO2*1", -8.2, 15000) + BLOCK("#Fa\tFeO*2+SiO2*1", -7.1, 12000);
const std::string kPlagioclase =
    BLOCK("#An\tCaO*1+Al2O3*2+SiO2*2", -5.0, 12000) + BLOCK("#Ab\tNa2O*1+Al2O3*1+SiO2*3", -4.0, 7000) +
    BLOCK("#Or\tK2O*1+Al2O3*1+SiO2*3", -6.0, 6000) + BLOCK("#Fe\tFeO*1+Al2O3*2+SiO2*2", -8.0, 6000);
const std::string kPlagioclaseInf = "#An\n#Ab\n#Or\n#Fe\n";

struct Oxide {
  const char* name;
  double wt;
};
constexpr Oxide kBasalt[] = {{"SiO2", 49.5}, {"TiO2", 1.5}, {"Al2O3", 15.5}, {"Fe2O3", 1.5}, {"FeO", 8.5},
                             {"MnO", 0.17},  {"MgO", 8.0},  {"CaO", 11.0},   {"Na2O", 2.6},  {"K2O", 0.3},
                             {"P2O5", 0.15}};

void WRITE(const fs::path& p, const std::string& s) {
  if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
  }
}

/// Builds the tables from thermometer files written to a scratch directory
/// and sets up the basaltic melt at 1 kbar on QFM.
void SET_UP_BASALT() {
  static bool done = false;
  if (done) return;
  done = true;
  const fs::path old = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("torvelix_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  WRITE(dir / "_THERM_Ol.DAT", kOlivine);
  WRITE(dir / "_THERM_Pl.DAT", kPlagioclase);
  WRITE(dir / "_THERM_Pl.INF", kPlagioclaseInf);
  fs::current_path(dir);
  SOLVER_INIT();
  CHEM_INIT();
  fs::current_path(old);
  fs::remove_all(dir);
  PHASE_T& melt = CHEM.melt();
  for (const Oxide& o : kBasalt) melt.wt(CHEM_OXIDEINDEX(o.name)) = o.wt;
  CHEM_PHASEFROMWT(melt);
  CHEM.system.t = 1473.15;
  CHEM.system.p = 1.0;
  CHEM.system.buffer_index = CHEM.ix.QFM;
  double T = CHEM.system.t, P = CHEM.system.p;
  CHEM.system.log_fo2 = CHEM_LOGFO2(T, P, CHEM.ix.QFM);
}

/// Relative change of the melt's MgO between the two compositions a drifting
/// melt alternates between: the saturation temperature moves by a fraction of
/// a kelvin, as from one call to the next along a crystallization path.
constexpr double kMgODrift = 1e-3;

/// The basalt's mole fractions with MgO raised by kMgODrift (the melt itself
/// is left as it was).
RVec DRIFTED_MELT_X() {
  PHASE_T& melt = CHEM.melt();
  const RVec x = melt.x;
  const int mgo = CHEM_OXIDEINDEX("MgO");
  const double wt = melt.wt(mgo);
  melt.wt(mgo) = wt * (1.0 + kMgODrift);
  CHEM_PHASEFROMWT(melt);
  RVec drifted = melt.x;
  melt.wt(mgo) = wt;
  CHEM_PHASEFROMWT(melt);
  melt.x = x;
  return drifted;
}

/// How the thermometer is called: which phase, whether the search starts at
/// the previous temperature, and whether the melt drifts between calls.
struct CALLS {
  bool plagioclase;
  bool warm;
  bool drift;
};

void BM_THERMO_PHASEGET(benchmark::State& state, CALLS calls) {
  SET_UP_BASALT();
  PHASE_T& phase = CHEM.phases(calls.plagioclase ? CHEM.ix.Pl : CHEM.ix.Ol);
  PHASE_T& melt = CHEM.melt();
  const RVec steady = melt.x;
  const RVec drifted = DRIFTED_MELT_X();
  THERMO.warm_start = calls.warm;
  int status = 0;
  THERMO_PHASEGET(phase, phase.t, status);  // a previous temperature for the first call
  const long long evaluations_before = THERMO_EVALUATIONS();
  bool odd = false;
  for (auto _ : state) {
    if (calls.drift) {
      odd = !odd;
      const RVec& next = odd ? drifted : steady;
      melt.x.v.assign(next.begin(), next.end());  // in place: no allocation in the timed loop
    }
    THERMO_PHASEGET(phase, phase.t, status);
    benchmark::DoNotOptimize(phase.t);
  }
  melt.x = steady;
  THERMO.warm_start = true;
  if (status != 0) state.SkipWithError("thermometer failed");
  const double n = static_cast<double>(state.iterations());
  state.counters["evaluations/call"] = static_cast<double>(THERMO_EVALUATIONS() - evaluations_before) / n;
  state.counters["T_C"] = phase.t - kZeroCelsius_K;
}

/// Olivine and plagioclase one after the other on each melt, the melt drifting
/// between the pairs: the minerals of one multiphase step on one melt.
void BM_THERMO_TWO_MINERALS_ONE_MELT(benchmark::State& state) {
  SET_UP_BASALT();
  PHASE_T& ol = CHEM.phases(CHEM.ix.Ol);
  PHASE_T& pl = CHEM.phases(CHEM.ix.Pl);
  PHASE_T& melt = CHEM.melt();
  const RVec steady = melt.x;
  const RVec drifted = DRIFTED_MELT_X();
  int status = 0;
  THERMO_PHASEGET(ol, ol.t, status);
  THERMO_PHASEGET(pl, pl.t, status);
  bool odd = false;
  for (auto _ : state) {
    odd = !odd;
    const RVec& next = odd ? drifted : steady;
    melt.x.v.assign(next.begin(), next.end());
    THERMO_PHASEGET(ol, ol.t, status);
    THERMO_PHASEGET(pl, pl.t, status);
    benchmark::DoNotOptimize(pl.t);
  }
  melt.x = steady;
  if (status != 0) state.SkipWithError("thermometer failed");
}

void BM_THERMO_PHASEGETCOMPOS(benchmark::State& state) {
  SET_UP_BASALT();
  PHASE_T& phase = CHEM.phases(CHEM.ix.Pl);
  int status = 0;
  THERMO_PHASEGET(phase, phase.t, status);  // registers the plagioclase
  double T = 1300.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(THERMO_PHASEGETCOMPOS(T));
    T = T < 1600.0 ? T + 0.5 : 1300.0;
  }
}

}  // namespace

// The cold bracket of every call, as calibrated, and the search from the
// previous temperature, on a steady melt and on one that drifts between calls.
BENCHMARK_CAPTURE(BM_THERMO_PHASEGET, olivine_2_members, CALLS{false, false, false});
BENCHMARK_CAPTURE(BM_THERMO_PHASEGET, olivine_2_members_warm, CALLS{false, true, false});
BENCHMARK_CAPTURE(BM_THERMO_PHASEGET, olivine_drifting_melt, CALLS{false, false, true});
BENCHMARK_CAPTURE(BM_THERMO_PHASEGET, olivine_drifting_melt_warm, CALLS{false, true, true});
BENCHMARK_CAPTURE(BM_THERMO_PHASEGET, plagioclase_4_members, CALLS{true, false, false});
BENCHMARK_CAPTURE(BM_THERMO_PHASEGET, plagioclase_4_members_warm, CALLS{true, true, false});
BENCHMARK_CAPTURE(BM_THERMO_PHASEGET, plagioclase_drifting_melt, CALLS{true, false, true});
BENCHMARK_CAPTURE(BM_THERMO_PHASEGET, plagioclase_drifting_melt_warm, CALLS{true, true, true});
BENCHMARK(BM_THERMO_TWO_MINERALS_ONE_MELT);
BENCHMARK(BM_THERMO_PHASEGETCOMPOS);
