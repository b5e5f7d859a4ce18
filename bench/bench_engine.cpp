// Whole crystallization paths of the example basalts with the shipped
// thermometer set, by the fast and by the literal engine: per path, per step,
// thermometer evaluations and balancing moves per step; and how the cost
// grows with the number of samples and with the number of steps.
//
//   build/bench/torvelix_bench --benchmark_filter=Path
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Reset.h"
#include "core/TORVELIX_Run.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_data.h"
#include "modules/_lib_solver.h"
#include "modules/_lib_thermometry.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExample = fs::path(TORVELIX_SOURCE_DIR) / "examples" / "basalts";

std::string READ(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WRITE(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary);
  f << s;
}

/// A MORB beside the example's basalts, in the example's columns (wt%, MnO
/// not given): Allan et al. (1989), as in the comparison with rhyolite-MELTS.
const char* const kMorbAllan89 = "MORB-Allan89\t48.68\t1.01\t17.64\t0.89\t7.59\t0\t9.10\t12.45\t2.65\t0.03\t0.08\t1";

/// The example's row of `sample` (or the MORB above), with its pressure
/// column set to `p_kbar`.
std::string SAMPLE_ROW(const std::string& sample, const char* p_kbar) {
  std::istringstream in(READ(kExample / "__COMPOS") + "\n" + kMorbAllan89 + "\n");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(sample + "\t", 0) != 0) continue;
    return line.substr(0, line.rfind('\t') + 1) + p_kbar;
  }
  return "";
}

struct PATH_T {
  std::string sample;
  const char* p_kbar;  // the example's 1 kbar, or 1 bar
  bool fractional;
  ENGINE_MODE mode;
  int copies = 1;      // rows of the table (the same sample repeated)
  double fi_step = 0.01;
};

/// A scratch working directory holding the example's thermometers, a table
/// and a configuration for the path; the tables are rebuilt from it.
void SET_UP(const PATH_T& p) {
  static const fs::path dir = fs::temp_directory_path() / ("torvelix_bench_engine_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(kExample))
    if (e.path().filename().string().rfind("_THERM_", 0) == 0)
      fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
  const std::string example_table = READ(kExample / "__COMPOS");
  std::string table = example_table.substr(0, example_table.find('\n') + 1);
  for (int i = 0; i < p.copies; ++i) table += SAMPLE_ROW(p.sample, p.p_kbar) + "\n";
  WRITE(dir / "__COMPOS", table);
  std::string config = "ROUTE\tCRYST\nFCOMPOS\t__COMPOS\nBUF_TITLE\tQFM\nBUF_SHIFT\t0\nFe_MODEL\t3\nFi_MAX\t0.8\n";
  config += "NCOMPOS\t" + std::to_string(p.copies) + "\nFi_STEP\t" + std::to_string(p.fi_step) + "\n";
  if (p.fractional)
    for (const char* code : {"OL", "PL", "AG", "PG", "OP", "IL", "MT"}) config += std::string(code) + "_FRACT\t1\n";
  WRITE(dir / "__INPUT", config);
  fs::current_path(dir);
  SOLVER_INIT();
  ENGINE_SET_MODE(p.mode);
  TORVELIX_RESET();
}

void RUN_PATHS(benchmark::State& state, const PATH_T& p) {
  SET_UP(p);
  long long steps = 0, evaluations = 0, moves = 0;
  {
    bench::QUIET_STDOUT quiet;
    for (auto _ : state) {
      CONFIG_RESET();
      const long long e0 = THERMO_EVALUATIONS();
      ENGINE.counts = ENGINE_COUNTS_T{};
      try {
        TORVELIX_RUN();
      } catch (const ProgramEnd&) {
        // a path that ends the program ends its run here; its rows count
      }
      evaluations += THERMO_EVALUATIONS() - e0;
      moves += ENGINE.counts.balance_moves + ENGINE.counts.newton_moves;
      steps += bench::ROWS_WRITTEN();
    }
  }
  ENGINE_SET_MODE(ENGINE_MODE::kFast);
  const double n = static_cast<double>(state.iterations());
  state.counters["steps"] = benchmark::Counter(static_cast<double>(steps) / n);
  state.counters["evals/step"] = benchmark::Counter(static_cast<double>(evaluations) / static_cast<double>(steps));
  state.counters["moves/step"] = benchmark::Counter(static_cast<double>(moves) / static_cast<double>(steps));
  state.counters["time/step"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const char* const kSamples[] = {"BIR-1", "BHVO-2", "BCR-2", "MORB-Gale13", "MORB-Allan89"};

/// Every example basalt at 1 kbar and the MORB at 1 bar, both routes, both
/// engines. The literal engine's equilibrium paths take seconds to minutes: one
/// iteration each.
void REGISTER_PATHS() {
  struct CONDITION {
    const char* label;
    const char* p_kbar;
  };
  for (const ENGINE_MODE mode : {ENGINE_MODE::kFast, ENGINE_MODE::kLiteral}) {
    for (const bool fractional : {true, false}) {
      for (const char* s : kSamples) {
        for (const CONDITION c : {CONDITION{"1kbar", "1"}, CONDITION{"1bar", "0.001"}}) {
          if (std::string(c.p_kbar) == "0.001" && std::string(s) != "MORB-Gale13") continue;
          const std::string name = std::string("Path/") + s + "/" + c.label + (fractional ? "/fractional" : "/equilibrium") +
                                   (mode == ENGINE_MODE::kFast ? "/fast" : "/literal");
          const PATH_T p{s, c.p_kbar, fractional, mode};
          auto* b = benchmark::RegisterBenchmark(name.c_str(), [p](benchmark::State& st) { RUN_PATHS(st, p); });
          b->Unit(benchmark::kMillisecond);
          if (mode == ENGINE_MODE::kLiteral) b->Iterations(1);
        }
      }
    }
  }
  // Cost linear in the samples and in the steps: the fractional MORB path
  // repeated, and with ever finer steps.
  for (const int copies : {1, 2, 4, 8}) {
    const PATH_T p{"MORB-Gale13", "1", true, ENGINE_MODE::kFast, copies};
    benchmark::RegisterBenchmark(("Scale/samples:" + std::to_string(copies)).c_str(),
                                 [p](benchmark::State& st) { RUN_PATHS(st, p); })
        ->Unit(benchmark::kMillisecond);
  }
  for (const double step : {0.02, 0.01, 0.005, 0.0025}) {
    const PATH_T p{"MORB-Gale13", "1", true, ENGINE_MODE::kFast, 1, step};
    benchmark::RegisterBenchmark(("Scale/fi_step:" + std::to_string(step)).c_str(),
                                 [p](benchmark::State& st) { RUN_PATHS(st, p); })
        ->Unit(benchmark::kMillisecond);
  }
}

const int kRegistered = (REGISTER_PATHS(), 0);

}  // namespace
