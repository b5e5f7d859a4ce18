// Pyroxene stoichiometry: the most wollastonite each pyroxene of the program
// can hold, Wo = XWo / (XEn + XFs + XWo) of its end-member fractions.
#pragma once

#include <array>
#include <string_view>

/// Highest Wo share of a pyroxene, a fraction of XEn + XFs + XWo. A pyroxene's
/// M2 site holds at most one Ca per formula unit (Wo 50, augite up to the
/// diopside-hedenbergite join); pigeonite and orthopyroxene end at the Ca-poor
/// limbs of the solvus of the pyroxene quadrilateral (Wo about 20 and 10 at
/// magmatic temperatures; Lindsley 1983, Am. Mineral. 68, 477-493).
struct PYROXENE_WO_MAX_T {
  std::string_view code;  // two-letter phase code
  double wo_max;          // fraction
};
inline constexpr std::array<PYROXENE_WO_MAX_T, 3> kPyroxeneWoMax = {{{"Ag", 0.5}, {"Pg", 0.2}, {"Op", 0.1}}};
