// Fractional crystallization: removal of the fractionated share of crystals.
#pragma once

void TORVELIX_FRACT();
