// MTORVELIX_EQUIL: equilibrium of one mineral with the melt, and the
// multiphase equilibrium that fixes system temperature and redox state.
#pragma once

#include "modules/_lib_chemistry.h"

struct SAMPLE_RECORD_T;

/// How an iteration of the equilibrium ended: within its tolerance, or having
/// run out of its passes (its last iterate kept). A failure is status -1.
enum class EQUIL_END { kConverged, kRanOut };
/// kRanOut when either is.
EQUIL_END EQUIL_WORSE(EQUIL_END a, EQUIL_END b);

/// Brings one mineral to a self-consistent composition with the melt.
EQUIL_END TORVELIX_PHASEEQUIL(SAMPLE_RECORD_T& rec, PHASE_T& phase, int& status);
/// System temperature (liquidus), buffer log fO2, melt Fe3+/Fe2+ and every
/// active mineral brought to a consistent state. status 0 or -1; kRanOut when
/// a mineral's iteration or its temperature loop ran out of passes.
EQUIL_END TORVELIX_EQUIL(SAMPLE_RECORD_T& rec, int& status);
/// A new balancing move begins: the fast engine evaluates every absent mineral
/// in the first multiphase equilibrium of each move, and in the repetitions
/// that settle it only while the mineral is within a few kelvin of the system
/// temperature (one move changes the melt too little to bring a mineral from
/// further below up to the liquidus).
void EQUIL_NEW_MOVE(SAMPLE_RECORD_T& rec);
/// Every absent mineral evaluated afresh with the melt as it is (the fast
/// engine, before a balanced step is recorded: the row gives their
/// temperatures, and one of them may have come above the others).
void EQUIL_REFRESH_ABSENT(SAMPLE_RECORD_T& rec, int& status);
