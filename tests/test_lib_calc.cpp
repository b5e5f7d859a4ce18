// Vector normalisation, text helpers and the error report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "modules/_lib_calc.h"

namespace {
RVec Vec(std::initializer_list<double> v) {
  RVec r;
  r.v = v;
  return r;
}
}  // namespace

TEST(ArrTo1, NormalisesAndKeepsZeroSums) {
  struct Case {
    RVec in, out;
  };
  const Case cases[] = {{Vec({2, 2, 4}), Vec({0.25, 0.25, 0.5})},
                        {Vec({0, 0, 0}), Vec({0, 0, 0})},
                        {Vec({1, -1}), Vec({0, 0})},
                        {Vec({}), Vec({})}};
  for (const Case& c : cases) {
    const RVec r = ARR_TO_1(c.in);
    ASSERT_EQ(r.size(), c.out.size());
    for (int i = 1; i <= r.size(); ++i) EXPECT_DOUBLE_EQ(r(i), c.out(i));
    // The in-place and into-forms give the very same numbers, also onto a
    // vector of another length and onto the input itself.
    RVec in_place = c.in;
    ARR_TO_1_INPLACE(in_place);
    RVec into = Vec({9, 9, 9, 9, 9});
    ARR_TO_1_INTO(c.in, into);
    RVec self = c.in;
    ARR_TO_1_INTO(self, self);
    EXPECT_EQ(in_place.v, r.v);
    EXPECT_EQ(into.v, r.v);
    EXPECT_EQ(self.v, r.v);
  }
  const RVec in = Vec({1, 3});
  (void)ARR_TO_1(in);
  EXPECT_EQ(in(2), 3.0) << "input unchanged";
}

TEST(ArrAllocate, SizesAndZeroes) {
  RVec a = Vec({5, 6, 7});
  ARR_ALLOCATE_F_1(a, 2);
  ASSERT_EQ(a.size(), 2);
  EXPECT_EQ(a(1), 0.0);
  ARR_ALLOCATE_F_1(a, -3);
  EXPECT_EQ(a.size(), 0);
  ARR_ALLOCATE_F_1(a, 0);
  EXPECT_EQ(a.size(), 0);
}

TEST(TextHelpers, UpcaseAndTrimFull) {
  EXPECT_EQ(UPCASE("ol"), "OL");
  EXPECT_EQ(UPCASE("SiO2 (wt.%) \xe9"), "SIO2 (WT.%) \xe9");
  EXPECT_EQ(TRIM_FULL("\t  SiO2    "), "SiO2");
  EXPECT_EQ(TRIM_FULL("          "), "");
  EXPECT_EQ(TRIM_FULL("  a\t  "), "a\t") << "trailing TABs stay";
}

TEST(ErrorReport, ReturnsWithoutStopAndEndsWithFailureWithStop) {
  testing::internal::CaptureStdout();
  ERROR("[THERMO_PhaseGet]  ");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[ERROR] [THERMO_PhaseGet]\n");
  try {
    testing::internal::CaptureStdout();
    ERROR("Melt composition contains negative value", true);
    testing::internal::GetCapturedStdout();
    FAIL() << "ERROR with stop must end the program";
  } catch (const ProgramEnd& e) {
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.status, kExitFailure);
  }
}

// A console line is on its way out as soon as it is printed, not when a
// buffer fills: a run that a signal ends keeps every line it printed.
TEST(ConsoleLine, ReachesTheOutputAtOnce) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fds[1], STDOUT_FILENO), 0);
  CONSOLE_LINE(" 1.00% 1198  -8.34 0.1813");
  char buf[64] = {};
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const ssize_t n = read(fds[0], buf, sizeof buf - 1);  // before anything else flushes
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fds[0]);
  close(fds[1]);
  ASSERT_GT(n, 0) << "the line was still in the buffer";
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), " 1.00% 1198  -8.34 0.1813\n");
}
