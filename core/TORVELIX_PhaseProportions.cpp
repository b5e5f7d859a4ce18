// One balancing move of the proportions of co-crystallizing minerals: material
// goes from a cooler present mineral to a hotter one until the hottest and the
// coolest saturation temperatures agree; a balanced step records its
// increments.
#include "core/TORVELIX_PhaseProportions.h"

#include <cmath>

#include "core/TORVELIX_BalanceNewton.h"
#include "core/TORVELIX_Data.h"
#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Equil.h"
#include "core/TORVELIX_GapBracket.h"
#include "core/TORVELIX_SampleRecord.h"
#include "core/TORVELIX_StepControl.h"
#include "modules/_lib_chemistry.h"

namespace {

/// Hottest and coolest temperatures count as equal within this (K).
constexpr double kBalanceTolK = 0.01;
/// The probing transfer is this share of the step (single-cation moles).
constexpr double kProbeShare = 0.00002;
/// Amount crystallized at once of a mineral that crystallizes alone (2 eps).
constexpr double kSeedAmount = 4.440892098500626e-16;

/// Moves on one pair before its memory is dropped and the pair starts afresh.
constexpr int kPairMovesMax = 60;
/// A transfer smaller than this share of the probe counts as no move at all.
constexpr double kNoMoveShare = 1e-3;
/// Most transfer of one extrapolating secant move, in crystallization steps.
constexpr double kTrustSteps = 1.0;
/// Pair-by-pair moves of one step once the balance of the whole assemblage has
/// given up on it; beyond them the step has no balance. Once it has given up,
/// a step whose hottest and coolest are within kNearBalanceK (K) counts as
/// balanced.
/// Where several minerals, two pyroxenes among them, crystallize together the
/// temperatures the equilibrium settles scatter by a few hundredths of a
/// kelvin, so the last hundredth is not always reached; no thermometer is
/// better than tens of kelvin.
constexpr int kPairwiseMovesMax = 200;
constexpr double kNearBalanceK = 0.1;
/// Rounds of the whole-assemblage balance followed by pair moves in one step.
constexpr int kBalanceRoundsMax = 3;
/// Growth of each further transfer while the gap does not close.
constexpr double kExpansion = 2.0;

struct HOT_COOL_T {
  int i_hot = 1;
  int i_cool = 1;
  double T_hot = -kHuge;
  double T_cool = -kHuge;
};

/// A present, active mineral: it can give material and counts as the coolest.
bool GIVER(const PHASE_T& ph) { return ph.amount > 0.0 && ph.active; }

/// The hottest phase of the table (present or not) and the coolest present
/// active mineral below it; the coolest is the hottest when there is none.
HOT_COOL_T FIND_HOT_COOL() {
  HOT_COOL_T h;
  for (int i = 1; i <= CHEM.nphases(); ++i) {
    if (CHEM.phases(i).t > h.T_hot) {
      h.T_hot = CHEM.phases(i).t;
      h.i_hot = i;
    }
  }
  h.i_cool = h.i_hot;
  h.T_cool = h.T_hot;
  double t_min = kHuge;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    if (GIVER(ph) && ph.t < h.T_hot && ph.t < t_min) {
      t_min = ph.t;
      h.i_cool = i;
      h.T_cool = ph.t;
    }
  }
  return h;
}

/// Sets the transfer `d_cool` from the coolest phase and the opposite one to
/// the hottest; the coolest cannot give more than it holds.
void SET_TRANSFER(PHASE_T& cool, PHASE_T& hot, double d_cool) {
  cool.dx = d_cool;
  hot.dx = -d_cool;
  if (cool.dx + cool.amount < 0.0) {
    cool.dx = -cool.amount;
    hot.dx = cool.amount;
  }
}

/// Moves `d_cool` to the coolest phase from the hottest (negative: the other
/// way), the coolest giving no more than it holds. The literal engine settles
/// the giver between the two extractions; the fast one moves the material in
/// one transfer that keeps the step's crystals (STEP_TRANSFER).
void PAIR_MOVE(SAMPLE_RECORD_T& rec, PHASE_T& cool, PHASE_T& hot, double d_cool, bool settle_between, int& status) {
  PHASE_T& melt = CHEM.melt();
  SET_TRANSFER(cool, hot, d_cool);
  if (!ENGINE_LITERAL()) {
    STEP_TRANSFER(cool, hot, cool.dx, status);
    if (settle_between) TORVELIX_PHASEEQUIL(rec, cool, status);
    return;
  }
  CHEM_PHASEEXTRACT(melt, cool, cool.dx, &status);
  if (settle_between) {
    TORVELIX_PHASEEQUIL(rec, cool, status);
    if (status == -1) return;
  }
  CHEM_PHASEEXTRACT(melt, hot, hot.dx, &status);
}

/// Probe, slopes and secant correction between the hottest and the coolest.
void SECANT_MOVE(SAMPLE_RECORD_T& rec, const HOT_COOL_T& h, double d0, int& status) {
  PHASE_T& cool = CHEM.phases(h.i_cool);
  PHASE_T& hot = CHEM.phases(h.i_hot);
  const double d = std::fabs(kProbeShare * d0);
  PAIR_MOVE(rec, cool, hot, -d, true, status);
  if (status == -1) return;
  TORVELIX_PHASEEQUIL(rec, hot, status);
  if (status == -1) return;
  TORVELIX_EQUIL(rec, status);  // not examined here: a failure is passed on to the run loop
  const double s_hot = std::fabs(h.T_hot - hot.t) / d;
  const double s_cool = std::fabs(h.T_cool - cool.t) / d;
  const double slope = s_hot + s_cool;
  // A probe that moved neither temperature leaves the secant undefined: the
  // proportions of this step cannot be found.
  if (slope == 0.0 || !std::isfinite(slope)) {
    status = -1;
    return;
  }
  const double c = d - (h.T_hot - h.T_cool) / slope;
  if (!std::isfinite(c)) {
    status = -1;
    return;
  }
  PAIR_MOVE(rec, cool, hot, c, false, status);
}

// ---- the fast move: signed gap, secant and bracket ---------------------------

double PAIR_GAP(const GAP_BRACKET_T& b) { return CHEM.phases(b.to).t - CHEM.phases(b.from).t; }

/// Moves `moles` from the pair's `from` to its `to` (negative: the other way);
/// returns the amount `to` actually received.
double PAIR_TRANSFER(const GAP_BRACKET_T& b, double moles, int& status) {
  return STEP_TRANSFER(CHEM.phases(b.to), CHEM.phases(b.from), moles, status);
}

/// Keeps s where neither mineral of the pair would hold a negative amount.
double CLIP_TO_AMOUNTS(const GAP_BRACKET_T& b, double s_now, double s_next) {
  const double lo = s_now - CHEM.phases(b.to).amount;
  const double hi = s_now + CHEM.phases(b.from).amount;
  return s_next < lo ? lo : (s_next > hi ? hi : s_next);
}

/// A secant that extrapolates is trusted for at most one crystallization step
/// of transfer per move: far beyond the points it was drawn through the gap is
/// seldom linear (a melt component nearly used up makes it steep).
double WITHIN_TRUST(double s_now, double s_next, double d0) {
  const double limit = kTrustSteps * std::fabs(d0);
  return s_next > s_now + limit ? s_now + limit : (s_next < s_now - limit ? s_now - limit : s_next);
}

/// The step to s_next, kept where neither mineral holds a negative amount. A
/// step that would use up one of the two goes only halfway the first time, so
/// that the gap is seen near the point where that mineral is exhausted before
/// it is: often the gap changes sign there and the pair is bracketed.
double BOUNDED_STEP(GAP_BRACKET_T& b, double s_now, double s_next) {
  const double s_bound = CLIP_TO_AMOUNTS(b, s_now, s_next);
  if (s_bound == s_next) {
    b.halfway_to_bound = false;
    return s_next - s_now;
  }
  if (b.halfway_to_bound) return s_bound - s_now;
  b.halfway_to_bound = true;
  return 0.5 * (s_bound - s_now);
}

/// The secant of the two latest points may be followed while it says the gap
/// closes as the hotter mineral takes more; s_next is then its zero.
bool CLOSING_SECANT(const GAP_BRACKET_T& b, double& s_next) {
  if (b.npoints < 2 || b.last.s == b.prev.s) return false;
  const double slope = (b.last.g - b.prev.g) / (b.last.s - b.prev.s);
  return slope < 0.0 && GAP_NEXT(b, s_next);
}

/// Starts the pair at its present gap with the probe-and-correct move; what
/// `to` received moves s on.
void START_PAIR(SAMPLE_RECORD_T& rec, const HOT_COOL_T& p, double d0, int& status) {
  GAP_BRACKET_T& b = rec.balance.pair;
  GAP_START(b, p.i_hot, p.i_cool, p.T_hot - p.T_cool);
  rec.balance.pair_moves = 0;
  const double before = CHEM.phases(b.to).amount;
  SECANT_MOVE(rec, p, d0, status);
  b.s_pending = b.last.s + (CHEM.phases(b.to).amount - before);
  b.pending = true;
}

bool SAME_PAIR(const GAP_BRACKET_T& b, const HOT_COOL_T& p) {
  return b.pending && ((b.to == p.i_hot && b.from == p.i_cool) || (b.to == p.i_cool && b.from == p.i_hot));
}

/// One move of the fast engine on the hottest and the coolest. The pair keeps
/// its memory from move to move while it stays the one balanced (in either
/// order). A new pair starts with the probe-and-correct move, which also fixes
/// the direction: from the cooler mineral to the hotter. The gaps the moves
/// leave then give the next transfer: Illinois steps once the gap has changed
/// sign; before that the secant while it says the gap closes, and otherwise
/// (the two minerals in reaction relation with the melt, or the first move
/// too short to tell) ever longer transfers the same way, until the gap
/// changes sign or the cooler mineral is used up and leaves the pair.
void FAST_MOVE(SAMPLE_RECORD_T& rec, const HOT_COOL_T& h, double d0, int& status) {
  ++ENGINE.counts.balance_moves;
  GAP_BRACKET_T& b = rec.balance.pair;
  if (!SAME_PAIR(b, h) || rec.balance.pair_moves >= kPairMovesMax) {
    START_PAIR(rec, h, d0, status);
    return;
  }
  GAP_ADD(b, b.s_pending, PAIR_GAP(b));
  ++rec.balance.pair_moves;
  const bool bracketed = GAP_BRACKETED(b);
  if (bracketed) ++ENGINE.counts.bracketed_moves;
  const double s_now = b.last.s;
  double s_next = 0.0;
  if (bracketed) {
    if (!GAP_NEXT(b, s_next)) s_next = 0.5 * (b.pos.s + b.neg.s);
  } else if (CLOSING_SECANT(b, s_next)) {
    s_next = WITHIN_TRUST(s_now, s_next, d0);
  } else {
    s_next = s_now + kExpansion * std::fabs(s_now - b.prev.s);
  }
  const double step = BOUNDED_STEP(b, s_now, s_next);
  if (!(std::fabs(step) > kNoMoveShare * kProbeShare * std::fabs(d0))) {
    START_PAIR(rec, h, d0, status);
    return;
  }
  b.s_pending = s_now + PAIR_TRANSFER(b, step, status);
  b.pending = true;
}

/// Balanced: the step's increments become the proportions of the next step.
void RECORD_INCREMENTS() {
  for (PHASE_T& ph : CHEM.phases) ph.dx = ph.amount - ph.amount_prev;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    ph.t_last = ph.t;
    if (ph.dx + ph.amount < 0.0) {
      ph.amount_prev = ph.amount;
      ph.dx = -ph.amount;
    }
  }
}

/// One move of the engine: the literal probe-and-correct move; the fast
/// engine's whole-assemblage balance, and pair moves once it has given up.
void BALANCE_MOVE(SAMPLE_RECORD_T& rec, const HOT_COOL_T& h, double d0, int& status) {
  if (ENGINE_LITERAL()) {
    SECANT_MOVE(rec, h, d0, status);
  } else if (!BALANCE_NEWTON_NO_BALANCE(rec)) {
    BALANCE_NEWTON_MOVE(rec, d0, status);
  } else if (++rec.balance.step_moves <= kPairwiseMovesMax) {
    FAST_MOVE(rec, h, d0, status);
  } else if (++rec.balance.rounds < kBalanceRoundsMax) {
    // The pair moves have carried the step somewhere else (a mineral replacing
    // another in reaction with the melt): the whole-assemblage balance starts
    // afresh from there.
    rec.balance.step_moves = 0;
    rec.balance.pair = GAP_BRACKET_T{};
    BALANCE_NEWTON_RESET(rec);
  } else {
    rec.balance.no_balance = true;
  }
}

/// The fast engine's whole-assemblage balance has given up and the step is
/// within kNearBalanceK.
bool NEAR_BALANCE_TAKEN(const SAMPLE_RECORD_T& rec, const HOT_COOL_T& h) {
  return !ENGINE_LITERAL() && BALANCE_NEWTON_NO_BALANCE(rec) && h.T_hot - h.T_cool <= kNearBalanceK;
}

}  // namespace

void TORVELIX_PHASEPROPORTIONS(SAMPLE_RECORD_T& rec, int& status, bool& converged) {
  BALANCE_MEMORY_T& balance = rec.balance;
  status = 0;
  converged = false;
  const double d0 = CONFIG.fi_step;
  PHASE_T& melt = CHEM.melt();
  melt.t = 0.0;
  const HOT_COOL_T h = FIND_HOT_COOL();
  CHEM.system.t = h.T_cool;
  melt.t = h.T_cool;
  balance.i_hot = h.i_hot;
  balance.i_cool = h.i_cool;
  balance.gap = h.T_hot - h.T_cool;
  if (h.T_hot - h.T_cool > kBalanceTolK && !NEAR_BALANCE_TAKEN(rec, h)) {
    BALANCE_MOVE(rec, h, d0, status);
    return;
  }
  // The fast engine has left the absent minerals well below the liquidus out
  // of the balance: evaluated afresh, one may now be the hottest.
  if (!ENGINE_LITERAL() && h.i_hot != h.i_cool) {
    EQUIL_REFRESH_ABSENT(rec, status);
    if (status == -1) return;
    const HOT_COOL_T again = FIND_HOT_COOL();
    if (again.i_hot != h.i_hot && again.T_hot - again.T_cool > kBalanceTolK && !NEAR_BALANCE_TAKEN(rec, again)) return;
  }
  converged = true;
  balance.pair = GAP_BRACKET_T{};
  balance.step_moves = 0;
  balance.no_balance = false;
  balance.rounds = 0;
  BALANCE_NEWTON_NEXT_STEP(rec);
  RECORD_INCREMENTS();
  if (h.i_hot == h.i_cool) {
    // No mineral is above the melt's temperature: nothing crystallizes, and the
    // run loop's temperature check ends the sample.
    if (h.i_hot == 1) return;
    PHASE_T& hot = CHEM.phases(h.i_hot);
    double seed = kSeedAmount;
    CHEM_PHASEEXTRACT(melt, hot, seed, &status);
    hot.dx = d0 - kSeedAmount;
  }
}

BALANCE_PAIR_T PHASEPROPORTIONS_LAST_PAIR(const SAMPLE_RECORD_T& rec) {
  return {rec.balance.i_hot, rec.balance.i_cool, rec.balance.gap};
}

bool PHASEPROPORTIONS_NO_BALANCE(const SAMPLE_RECORD_T& rec) { return rec.balance.no_balance; }
