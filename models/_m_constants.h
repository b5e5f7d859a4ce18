// Constants of the published models that their callers use as well. The
// models' coefficients stay with their citation cards in the models' sources;
// references in brackets are keys of docs/references.md.
#pragma once

#include "modules/_lib_constants.h"

// ---- MSULFIDE_2008 (models/_m_sulfur_2008.cpp) --------------------------------

/// Temperature window in which the sulfide-saturation step applies the SCSS
/// model, degC (both ends included): outside it the melt keeps its sulfur
/// without a sulfide. The temperature range of the experiments behind the fit
/// is not known (see the model's card); this is not the run loop's lower
/// limit of a path (kRunTooColdTMin_C, core/TORVELIX_Constants.h).
inline constexpr double kSulfideModelTMin_C = 1000.0;
inline constexpr double kSulfideModelTMax_C = 2500.0;
/// Admissible FeS fraction Fe/(Fe + Ni) of the sulfide liquid, from 2^-51 to
/// 1 - 2^-51, so that ln x and ln(1 - x) stay finite.
inline constexpr double kSulfideFesMin = 2.0 * kEps;
inline constexpr double kSulfideFesMax = 1.0 - 2.0 * kEps;
static_assert(kSulfideFesMin == 4.440892098500626e-16 && kSulfideFesMax == 0.9999999999999996);
