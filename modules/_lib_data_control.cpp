// Run control by files: the empty marker files with which a front-end asks the
// program to pause, to skip the current sample or to stop, and the one-line
// progress file the program rewrites while it balances each step.
#include <cstdio>
#include <string>

#include "modules/_lib_data.h"
#include "modules/_lib_text.h"

namespace {

constexpr const char* kMarkerNext = "./__NEXT";
constexpr const char* kMarkerStop = "./__STOP";
constexpr const char* kMarkerPause = "./__PAUSE";

/// The balancing iterations of a step are counted against this limit in the
/// progress line.
constexpr int kCounterIterationLimit = 5000;
/// Crystallized fraction in mol% as F5.2, iteration numbers as I4.
constexpr int kPercentWidth = 5;
constexpr int kPercentDecimals = 2;
constexpr int kIterationWidth = 4;
/// Longest answer line read while pausing; the rest of a longer line is dropped.
constexpr std::size_t kPauseLineLen = 1024;

/// A marker exists when it can be opened for reading; its content is not read.
bool MARKER_EXISTS(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

std::string PERCENT_TEXT(double percent) { return FMT_F(percent, kPercentWidth, kPercentDecimals); }

/// Replaces the progress file by one line.
void WRITE_COUNTER(const std::string& line) {
  std::FILE* f = std::fopen(kFileCounter, "wb");
  if (f == nullptr)
    PROGRAM_FAIL("[ERROR] " + std::string(kFileCounter) + ": cannot open the progress file for writing");
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace

void UTIL_CLEARCONTROL() {
  for (const char* marker : {kMarkerNext, kMarkerStop, kMarkerPause}) std::remove(marker);
}

void UTIL_CHECKPAUSE() {
  if (!MARKER_EXISTS(kMarkerPause)) return;
  std::fflush(stdout);  // the front-end sees everything written before the pause
  std::string answer;
  READ_LINE(stdin, answer, kPauseLineLen);
}

void UTIL_CHECKSTOP() {
  if (MARKER_EXISTS(kMarkerStop)) PROGRAM_END(kExitOk);
}

int UTIL_CHECKNEXT() {
  if (!MARKER_EXISTS(kMarkerNext)) return 0;
  std::remove(kMarkerNext);
  return -1;
}

void UTIL_COUNTER_ITERATION(double percent, int iteration) {
  WRITE_COUNTER("Calculation step - " + PERCENT_TEXT(percent) + " mol.% crystallized, iteration - " +
                FMT_I(iteration, kIterationWidth) + " of " + FMT_I(kCounterIterationLimit, kIterationWidth));
}

void UTIL_COUNTER_DONE(double percent) {
  WRITE_COUNTER("Calculation step - " + PERCENT_TEXT(percent) + " mol.% crystallized;");
}
