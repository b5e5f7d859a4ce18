// How far one crystallization step goes with the fast engine: the previous
// step's increments set the proportions, the step size sets the amount, and a
// path never runs back.
#pragma once

#include "modules/_lib_chemistry.h"

/// Scales the minerals' increments `dx` (single-cation moles) together so that
/// the step crystallizes `fi_step` net. A mineral that resorbs takes back at
/// most three quarters of what the growing ones gain, so that increments that
/// nearly cancel (one mineral growing as another dissolves) are never blown up
/// to many steps of transfer. Increments that all resorb are turned round (the
/// step crystallizes those minerals). False when they are not finite or none
/// is positive after that.
bool STEP_SCALE(double fi_step);
/// Crystallized in the present step so far, single-cation moles: what the
/// minerals gained since the step began (a mineral dissolved counts against it).
double STEP_CRYSTALLIZED();
/// Least a step crystallizes, single-cation moles: a quarter of `fi_step`.
double STEP_INCREMENT_MIN(double fi_step);
/// Rows after which a path that has not reached `fi_max` ends as running back:
/// twice the rows of a regular path.
long long STEP_ROWS_MAX(double fi_max, double fi_step);
/// Share of the planned resorption `resorbed_planned` (single-cation moles)
/// that may go back to the melt once the growing minerals have taken their
/// crystals: all of it, unless the melt could not supply them all; then no
/// more than keeps the step at a quarter of `fi_step` and at a quarter of what
/// did grow (nothing, when even the growth was less than a quarter step).
double STEP_RESORPTION_KEPT(double resorbed_planned, double fi_step);
/// Moves `moles` from mineral `from` to mineral `to` (negative: the other way)
/// through the melt, without changing what the step has crystallized: a
/// transfer the melt cannot fully supply to the taker is taken back and made
/// again with what the taker did get (a few times, else not at all), and what
/// the giver could not give the taker does not keep. Returns the change of
/// `to`'s amount.
double STEP_TRANSFER(PHASE_T& to, PHASE_T& from, double moles, int& status);
