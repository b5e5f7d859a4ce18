// Cost of one whole crystallization path (a MORB-like basalt with a small
// olivine-plagioclase-augite thermometer set, 1 mol% steps to 80 mol%) and of
// one multiphase-equilibrium call with olivine on the liquidus.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Equil.h"
#include "core/TORVELIX_Run.h"
#include "core/TORVELIX_SampleRecord.h"
#include "modules/_lib_chemistry.h"
#include "modules/_lib_data.h"
#include "modules/_lib_fe.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_thermometry.h"

namespace {

namespace fs = std::filesystem;

// x = a_melt * exp(c1 + B / T_K) per end-member: olivine Fo87 near 1200 degC,
// plagioclase An70 near 1170 degC, augite near 1140 degC on this basalt.
const char* kOlivine =
    "#Fo\tMgO*2+SiO2*1\n\t-14.72\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fa\tFeO*2+SiO2*1\n\t-15.59\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
// An and Ab share the 1/TK slope, so their exponential factors keep the ratio exp(-9.20 + 9.86),
// about 1.93, at every temperature; the zero P/TK and logfO2 terms leave the exponent to
// temperature alone.
const char* kPlagioclase =
    "#An\tCaO*1+Al2O3*2+SiO2*2\n\t-9.20\tconst\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Ab\tNa2O*1+Al2O3*1+SiO2*3\n\t-9.86\tconst\n\t20000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
const char* kAugite =
    "#En\tMgO*1+SiO2*1\n\t-17.14\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Fs\tFeO*1+SiO2*1\n\t-17.72\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n"
    "#Wo\tCaO*1+SiO2*1\n\t-17.29\tconst\n\t25000\t1/TK\n\t0\tP/TK\n\t0\tlogfO2\n";
const char* kCompos =
    "Sample\tSiO2\tTiO2\tAl2O3\tFe2O3\tFeO\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\n"
    "MORB\t50.0\t1.5\t15.0\t1.5\t8.5\t0.2\t8.0\t11.5\t2.6\t0.2\t0.1\n";
const char* kConfig = "NCOMPOS\t1\nFi_STEP\t0.01\nFi_MAX\t0.8\n";

// Binary mode keeps the tabs and newlines as given; a file that cannot be opened is passed over
// without a message.
void WRITE(const fs::path& p, const std::string& s) {
  if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fclose(f);
  }
}

/// A scratch working directory with the thermometers, configuration and
/// table; the chemistry tables are built from it once.
void SET_UP() {
  // Google Benchmark may call a benchmark function several times while it settles the iteration
  // count, and both benchmarks here come through this setup, so only the first call does the work.
  static bool done = false;
  if (done) return;
  done = true;
  const fs::path dir = fs::temp_directory_path() / ("torvelix_bench_path_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  WRITE(dir / "_THERM_Ol.DAT", kOlivine);
  WRITE(dir / "_THERM_Pl.DAT", kPlagioclase);
  WRITE(dir / "_THERM_Ag.DAT", kAugite);
  WRITE(dir / "__INPUT", kConfig);
  WRITE(dir / "__COMPOS", kCompos);
  // The tables are built from the thermometer files of the working directory, so the files and
  // this change of directory must precede CHEM_INIT.
  fs::current_path(dir);
  SOLVER_INIT();
  CHEM_RESET();
  CHEM_INIT();
}

void BM_CrystallizationPath(benchmark::State& state) {
  SET_UP();
  long long steps = 0;
  long long evaluations = 0;
  {
    // The inner scope ends the redirection before the function returns, so the benchmark's own
    // report reaches the console.
    bench::QUIET_STDOUT quiet;
    for (auto _ : state) {
      // The evaluation counter runs on across calls; only its difference belongs to this path.
      const long long e0 = THERMO_EVALUATIONS();
      CONFIG_RESET();
      TORVELIX_RUN();
      evaluations += THERMO_EVALUATIONS() - e0;
      steps += bench::ROWS_WRITTEN();
    }
  }
  state.counters["steps/path"] = benchmark::Counter(static_cast<double>(steps) / state.iterations());
  state.counters["evals/step"] = benchmark::Counter(static_cast<double>(evaluations) / steps);
  // Rate and invert together give elapsed time over steps: 80 steps in 40 ms would read as 0.5 ms.
  state.counters["time/step"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CrystallizationPath)->Unit(benchmark::kMillisecond);

/// The basalt at its olivine liquidus with 5 % olivine crystallized on QFM.
void SET_UP_EQUIL_STATE() {
  // The reset comes first, or it could undo the iron model set next.
  CONFIG_RESET();
  FERAT.FE_MODEL = 3;
  CHEM_PHASESZERO();
  PHASE_T& melt = CHEM.melt();
  // The first eleven values repeat the row of kCompos and the rest are zero; with 15 entries, the
  // loop below needs noxides() to be at most 15.
  const double wt[] = {50.0, 1.5, 15.0, 1.5, 8.5, 0.2, 8.0, 11.5, 2.6, 0.2, 0.1, 0.0, 0.0, 0.0, 0.0};
  for (int i = 1; i <= CHEM.noxides(); ++i) melt.wt(i) = wt[i - 1];
  CHEM_PHASEFROMWT(melt);
  SYSTEM_T& s = CHEM.system;
  s.p = kOneBar_kbar;
  s.t = 1473.15;
  s.t_given.reset();
  s.buffer_index = CHEM.ix.QFM;
  s.buffer_shift = 0.0;
  // Computed from the temperature, pressure and buffer, so these are set before it.
  s.log_fo2 = CHEM_LOGFO2(s.t, s.p, s.buffer_index);
  int status = 0;
  SAMPLE_RECORD_T rec;
  // Equilibrium is called before the extraction so that olivine has its composition when 0.05 of
  // it is taken from the melt.
  TORVELIX_EQUIL(rec, status);
  double dx = 0.05;
  CHEM_PHASEEXTRACT(melt, CHEM.phases(CHEM.ix.Ol), dx, &status);
}

void BM_Equil(benchmark::State& state) {
  SET_UP();
  SET_UP_EQUIL_STATE();
  // Copies by value: the timed call works on the global CHEM, so each iteration puts this state
  // back, with the clock paused, and solves the same problem.
  const Arr1<PHASE_T> phases = CHEM.phases;
  const SYSTEM_T system = CHEM.system;
  long long evaluations = 0;
  SAMPLE_RECORD_T rec;
  for (auto _ : state) {
    state.PauseTiming();
    CHEM.phases = phases;
    CHEM.system = system;
    state.ResumeTiming();
    const long long e0 = THERMO_EVALUATIONS();
    int status = 0;
    TORVELIX_EQUIL(rec, status);
    evaluations += THERMO_EVALUATIONS() - e0;
    benchmark::DoNotOptimize(status);
  }
  state.counters["evals/call"] = benchmark::Counter(static_cast<double>(evaluations) / state.iterations());
}
BENCHMARK(BM_Equil)->Unit(benchmark::kMicrosecond);

}  // namespace
