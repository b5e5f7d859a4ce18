#include "modules/_lib_calc.h"

#include <pmmintrin.h>
#include <xmmintrin.h>

#include <cstdio>
#include <ctime>
#include <set>

RVec ARR_TO_1(const RVec& a) {
  RVec r;
  ARR_TO_1_INTO(a, r);
  return r;
}

void ARR_TO_1_INPLACE(RVec& a) {
  double s = 0.0;
  for (double e : a.v) s += e;
  if (s == 0.0) {  // an all-zero or cancelling vector stays zero; NaN != 0
    for (double& e : a.v) e = 0.0;
    return;
  }
  for (double& e : a.v) e /= s;
}

void ARR_TO_1_INTO(const RVec& a, RVec& r) {
  if (&r != &a) r.v.assign(a.v.begin(), a.v.end());
  ARR_TO_1_INPLACE(r);
}

void ARR_ALLOCATE_F_1(RVec& a, int n) {
  a.v.assign(static_cast<std::size_t>(n > 0 ? n : 0), 0.0);
}

double ARR_SUM(const RVec& a) {
  double s = 0.0;
  for (double e : a.v) s += e;
  return s;
}

double ARR_MIN(const RVec& a) {
  double m = kHuge;
  for (double e : a.v) m = e < m ? e : m;
  return m;
}

std::string UPCASE(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string TRIM_FULL(std::string_view s) {
  std::size_t first = 0;
  while (first < s.size() && (s[first] == ' ' || s[first] == '\t')) ++first;
  std::size_t last = s.size();
  while (last > first && s[last - 1] == ' ') --last;
  return std::string(s.substr(first, last - first));
}

void CALC_FLUSH_SUBNORMALS() {
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
}

std::string LOCAL_TIME_TEXT(const char* layout) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, layout, &local);
  return std::string(buf, n);
}

void PROGRAM_END(int status) {
  std::fflush(stdout);
  throw ProgramEnd{status};
}

void PROGRAM_FAIL(std::string_view message) {
  std::string line = " ";
  line += message;
  CONSOLE_LINE(line);
  PROGRAM_END(kExitFailure);
}

void CONSOLE_LINE(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Every line reaches the terminal or file at once: a run stopped by a
  // signal keeps every line it printed.
  std::fflush(stdout);
}

namespace {
/// Error lines already printed for the current sample of a run: the same
/// failure met again in the same sample is not printed again. Outside the
/// samples of a run every line is printed.
struct SAMPLE_ERRORS_T {
  bool in_sample = false;
  std::set<std::string> printed;
  std::string context;  // appended to every line of the sample
};
SAMPLE_ERRORS_T sample_errors;
}  // namespace

void ERROR_NEW_SAMPLE() { sample_errors = SAMPLE_ERRORS_T{true, {}, {}}; }
void ERROR_SAMPLE_CONTEXT(std::string_view context) {
  if (sample_errors.in_sample) sample_errors.context = context;
}
const std::string& ERROR_CONTEXT() { return sample_errors.context; }
void ERROR_END_SAMPLES() { sample_errors = SAMPLE_ERRORS_T{}; }

void ERROR(std::string_view message, bool stop) {
  std::string line = "[ERROR] ";
  std::string_view m = message;
  while (!m.empty() && m.back() == ' ') m.remove_suffix(1);
  line += m;
  line += sample_errors.context;
  if (!sample_errors.in_sample || sample_errors.printed.insert(line).second) CONSOLE_LINE(line);
  // The platform gives no portable call-stack trace; the routine name in the
  // message already tells where the failure was raised.
  if (stop) PROGRAM_END(kExitFailure);
}
