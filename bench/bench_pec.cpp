// Cost of the melt-inclusion correction in one run: 200 inclusions of a
// basalt (MgO 6 to 10 wt%, host Fo 84 to 89, every third with the trapped
// melt's FeOt, so with the Fe-loss iteration) and the same as primary melts
// brought to Fo 90, with the example's thermometers; CPU per inclusion.
//
//   build/bench/torvelix_bench --benchmark_filter=Olivine
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Reset.h"
#include "core/TORVELIX_Run.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_solver.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(TORVELIX_SOURCE_DIR) / "examples" / "basalts";
constexpr int kInclusions = 200;

void WRITE(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

/// A scratch working directory with the example's thermometers, the
/// inclusions and the route's configuration; the tables are rebuilt from it.
void SET_UP(const char* route) {
  static const fs::path dir = fs::temp_directory_path() / ("torvelix_bench_pec_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(kExample))
    if (e.path().filename().string().rfind("_THERM_", 0) == 0)
      fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
  std::string table =
      "Sample\tSiO2\tTiO2\tAl2O3\tFeOt\tMnO\tMgO\tCaO\tNa2O\tK2O\tP2O5\tNiO\tH2O\tFo(host)\tFeOt(initial)\n";
  for (int i = 0; i < kInclusions; ++i) {
    const double mgo = 6.0 + (i * 13 % 40) / 10.0, host = 84.0 + (i * 37 % 50) / 10.0;
    table += fmt::format("MI-{}\t50.5\t1.5\t15.2\t9.5\t0.17\t{:.2f}\t11.6\t2.6\t0.15\t0.13\t0.02\t1.0\t{:.2f}\t{}\n", i,
                         mgo, host, i % 3 == 0 ? fmt::format("{:.2f}", 9.5 + (i % 5) / 5.0) : "");
  }
  WRITE(dir / "__COMPOS", table);
  WRITE(dir / "__INPUT", fmt::format("ROUTE\t{}\nNCOMPOS\t{}\nP,kbar\t1\nBUF_TITLE\tQFM\n", route, kInclusions));
  fs::current_path(dir);
  SOLVER_INIT();
  TORVELIX_RESET();
}

void RUN(benchmark::State& state, const char* route) {
  SET_UP(route);
  long long rows = 0;
  {
    bench::QUIET_STDOUT quiet;
    for (auto _ : state) {
      CONFIG_RESET();
      try {
        TORVELIX_RUN();
      } catch (const ProgramEnd&) {
        // a run with skipped rows ends with status 1: its rows count
      }
      rows += bench::ROWS_WRITTEN();
    }
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
  // every row of the table, the ones skipped (no olivine on the liquidus) included
  state.counters["time/inclusion"] =
      benchmark::Counter(static_cast<double>(kInclusions) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OlivinePec(benchmark::State& state) { RUN(state, "PEC"); }
void BM_OlivinePrimary(benchmark::State& state) { RUN(state, "PRIMARY"); }

}  // namespace

BENCHMARK(BM_OlivinePec)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_OlivinePrimary)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
