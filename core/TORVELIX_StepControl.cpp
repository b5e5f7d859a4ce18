// Step control of the fast engine.
#include "core/TORVELIX_StepControl.h"

#include <cmath>

#include "modules/_lib_chemistry.h"

namespace {

/// Share of the growing minerals' gain that resorbing ones may take back.
constexpr double kResorptionShareMax = 0.75;
/// A step crystallizes at least this share of the step size.
constexpr double kIncrementShareMin = 0.25;
/// Rows allowed per row of a regular path.
constexpr double kRowsFactor = 2.0;
/// Tries of a transfer the melt cannot fully supply, each with what the taker
/// got the time before; and the loss of crystals (share of the transfer) that
/// counts as none.
constexpr int kTransferAttempts = 4;
constexpr double kTransferTolShare = 1e-9;
/// Halvings of the scale bracket (to the resolution of a double).
constexpr int kBisections = 64;

struct GROWTH_T {
  double grown = 0.0;     // sum of the positive increments
  double resorbed = 0.0;  // sum of the negative increments, as a positive amount
};

GROWTH_T GROWTH() {
  GROWTH_T g;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const double dx = CHEM.phases(i).dx;
    if (dx > 0.0) g.grown += dx;
    if (dx < 0.0) g.resorbed -= dx;
  }
  return g;
}

/// Net crystallized by the increments scaled by `k`, resorbing ones by `k *
/// keep`, no mineral giving more than it holds.
double NET_AT(double k, double keep) {
  double net = 0.0;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    net += ph.dx > 0.0 ? k * ph.dx : -std::fmin(ph.amount, -k * keep * ph.dx);
  }
  return net;
}

/// The scale at which NET_AT reaches `fi_step`. NET_AT rises with k at least
/// as fast as a quarter of the growth, so the zero is bracketed by
/// [0, k_hi] and is found by halving; the last interval is closed exactly
/// on the piece of NET_AT where it lies (which minerals give all they hold).
double SCALE_FOR(double fi_step, double keep, double k_hi) {
  double lo = 0.0, hi = k_hi;
  for (int n = 0; n < kBisections; ++n) {
    const double mid = 0.5 * (lo + hi);
    (NET_AT(mid, keep) < fi_step ? lo : hi) = mid;
  }
  double slope = 0.0, used_up = 0.0;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    if (ph.dx > 0.0) slope += ph.dx;
    if (ph.dx < 0.0 && -hi * keep * ph.dx >= ph.amount) used_up += ph.amount;
    if (ph.dx < 0.0 && -hi * keep * ph.dx < ph.amount) slope += keep * ph.dx;
  }
  return slope > 0.0 ? (fi_step + used_up) / slope : hi;
}

}  // namespace

bool STEP_SCALE(double fi_step) {
  GROWTH_T g = GROWTH();
  if (g.grown == 0.0 && g.resorbed > 0.0) {
    // Every mineral resorbing: scaled to the step by their (negative) sum, as
    // the increments always were, they all crystallize instead.
    for (int i = 2; i <= CHEM.nphases(); ++i) CHEM.phases(i).dx = -CHEM.phases(i).dx;
    g = GROWTH_T{g.resorbed, 0.0};
  }
  if (!(g.grown > 0.0) || !std::isfinite(g.grown) || !std::isfinite(g.resorbed)) return false;
  const double resorbed_max = kResorptionShareMax * g.grown;
  const double keep = g.resorbed > resorbed_max ? resorbed_max / g.resorbed : 1.0;
  const double k = SCALE_FOR(fi_step, keep, fi_step / (g.grown - keep * g.resorbed));
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    PHASE_T& ph = CHEM.phases(i);
    ph.dx = ph.dx > 0.0 ? k * ph.dx : -std::fmin(ph.amount, -k * keep * ph.dx);
  }
  return true;
}

double STEP_CRYSTALLIZED() {
  double s = 0.0;
  for (int i = 2; i <= CHEM.nphases(); ++i) s += CHEM.phases(i).amount - CHEM.phases(i).amount_prev;
  return s;
}

double STEP_INCREMENT_MIN(double fi_step) { return kIncrementShareMin * fi_step; }

long long STEP_ROWS_MAX(double fi_max, double fi_step) {
  const double reach = fi_max < 1.0 ? fi_max : 1.0;
  return static_cast<long long>(std::ceil(kRowsFactor * reach / fi_step));
}

double STEP_RESORPTION_KEPT(double resorbed_planned, double fi_step) {
  const double grown = std::fmax(0.0, STEP_CRYSTALLIZED());
  const double allowed = std::fmin(kResorptionShareMax * grown, std::fmax(0.0, grown - STEP_INCREMENT_MIN(fi_step)));
  return resorbed_planned > allowed ? allowed / resorbed_planned : 1.0;
}

namespace {

/// Amounts and oxide moles of the melt and two minerals before a transfer,
/// to take the transfer back.
struct TRANSFER_UNDO_T {
  RVec melt_ml, to_ml, from_ml;
  double to_amount = 0.0, from_amount = 0.0;
};

TRANSFER_UNDO_T SAVE(const PHASE_T& to, const PHASE_T& from) {
  return {CHEM.melt().ml, to.ml, from.ml, to.amount, from.amount};
}

/// The phase's oxide moles and fractions as saved (its wt% are converted
/// where they are read, the result rows).
void RESTORE_ML(PHASE_T& p, const RVec& ml) {
  p.ml = ml;
  ARR_TO_1_INTO(p.ml, p.x);
}

void RESTORE(const TRANSFER_UNDO_T& undo, PHASE_T& to, PHASE_T& from) {
  RESTORE_ML(CHEM.melt(), undo.melt_ml);
  RESTORE_ML(to, undo.to_ml);
  RESTORE_ML(from, undo.from_ml);
  to.amount = undo.to_amount;
  from.amount = undo.from_amount;
}

/// What the pair holds together beyond `pair_before`.
double PAIR_CHANGE(const PHASE_T& a, const PHASE_T& b, double pair_before) {
  return a.amount + b.amount - pair_before;
}

/// After `giver` gave material to `taker` through the melt: the taker gives up
/// what it got beyond what the giver gave (the giver held less than it was to
/// give), of the composition it got it in, so that the two together hold no
/// more than `pair_before` (single-cation moles).
void KEEP_CRYSTALLIZED(PHASE_T& taker, const PHASE_T& giver, double pair_before, int& status) {
  const double change = PAIR_CHANGE(taker, giver, pair_before);
  double d = -change;
  if (change > 0.0) CHEM_PHASEEXTRACT(CHEM.melt(), taker, d, &status);
}

}  // namespace

double STEP_TRANSFER(PHASE_T& to, PHASE_T& from, double moles, int& status) {
  const double to_before = to.amount, pair_before = to.amount + from.amount;
  PHASE_T& taker = moles >= 0.0 ? to : from;
  PHASE_T& giver = moles >= 0.0 ? from : to;
  const TRANSFER_UNDO_T undo = SAVE(to, from);
  for (int attempt = 0; attempt < kTransferAttempts; ++attempt) {
    const double taker_before = taker.amount;
    CHEM_PHASETRANSFER(CHEM.melt(), to, from, moles, status);
    KEEP_CRYSTALLIZED(taker, giver, pair_before, status);
    if (!(PAIR_CHANGE(taker, giver, pair_before) < -kTransferTolShare * std::fabs(moles)))
      return to.amount - to_before;
    // The melt could not supply the taker all it was to get: taken back and
    // tried again with what it did get.
    const double received = taker.amount - taker_before;
    RESTORE(undo, to, from);
    if (!(received > 0.0)) break;
    moles = moles >= 0.0 ? received : -received;
  }
  return 0.0;
}
