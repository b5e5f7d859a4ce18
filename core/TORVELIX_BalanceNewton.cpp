// Newton balance of the co-crystallizing minerals. Unknowns: the amounts of
// the assemblage's minerals but one (the reference, the one holding most),
// which takes up what the others gain so that the step's crystallized amount
// stays as it is. Residuals: each mineral's saturation temperature minus the
// reference's. A mineral whose amount would turn negative is used up and
// leaves; the hottest mineral not yet present joins.
#include "core/TORVELIX_BalanceNewton.h"

#include <array>
#include <cmath>

#include "core/TORVELIX_Engine.h"
#include "core/TORVELIX_Equil.h"
#include "core/TORVELIX_SampleRecord.h"
#include "core/TORVELIX_StepControl.h"
#include "modules/_lib_chemistry.h"

namespace {

/// Probing transfer for the Jacobian, as a share of the crystallization step.
constexpr double kProbeShare = 0.01;
/// Largest step, in crystallization steps of transfer per mineral.
constexpr double kStepMax = 4.0;
/// Marquardt damping: its growth after a step that made things worse and its
/// shrinking after one that helped, and the damping beyond which the Jacobian
/// is measured afresh (its start: kNewtonDampingStart).
constexpr double kDampingUp = 4.0;
constexpr double kDampingDown = 3.0;
constexpr double kDampingRemeasure = 1e3;
/// Moves of one step after which the balance is given up: minerals that keep
/// leaving and joining again, steps that keep failing.
constexpr int kMovesMax = 400;
/// Moves without the spread of the temperatures falling below kStallShare of
/// its least value so far, after which the balance gives the step to the pair
/// moves (steps on residuals that are partly noise, a near-null direction
/// between two pyroxenes).
constexpr int kStallMoves = 40;
constexpr double kStallShare = 0.9;
/// Keeps the normal equations regular when the Jacobian has a null direction.
constexpr double kRidge = 1e-12;

using VEC = NEWTON_MEMORY_T::VEC;
using MAT = NEWTON_MEMORY_T::MAT;
using AUG = std::array<std::array<double, kNewtonMembersMax + 1>, kNewtonMembersMax>;

double& AT(VEC& v, int i) { return v[static_cast<std::size_t>(i)]; }
double AT(const VEC& v, int i) { return v[static_cast<std::size_t>(i)]; }
double& AT(MAT& a, int i, int j) { return a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]; }
double AT(const MAT& a, int i, int j) { return a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]; }
double& AT(AUG& a, int i, int j) { return a[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]; }

bool PRESENT(const PHASE_T& ph) { return ph.amount > 0.0 && ph.active; }

/// The minerals that must share the temperature: every present active one,
/// and the hottest phase of the table when it is a mineral not yet present.
/// The one holding most comes first.
int ASSEMBLAGE(std::array<int, kNewtonMembersMax>& m) {
  int n = 0, i_hot = 0;
  double t_hot = -kHuge;
  for (int i = 2; i <= CHEM.nphases(); ++i) {
    const PHASE_T& ph = CHEM.phases(i);
    if (ph.t > t_hot && ph.active && ph.enabled) {
      t_hot = ph.t;
      i_hot = i;
    }
    if (PRESENT(ph) && n < kNewtonMembersMax) m[static_cast<std::size_t>(n++)] = i;
  }
  if (i_hot > 0 && !PRESENT(CHEM.phases(i_hot)) && n < kNewtonMembersMax) m[static_cast<std::size_t>(n++)] = i_hot;
  for (int k = 1; k < n; ++k)
    if (CHEM.phases(m[static_cast<std::size_t>(k)]).amount > CHEM.phases(m[0]).amount)
      std::swap(m[0], m[static_cast<std::size_t>(k)]);
  return n;
}

/// The balance of one sample's assemblage, on the sample's record.
struct NEWTON_BALANCE_T {
  SAMPLE_RECORD_T& rec;
  NEWTON_MEMORY_T& nw;
  NEWTON_STEP_T& step;

  /// The same minerals as the balance holds, in whatever order.
  bool SAME_ASSEMBLAGE(const std::array<int, kNewtonMembersMax>& m, int n) const {
    if (n != nw.n) return false;
    for (int k = 0; k < n; ++k) {
      bool found = false;
      for (int j = 0; j < n; ++j) found = found || m[static_cast<std::size_t>(k)] == nw.member[static_cast<std::size_t>(j)];
      if (!found) return false;
    }
    return true;
  }

  /// The same minerals in the same order (the Jacobian's rows and columns).
  bool SAME_ORDER(const std::array<int, kNewtonMembersMax>& m, int n) const {
    if (n != nw.n) return false;
    for (int k = 0; k < n; ++k)
      if (m[static_cast<std::size_t>(k)] != nw.member[static_cast<std::size_t>(k)]) return false;
    return true;
  }

  PHASE_T& MEMBER(int k) const { return CHEM.phases(nw.member[static_cast<std::size_t>(k)]); }

  /// F_k = T(member k + 1) - T(reference), k = 0 .. n-2.
  VEC RESIDUALS() const {
    VEC F{};
    for (int k = 1; k < nw.n; ++k) AT(F, k - 1) = MEMBER(k).t - MEMBER(0).t;
    return F;
  }

  static double NORM2(const VEC& v, int m) {
    double s = 0.0;
    for (int i = 0; i < m; ++i) s += AT(v, i) * AT(v, i);
    return s;
  }

  /// Moves `moles` from the reference to member k (negative: the other way).
  void TRANSFER(int k, double moles, int& status) { STEP_TRANSFER(MEMBER(k), MEMBER(0), moles, status); }

  /// Applies the step du (member by member), what members give first.
  void APPLY(const VEC& du, int& status) {
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < nw.n - 1; ++j) {
        const double d = AT(du, j);
        if (d != 0.0 && (pass == 0) == (d < 0.0)) TRANSFER(j + 1, d, status);
      }
  }

  /// Jacobian column by column: a probe moves material from the reference to
  /// one member, the two are brought to equilibrium with the melt and the
  /// assemblage settled; the probes add up (each column is taken from the
  /// point the previous probe left). False when a probe could not be made.
  bool MEASURE_JACOBIAN(double d0, int& status) {
    NEWTON_MEMORY_T& s = nw;
    const int m = s.n - 1;
    VEC F0 = RESIDUALS();
    const double eps = kProbeShare * std::fabs(d0);
    for (int j = 0; j < m; ++j) {
      const double probe = std::fmin(eps, 0.5 * MEMBER(0).amount / s.n);
      if (!(probe > 0.0)) return false;
      TRANSFER(j + 1, probe, status);
      TORVELIX_PHASEEQUIL(rec, MEMBER(0), status);
      if (status != -1) TORVELIX_PHASEEQUIL(rec, MEMBER(j + 1), status);
      if (status != -1) TORVELIX_EQUIL(rec, status);
      if (status == -1) return false;
      const VEC F1 = RESIDUALS();
      bool moved = false;
      for (int i = 0; i < m; ++i) {
        AT(s.J, i, j) = (AT(F1, i) - AT(F0, i)) / probe;
        moved = moved || AT(s.J, i, j) != 0.0;
      }
      // A probe that moved no temperature: no step of amounts can close the
      // gaps; the pair moves take the step over and say so.
      if (!moved) {
        step.no_balance = true;
        return false;
      }
      F0 = F1;
    }
    s.F = F0;
    s.have_jacobian = true;
    s.damping = kNewtonDampingStart;
    return true;
  }

  /// Broyden's update of the Jacobian from the step du and the change dF it made.
  void BROYDEN_UPDATE(const VEC& du, const VEC& dF) {
    NEWTON_MEMORY_T& s = nw;
    const int m = s.n - 1;
    const double dd = NORM2(du, m);
    if (!(dd > 0.0)) return;
    for (int i = 0; i < m; ++i) {
      double Jdu = 0.0;
      for (int j = 0; j < m; ++j) Jdu += AT(s.J, i, j) * AT(du, j);
      const double r = (AT(dF, i) - Jdu) / dd;
      for (int j = 0; j < m; ++j) AT(s.J, i, j) += r * AT(du, j);
    }
  }

  /// Solves the m x m system in `A` (right-hand side in column m) by
  /// elimination with partial pivoting.
  static bool SOLVE(AUG& A, int m, VEC& x) {
    for (int c = 0; c < m; ++c) {
      int p = c;
      for (int r = c + 1; r < m; ++r)
        if (std::fabs(AT(A, r, c)) > std::fabs(AT(A, p, c))) p = r;
      std::swap(A[static_cast<std::size_t>(p)], A[static_cast<std::size_t>(c)]);
      if (!(std::fabs(AT(A, c, c)) > 0.0)) return false;
      for (int r = c + 1; r < m; ++r) {
        const double f = AT(A, r, c) / AT(A, c, c);
        for (int k = c; k <= m; ++k) AT(A, r, k) -= f * AT(A, c, k);
      }
    }
    for (int c = m - 1; c >= 0; --c) {
      double v = AT(A, c, m);
      for (int k = c + 1; k < m; ++k) v -= AT(A, c, k) * AT(x, k);
      AT(x, c) = v / AT(A, c, c);
      if (!std::isfinite(AT(x, c))) return false;
    }
    return true;
  }

  /// The Marquardt step (J'J + damping diag(J'J)) du = -J'F; the entries marked
  /// in `fixed` stay 0 (least squares over the others).
  bool MARQUARDT_STEP(VEC& du, const std::array<bool, kNewtonMembersMax>& fixed) const {
    const NEWTON_MEMORY_T& s = nw;
    const int m = s.n - 1;
    AUG A{};
    double trace = 0.0;
    for (int r = 0; r < m; ++r) {
      for (int c = 0; c < m; ++c)
        for (int i = 0; i < m; ++i) AT(A, r, c) += AT(s.J, i, r) * AT(s.J, i, c);
      for (int i = 0; i < m; ++i) AT(A, r, m) -= AT(s.J, i, r) * AT(s.F, i);
      trace += AT(A, r, r);
    }
    if (!(trace > 0.0) || !std::isfinite(trace)) return false;
    for (int r = 0; r < m; ++r) AT(A, r, r) += s.damping * AT(A, r, r) + kRidge * trace;
    for (int r = 0; r < m; ++r) {
      if (!fixed[static_cast<std::size_t>(r)]) continue;
      for (int c = 0; c <= m; ++c) AT(A, r, c) = 0.0;
      for (int c = 0; c < m; ++c) AT(A, c, r) = 0.0;
      AT(A, r, r) = 1.0;
    }
    return SOLVE(A, m, du);
  }

  /// The step, with members that hold nothing and would give kept at nothing.
  bool NEWTON_STEP(VEC& du) {
    const int m = nw.n - 1;
    std::array<bool, kNewtonMembersMax> fixed{};
    bool solved = MARQUARDT_STEP(du, fixed);
    for (int round = 0; solved && round < m; ++round) {
      bool more = false;
      for (int j = 0; j < m; ++j) {
        if (fixed[static_cast<std::size_t>(j)] || !(AT(du, j) < 0.0) || MEMBER(j + 1).amount > 0.0) continue;
        fixed[static_cast<std::size_t>(j)] = true;
        more = true;
      }
      if (!more) break;
      solved = MARQUARDT_STEP(du, fixed);
    }
    return solved;
  }

  /// Shortens du to the largest step and so that no amount turns negative; a
  /// member that would is used up exactly.
  void LIMIT_STEP(VEC& du, double d0) {
    const int m = nw.n - 1;
    double total = 0.0, size = 0.0;
    for (int j = 0; j < m; ++j) {
      total += AT(du, j);
      size = std::fmax(size, std::fabs(AT(du, j)));
    }
    size = std::fmax(size, std::fabs(total));
    const double step_max = kStepMax * std::fabs(d0);
    double alpha = size > step_max ? step_max / size : 1.0;
    for (int j = 0; j < m; ++j) {
      const double a = MEMBER(j + 1).amount, d = AT(du, j);
      if (a + alpha * d < 0.0) alpha = a / -d;
    }
    const double a0 = MEMBER(0).amount;
    if (a0 - alpha * total < 0.0) alpha = a0 / total;
    for (int j = 0; j < m; ++j) AT(du, j) *= alpha;
  }

  /// Starts the balance of a new assemblage, or of the same one afresh after a
  /// stall (`after_stall`).
  bool RESTART(const std::array<int, kNewtonMembersMax>& m, int n, double d0, bool after_stall, int& status) {
    nw = NEWTON_MEMORY_T{};
    nw.n = n;
    nw.member = m;
    nw.remeasured = after_stall;
    return MEASURE_JACOBIAN(d0, status);
  }

  /// The temperatures cannot all meet with these minerals (the least spread
  /// is still wide, with a fresh Jacobian too): the present one furthest below
  /// the others is not saturated and dissolves back into the melt, provided it
  /// holds no more than one step's crystals (a mineral that has only just
  /// joined): the step then crystallizes that much less, and the next step's
  /// proportions follow from what did crystallize. A mineral holding more
  /// stays, so that the path never runs back: false, there is no balance. The
  /// fast engine's step also keeps at least a quarter of its crystals.
  bool DISSOLVE_COOLEST(double d0, int& status) {
    NEWTON_MEMORY_T& s = nw;
    const double keeps = ENGINE_LITERAL() ? -kHuge : STEP_INCREMENT_MIN(std::fabs(d0));
    const double crystallized = STEP_CRYSTALLIZED();
    int cool = -1;
    for (int k = 0; k < s.n; ++k) {
      const double a = MEMBER(k).amount;
      if (!(a > 0.0 && a <= std::fabs(d0)) || crystallized - a < keeps) continue;
      if (cool < 0 || MEMBER(k).t < MEMBER(cool).t) cool = k;
    }
    if (cool >= 0) {
      PHASE_T& ph = MEMBER(cool);
      ph.dx = -ph.amount;
      CHEM_PHASEEXTRACT(CHEM.melt(), ph, ph.dx, &status);
      ++ENGINE.counts.newton_dissolutions;
    }
    s.have_jacobian = false;
    return cool >= 0;
  }

  /// The spread of the members' temperatures has not fallen clearly below its
  /// least value for kStallMoves moves.
  bool STALLED(int n) {
    const VEC F = RESIDUALS();
    const double spread = NORM2(F, n - 1);
    if (spread < kStallShare * kStallShare * step.least_spread) {
      step.least_spread = spread;
      step.least_move = step.moves;
    }
    return step.moves - step.least_move > kStallMoves;
  }

  /// One move of the balance (see BALANCE_NEWTON_MOVE).
  void MOVE(double d0, int& status) {
    NEWTON_MEMORY_T& s = nw;
    std::array<int, kNewtonMembersMax> m{};
    const int n = ASSEMBLAGE(m);
    if (n < 2) {
      // No mineral to balance against (the hottest phase is not one it moves):
      // the pair moves take the step over.
      step.no_balance = true;
      return;
    }
    ++ENGINE.counts.newton_moves;
    if (++step.moves > kMovesMax || STALLED(n)) {
      step.no_balance = true;
      return;
    }
    if (!s.have_jacobian || !SAME_ASSEMBLAGE(m, n) || (s.carried && !SAME_ORDER(m, n))) {
      if (!RESTART(m, n, d0, false, status)) s.have_jacobian = false;
      return;  // the probes were this move
    }
    if (s.pending) {
      s.pending = false;
      const VEC F_new = RESIDUALS();
      VEC dF{};
      for (int i = 0; i < n - 1; ++i) AT(dF, i) = AT(F_new, i) - AT(s.F, i);
      BROYDEN_UPDATE(s.du, dF);
      if (NORM2(F_new, n - 1) < NORM2(s.F, n - 1)) {
        s.F = F_new;
        s.damping /= kDampingDown;
        s.carried = false;
      } else {
        // Wider apart than before: take the step back and damp the next one.
        VEC back{};
        for (int j = 0; j < n - 1; ++j) AT(back, j) = -AT(s.du, j);
        APPLY(back, status);
        s.damping *= kDampingUp;
        return;
      }
    } else {
      s.F = RESIDUALS();
    }
    if (s.damping > kDampingRemeasure) {
      if (s.remeasured) {
        if (!DISSOLVE_COOLEST(d0, status)) step.no_balance = true;
      } else if (!RESTART(m, n, d0, !s.carried, status)) {
        s.have_jacobian = false;
      }
      return;
    }
    VEC du{};
    if (!NEWTON_STEP(du)) {
      s.have_jacobian = false;
      return;
    }
    LIMIT_STEP(du, d0);
    APPLY(du, status);
    s.du = du;
    s.pending = true;
  }
};

}  // namespace

void BALANCE_NEWTON_MOVE(SAMPLE_RECORD_T& rec, double d0, int& status) {
  NEWTON_BALANCE_T{rec, rec.newton, rec.newton_step}.MOVE(d0, status);
}

void BALANCE_NEWTON_NEXT_STEP(SAMPLE_RECORD_T& rec) {
  const NEWTON_MEMORY_T& nw = rec.newton;
  NEWTON_MEMORY_T carried{};
  if (nw.have_jacobian) {
    carried.n = nw.n;
    carried.member = nw.member;
    carried.J = nw.J;
    carried.have_jacobian = true;
    carried.carried = true;
  }
  BALANCE_NEWTON_RESET(rec);
  rec.newton = carried;
}

void BALANCE_NEWTON_RESET(SAMPLE_RECORD_T& rec) {
  rec.newton = NEWTON_MEMORY_T{};
  rec.newton_step = NEWTON_STEP_T{};
}

bool BALANCE_NEWTON_NO_BALANCE(const SAMPLE_RECORD_T& rec) { return rec.newton_step.no_balance; }
