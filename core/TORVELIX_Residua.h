// The ends of a path where its melt goes where the program cannot follow:
// the petrogeny's residua system, where a melt whose norm is nearly all
// quartz and feldspars (nepheline, leucite) would crystallize quartz or alkali
// feldspar, which the program does not model; and melts poorer in silica than
// any the thermometers were fitted on.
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

/// SiO2 of the melt below which a path ends, wt% of the anhydrous melt: the
/// lowest the thermometers were fitted on (1 % of the 1-atm experimental
/// liquids of data/experiments lie below 38.3 wt%). Below it a basanite's
/// melt would crystallize nepheline or melilite, which the program does not
/// model, and its saturation temperatures are extrapolations.
inline constexpr double kMeltSiO2Min_wt = 38.0;
/// Fall of SiO2 below a starting melt already poorer than kMeltSiO2Min_wt
/// (a melilitite) from which its path ends, wt%.
inline constexpr double kSilicaFallMax_wt = 1.0;

/// The melt's place relative to the residua system and to the silica range.
struct RESIDUA_T {
  bool reached = false;
  bool silica_poor = false;  // below the silica range (and not in the residua)
  double norm_wt = 0.0;  // normative Q + Or + Ab + Ne + Lc + Kp, wt%
  double quartz_wt = 0.0;  // normative Q, wt%
  double nepheline_wt = 0.0;  // normative Ne, wt%
  double sio2_wt = 0.0;  // the melt's SiO2, wt%
};
/// Of the current melt, from its oxide moles and its own Fe3+/Fe2+; the
/// silica range is judged against the starting melt's SiO2 `start_sio2_wt`
/// (wt%, anhydrous).
RESIDUA_T MELT_RESIDUA(double start_sio2_wt);
/// SiO2 of the current melt, wt% of the anhydrous melt.
double MELT_SIO2_WT();
/// H2O of the current melt, wt%.
double MELT_H2O_WT();
