// Helpers shared by the benchmarks of whole runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "modules/_lib_data.h"

namespace bench {

/// The console output of the runs goes to /dev/null while they are timed.
struct QUIET_STDOUT {
  int saved = -1;
  QUIET_STDOUT() {
    std::fflush(stdout);
    saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QUIET_STDOUT() {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
  }
  QUIET_STDOUT(const QUIET_STDOUT&) = delete;
  QUIET_STDOUT& operator=(const QUIET_STDOUT&) = delete;
};

/// Steps written by the run: the lines of the summary file.
inline long long ROWS_WRITTEN() {
  std::FILE* f = std::fopen(kFileSummary, "rb");
  if (f == nullptr) return 0;
  long long n = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) n += c == '\n';
  std::fclose(f);
  return n;
}

}  // namespace bench
