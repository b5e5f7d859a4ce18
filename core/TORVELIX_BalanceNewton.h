// Balance of the whole assemblage at once: the amounts of every crystallizing
// mineral move together so that all their saturation temperatures meet, by
// Levenberg-Marquardt steps on a finite-difference Jacobian kept up to date
// by Broyden's update. The fast engine balances every step with it first; one
// pair of minerals at a time takes over where it gives up.
#pragma once

struct SAMPLE_RECORD_T;

/// One move: the first of a step (or after the assemblage changed, or after
/// steps kept failing) measures the Jacobian by probing transfers; every move
/// then makes one damped Newton step, or takes back the last one when it made
/// the temperatures spread wider. status -1 from a failed equilibrium or
/// extraction. `d0` is the crystallization step (single-cation moles).
void BALANCE_NEWTON_MOVE(SAMPLE_RECORD_T& rec, double d0, int& status);
/// Forgets the Jacobian and the assemblage (a new sample, a fresh start).
void BALANCE_NEWTON_RESET(SAMPLE_RECORD_T& rec);
/// A balanced step: its moves are forgotten, but its Jacobian starts the next
/// step's balance of the same minerals in the same order (it changes little
/// from step to step; it is measured afresh as soon as a step with it fails).
void BALANCE_NEWTON_NEXT_STEP(SAMPLE_RECORD_T& rec);
/// True once the step's minerals proved to have no common temperature: the
/// least spread of their temperatures stayed wide with a freshly measured
/// Jacobian, and none of them was a mineral that had only just joined, which
/// could have dissolved; or 400 moves did not settle the step.
bool BALANCE_NEWTON_NO_BALANCE(const SAMPLE_RECORD_T& rec);
