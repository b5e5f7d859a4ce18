// Oxygen buffers at the published coefficients.
#include <gtest/gtest.h>

#include "modules/_lib_chemistry.h"
#include "tests/test_support.h"

class Buffers : public testing::Test {
 protected:
  TempWorkDir wd;
  void SetUp() override { CHEM_FRESH(); }
};

TEST_F(Buffers, WorkedValuesAt1200C) {
  struct Case {
    const char* src;
    const char* buffer;
    double P_kbar, logfo2, tol;
  };
  const Case cases[] = {
      {"QFM, Myers & Eugster 1983, 1 bar", "QFM", 0.001, -24441.9 / 1473.15 + 8.29, 1e-12},
      {"QFM at 10 kbar adds 0.092*9999/T", "QFM", 10.0, -24441.9 / 1473.15 + 8.29 + 0.092 * 9999 / 1473.15, 1e-12},
      {"NNO, Huebner 1971, 1 bar", "NNO", 0.001, -7.5629, 5e-5},
      // Huebner (1971), in Ulmer (ed.) Research Techniques for High Pressure and
      // High Temperature, Springer, 123-177: Ni-NiO, log fO2 = 9.36 - 24930/T
      // + 0.046 (P - 1)/T, P in bar. At 10 kbar: 0.046 * 9999 / 1473.15 = 0.31222.
      {"NNO, Huebner 1971, 10 kbar", "NNO", 10.0, 9.36 - 24930.0 / 1473.15 + 0.046 * 9999 / 1473.15, 1e-12},
      {"AIR", "AIR", 5.0, -0.68, 0},
      {"CONST", "CONST", 5.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    double T = 1473.15, P = c.P_kbar;
    EXPECT_NEAR(CHEM_LOGFO2(T, P, CHEM_BUFFERINDEX(c.buffer)), c.logfo2, c.tol) << c.src;
  }
  double T = 1473.15, P = 0.001;
  EXPECT_NEAR(CHEM_LOGFO2(T, P, CHEM.ix.QFM), -8.3016, 5e-5);
  P = 10;
  EXPECT_NEAR(CHEM_LOGFO2(T, P, CHEM.ix.QFM) + 8.3016, 0.6245, 5e-5);
}

TEST_F(Buffers, TheBufferIsAFunctionOfTemperatureAndPressureAlone) {
  // QFM of Myers & Eugster (1983), [Myers1983]: log fO2 = -24441.9/T + 8.29 + 0.092 (P - 1 bar)/T.
  const double T_K = 1473.15, P_kbar = 2.0;
  EXPECT_NEAR(CHEM_LOGFO2(T_K, P_kbar, CHEM.ix.QFM), -24441.9 / T_K + 8.29 + 1999 * 0.092 / T_K, 1e-12);
  EXPECT_EQ(CHEM_LOGFO2(T_K, P_kbar, -1), 0.0) << "no buffer";
  // The defaults of a system record without a temperature or a pressure.
  SYSTEM_T s;
  s.t = 0.0;
  s.p = 0.0;
  const BUFFER_CONDITIONS_T at = BUFFER_CONDITIONS(s);
  EXPECT_EQ(at.T_K, 1473.15);
  EXPECT_EQ(at.P_kbar, 0.001);
}
