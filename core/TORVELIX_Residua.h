// The end of a path in the petrogeny's residua system: a melt whose norm is
// nearly all quartz and feldspars (nepheline, leucite) would crystallize
// quartz or alkali feldspar, which the program does not model.
#pragma once

/// Normative Q + Or + Ab + Ne + Lc + Kp of the melt (CIPW, anhydrous) from
/// which a path ends, wt%: the melt has reached the low-temperature trough of
/// the residua system (Bowen 1937; Tuttle & Bowen 1958, GSA Memoir 74).
inline constexpr double kResiduaNormMin_wt = 80.0;
/// Normative quartz of the melt from which a path ends as well, wt%: a melt
/// poor in alkalis (a trondhjemite) reaches the quartz-feldspar cotectics,
/// which lie at 30-40 wt% normative quartz in the granite and tonalite
/// systems (Tuttle & Bowen 1958; Johannes & Holtz 1996, Petrogenesis and
/// Experimental Petrology of Granitic Rocks), before its Q + Or + Ab does.
inline constexpr double kQuartzNormMin_wt = 40.0;

/// The melt's place relative to the residua system.
struct RESIDUA_T {
  bool reached = false;
  double norm_wt = 0.0;  // normative Q + Or + Ab + Ne + Lc + Kp, wt%
  double quartz_wt = 0.0;  // normative Q, wt%
  double sio2_wt = 0.0;  // the melt's SiO2, wt%
};
/// Of the current melt, from its oxide moles and its own Fe3+/Fe2+.
RESIDUA_T MELT_RESIDUA();
