// MTORVELIX_EQUIL: equilibrium of one mineral with the melt, and the
// multiphase equilibrium that fixes system temperature and redox state.
#pragma once

#include "modules/_lib_chemistry.h"

/// Brings one mineral to a self-consistent composition with the melt.
void TORVELIX_PHASEEQUIL(PHASE_T& phase, int& status);
/// System temperature (liquidus), buffer log fO2, melt Fe3+/Fe2+ and every
/// active mineral brought to a consistent state. status 0 or -1.
void TORVELIX_EQUIL(int& status);
