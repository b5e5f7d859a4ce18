// MLIB_CALC: vectors indexed from 1, normalisation, text helpers and the one
// routine through which internal failures and every program ending pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modules/_lib_constants.h"

/// A growable vector indexed from 1, as every composition, end-member and
/// table vector of the program is. `a(i)` is element i (1 <= i <= size()).
/// An empty vector counts as "not yet created".
template <class T>
struct Arr1 {
  std::vector<T> v;

  int size() const { return static_cast<int>(v.size()); }
  bool empty() const { return v.empty(); }
  T& operator()(int i) { return v[static_cast<std::size_t>(i - 1)]; }
  const T& operator()(int i) const { return v[static_cast<std::size_t>(i - 1)]; }
  void push_back(const T& t) { v.push_back(t); }
  auto begin() { return v.begin(); }
  auto end() { return v.end(); }
  auto begin() const { return v.begin(); }
  auto end() const { return v.end(); }
};

using RVec = Arr1<double>;
using IVec = Arr1<int>;

/// A real table indexed from (1,1) to (rows, cols).
struct RTable {
  int rows = 0;
  int cols = 0;
  std::vector<double> v;

  bool empty() const { return v.empty(); }
  double& operator()(int i, int j) { return v[static_cast<std::size_t>((i - 1) * cols + (j - 1))]; }
  double operator()(int i, int j) const { return v[static_cast<std::size_t>((i - 1) * cols + (j - 1))]; }
};

/// `a` divided by the sum of its elements; all zeros when that sum is exactly 0
/// (a NaN sum counts as not zero). The input is not changed.
RVec ARR_TO_1(const RVec& a);
/// `a` := ARR_TO_1(a), without a new vector (same sum order, same quotients).
void ARR_TO_1_INPLACE(RVec& a);
/// `r` := ARR_TO_1(a); `r` keeps its storage when it already has the length.
void ARR_TO_1_INTO(const RVec& a, RVec& r);
/// `a` gets indices 1..max(n, 0), every element zero.
void ARR_ALLOCATE_F_1(RVec& a, int n);
/// Sum of the elements in index order.
double ARR_SUM(const RVec& a);
/// Smallest element (kHuge for an empty vector).
double ARR_MIN(const RVec& a);

/// `s` with the 26 ASCII lower-case letters in capitals.
std::string UPCASE(std::string_view s);
/// `s` without leading blanks and TABs and without trailing blanks (trailing TABs stay).
/// Text is held without its blank padding, so the padding of the fixed-length
/// original is implied.
std::string TRIM_FULL(std::string_view s);

/// Every ending of the program passes through here: the run loop's `main`
/// catches it and returns `status` as the exit status (0 for a finished run or
/// a stop request, 1 after a fatal error). Thrown, not exited, so that tests
/// and fuzz targets can drive routines that may end the program.
struct ProgramEnd {
  int status;
};
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
[[noreturn]] void PROGRAM_END(int status);
/// Subnormal results and operands are flushed to zero (the program's float
/// mode, set at its start and by the fuzz targets that run it in-process).
void CALC_FLUSH_SUBNORMALS();
/// The local time now in a strftime layout ("%Y-%m-%d %H:%M:%S", ...).
std::string LOCAL_TIME_TEXT(const char* layout);
/// Writes a free-form console line (one leading blank) and ends the program
/// with the failure status.
[[noreturn]] void PROGRAM_FAIL(std::string_view message);

/// Reports an internal failure: the line "[ERROR] " + message, then the list of
/// active routines. With `stop` the program ends with the failure status.
void ERROR(std::string_view message, bool stop = false);

/// Writes one console line exactly as given (first column), followed by a newline.
void CONSOLE_LINE(std::string_view line);
/// Starts a new sample of a run for ERROR: a line ERROR printed for the
/// current sample is not printed again until the next one.
void ERROR_NEW_SAMPLE();
/// Ends the samples of a run: ERROR prints every line again.
void ERROR_END_SAMPLES();
/// What the current sample is, as " [sample "A", line 3 of __COMPOS]": ERROR
/// appends it to its lines until the next sample starts.
void ERROR_SAMPLE_CONTEXT(std::string_view context);
/// The context of the current sample (empty outside the samples of a run).
const std::string& ERROR_CONTEXT();
