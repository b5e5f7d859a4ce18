// Root finding on the temperature gap between two co-crystallizing minerals:
// the gap g = T(to) - T(from) as a function of the amount s moved from the
// mineral `from` to the mineral `to` within one step. Secant steps while the
// gap keeps its sign, regula falsi with the Illinois modification once a sign
// change brackets the balance.
#pragma once

struct GAP_POINT_T {
  double s = 0.0;  // single-cation moles moved from `from` to `to` since the pair was met
  double g = 0.0;  // T(to) - T(from), K
};

struct GAP_BRACKET_T {
  int to = 0;    // table index of the mineral that receives material; 0 = no pair
  int from = 0;  // table index of the mineral that gives it
  int npoints = 0;
  GAP_POINT_T last{}, prev{};  // the two latest points
  bool has_pos = false, has_neg = false;
  GAP_POINT_T pos{}, neg{};    // the latest points with a positive and a negative gap
  int last_side = 0;           // sign of the latest gap
  bool pending = false;        // a transfer was made whose gap is not known yet
  double s_pending = 0.0;      // where that transfer put s
  bool halfway_to_bound = false;  // the latest step stopped halfway to using up a mineral
};

/// Starts the pair (to, from) at s = 0 with its gap g0.
void GAP_START(GAP_BRACKET_T& b, int to, int from, double g0);
/// Adds the gap g found at s.
void GAP_ADD(GAP_BRACKET_T& b, double s, double g);
bool GAP_BRACKETED(const GAP_BRACKET_T& b);
/// The next s: inside the bracket once there is one, otherwise the secant of
/// the two latest points. False when the points give no finite estimate.
bool GAP_NEXT(const GAP_BRACKET_T& b, double& s_next);
