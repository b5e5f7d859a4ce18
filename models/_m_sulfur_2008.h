// MSULFIDE_2008: sulfur content at sulfide saturation of a silicate melt, the
// FeS-NiS composition of the coexisting sulfide liquid, and the sulfate share.
#pragma once

#include <array>

#include "modules/_lib_calc.h"

/// S6+/(S6+ + S2-) of the dissolved sulfur at log fO2 - QFM = d_qfm [Jugo2005].
double MSULFIDE_S6_RATIO_JUGO_2005(double d_qfm);
/// (1) FeS fraction of the sulfide liquid, (2) sulfide-sulfur content of the
/// melt at saturation as a single-cation mole fraction, for the melt fractions
/// `comp` at `T_K` and `P_kbar` (0 is read as 1 bar).
/// On failure of both solves: console lines, status -1 when passed, and
/// `ok` false (no result).
std::array<double, 2> MSULFUR_SULFIDE_2009_MC1(const RVec& comp, double T_K, double P_kbar, int* status = nullptr,
                                                bool* ok = nullptr);
/// Residual routine of the two-equation melt-sulfide equilibrium.
void MSULFIDE_2008_FCN(std::array<double, 2>& v, std::array<double, 2>& f);
/// Writes a sulfide liquid of n_s single-cation moles of sulfur and FeS
/// fraction x_fes into the sulfide phase record.
void MSULFUR_COMPOSITION(double n_s, double x_fes);
