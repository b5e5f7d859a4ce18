// Secant and Illinois steps on the temperature gap of two minerals.
#include "core/TORVELIX_GapBracket.h"

#include <cmath>

namespace {

/// Zero of the line through p and q; false when it is not finite.
bool LINE_ZERO(const GAP_POINT_T& p, const GAP_POINT_T& q, double& s) {
  const double dg = q.g - p.g;
  if (dg == 0.0) return false;
  s = p.s - p.g * (q.s - p.s) / dg;
  return std::isfinite(s);
}

int SIDE(double g) { return g > 0.0 ? 1 : (g < 0.0 ? -1 : 0); }

}  // namespace

void GAP_START(GAP_BRACKET_T& b, int to, int from, double g0) {
  b = GAP_BRACKET_T{};
  b.to = to;
  b.from = from;
  GAP_ADD(b, 0.0, g0);
}

void GAP_ADD(GAP_BRACKET_T& b, double s, double g) {
  b.prev = b.last;
  b.last = {s, g};
  ++b.npoints;
  b.pending = false;
  const int side = SIDE(g);
  // Illinois: when the new point falls on the same side as the one before,
  // the end kept on the other side counts half, so that end moves too.
  if (side > 0) {
    if (b.has_neg && b.last_side > 0) b.neg.g *= 0.5;
    b.pos = b.last;
    b.has_pos = true;
  } else if (side < 0) {
    if (b.has_pos && b.last_side < 0) b.pos.g *= 0.5;
    b.neg = b.last;
    b.has_neg = true;
  }
  b.last_side = side;
}

bool GAP_BRACKETED(const GAP_BRACKET_T& b) { return b.has_pos && b.has_neg; }

bool GAP_NEXT(const GAP_BRACKET_T& b, double& s_next) {
  if (GAP_BRACKETED(b)) {
    const double lo = std::fmin(b.pos.s, b.neg.s), hi = std::fmax(b.pos.s, b.neg.s);
    if (!LINE_ZERO(b.pos, b.neg, s_next) || !(s_next > lo && s_next < hi)) s_next = 0.5 * (lo + hi);
    return true;
  }
  if (b.npoints < 2 || b.last.s == b.prev.s) return false;
  return LINE_ZERO(b.prev, b.last, s_next);
}
