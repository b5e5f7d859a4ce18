// The engine's record of one sample: what the multiphase equilibrium and the
// balancing of the phase proportions carry from one call to the next while a
// sample's path is followed. The run loop makes a fresh record for every
// sample and passes it down; tests and benchmarks make their own. A fresh
// record is the reset: nothing of one sample reaches the next.
#pragma once

#include <array>
#include <vector>

#include "modules/_lib_constants.h"
#include "core/TORVELIX_GapBracket.h"
#include "modules/_lib_calc.h"
#include "modules/_lib_fixedpoint.h"

/// The fast engine's record of absent minerals: the balancing move in which
/// each phase (by table index) was last evaluated.
struct ABSENT_MEMORY_T {
  long long move = 0;
  std::vector<long long> evaluated_in;
};

/// Work of the accelerated search of one mineral's composition; kept between
/// calls only for its storage.
struct ACCEL_WORK_T {
  RVec trial;  // composition handed to the phase
  RVec image;  // the thermometer's answer to it
  ANDERSON_T anderson;
  ANDERSON_T::VEC x{}, g{}, next{}, last_ok{};
};

/// The pair-by-pair balancing: the hottest and coolest of the latest move and
/// the fast engine's memory of the pair it is balancing.
struct BALANCE_MEMORY_T {
  int i_hot = 0;
  int i_cool = 0;
  double gap = 0.0;  // K
  GAP_BRACKET_T pair;
  int pair_moves = 0;
  int step_moves = 0;       // pair moves of the fast engine in this step
  bool no_balance = false;  // neither the whole-assemblage balance nor pair moves settled the step
  int rounds = 0;           // rounds of both given up in this step
};

/// Most minerals of one assemblage the whole-assemblage balance handles.
inline constexpr int kNewtonMembersMax = 10;
/// Marquardt damping at the start of the whole-assemblage balance.
inline constexpr double kNewtonDampingStart = 1e-3;

/// The whole-assemblage (Levenberg-Marquardt) balance: its assemblage and its
/// Jacobian, which may carry over to the next step.
struct NEWTON_MEMORY_T {
  using VEC = std::array<double, kNewtonMembersMax>;
  using MAT = std::array<VEC, kNewtonMembersMax>;
  int n = 0;                                    // members of the assemblage
  std::array<int, kNewtonMembersMax> member{};  // table indices, the reference first
  MAT J{};                                      // dF_i / du_j, i, j = 0 .. n-2
  VEC F{};                                      // residuals at the accepted point
  VEC du{};                                     // the last step taken
  double damping = kNewtonDampingStart;
  bool have_jacobian = false;
  bool pending = false;     // a step was made whose residuals are not known yet
  bool remeasured = false;  // the Jacobian was measured afresh after a stall
  bool carried = false;     // the Jacobian is the previous step's
};

/// The whole-assemblage balance's course within the present step.
struct NEWTON_STEP_T {
  bool no_balance = false;      // the assemblage was found to have no common temperature
  int moves = 0;                // moves of this step
  double least_spread = kHuge;  // least squared spread of the temperatures, K^2
  int least_move = 0;           // the move that reached it
};

struct SAMPLE_RECORD_T {
  ABSENT_MEMORY_T absent;
  ACCEL_WORK_T accel;
  BALANCE_MEMORY_T balance;
  NEWTON_MEMORY_T newton;
  NEWTON_STEP_T newton_step;
};
