// MLIB_FERAT: ferric/ferrous iron of silicate melts. Fe2+/(Fe2+ + Fe3+) from a
// fixed ratio or one of three published melt models, and the re-split of a
// composition's iron between FeO and Fe2O3.
#pragma once

#include "modules/_lib_calc.h"

/// Module state of MLIB_FERAT.
struct MLIB_FERAT_STATE {
  int FE_MODEL = 3;             // 0 fixed, 1 [Sack1980], 2 [Borisov1990], 3 [Kress1991] (docs/references.md)
  double FE_RATIO_FIXED = 0.7;  // ratio of model 0
};
extern MLIB_FERAT_STATE FERAT;

/// Fe2+/(Fe2+ + Fe3+) of the melt fractions `x` at `T_K`, log10 fO2 `log_fo2` (bar)
/// and `P_kbar`. A log fO2 of exactly 0 ends the program.
double FERAT_GETRATIO(int model, const RVec& x, double T_K, double log_fo2, double P_kbar);
/// Re-divides the iron of `x` between FeO and Fe2O3 so that FeO/(FeO+Fe2O3) = r.
void FERAT_CALC(RVec& x, double r);
double FERAT_SACK80(const RVec& x, double T_K, double log_fo2);
double FERAT_BORISOV90(const RVec& x, double T_K, double log_fo2);
/// A pressure of exactly 0 is read as 1 bar.
double FERAT_KRESS91(const RVec& x, double T_K, double log_fo2, double P_kbar);
