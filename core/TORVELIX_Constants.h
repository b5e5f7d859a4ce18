// Constants of the program's own units that more than one of them uses, or
// that share a value with a constant of another layer and must not be taken
// for it. Units and conversions come from modules/_lib_constants.h, the
// published models' limits from models/_m_constants.h.
#pragma once

/// A system temperature below this, degC, ends the sample as too cold (the
/// run loop's lower limit of a crystallization path, also the test after a
/// failed phase-proportion balance). Not the sulfide model's lower limit of
/// 1000 degC (kSulfideModelTMin_C), below which a path goes on without
/// sulfide saturation.
inline constexpr double kRunTooColdTMin_C = 500.0;
/// Highest temperature a sample may be given, degC (T,C of the configuration
/// and the T(C) column of the composition table).
inline constexpr double kSampleTMax_C = 2500.0;
/// Host olivines of a melt inclusion, and the olivine a primary melt is to
/// reach: Fo (mol%, 100 Mg/(Mg+Fe2+)) from 60 to 95. Outside it the row is not
/// computed (an olivine less magnesian than Fo60 hosts no melt the olivine
/// thermometer was fitted on; one above Fo95 is a mantle dunite's at most).
inline constexpr double kHostFoMin_mol = 60.0;
inline constexpr double kHostFoMax_mol = 95.0;
/// A trapped melt's FeOt (wt%, all iron as FeO) the Fe-loss correction can
/// restore: above 0 and up to 30 wt% (a ferrobasalt's at most).
inline constexpr double kFeotInitialMin_wt = 0.0;
inline constexpr double kFeotInitialMax_wt = 30.0;
