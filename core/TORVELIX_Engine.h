// How the equilibrium engine iterates and what it counts.
#pragma once

/// The fast engine (the default) converges each mineral's composition by an
/// accelerated fixed point to a relative temperature tolerance, balances the
/// proportions on the signed temperature gap with a bracket, and starts each
/// saturation-temperature search from the mineral's previous temperature. The
/// literal engine iterates the damped fixed point until the temperature no
/// longer changes at all, balances with the absolute-slope secant move, and
/// starts every saturation search from the cold bracket; it is kept to compare
/// against.
enum class ENGINE_MODE { kFast, kLiteral };

/// Counters of the engine since the last reset (benchmarks and tests).
struct ENGINE_COUNTS_T {
  long long equil_present = 0;    // calls on a present mineral
  long long accel_fallbacks = 0;  // of which fell back on the damped iteration
  long long balance_moves = 0;    // balancing moves of the phase proportions
  long long bracketed_moves = 0;  // of which inside a bracket of the gap's sign change
  long long newton_moves = 0;     // moves of the assemblage-wide Newton balance
  long long newton_dissolutions = 0;  // minerals it dissolved to let the others meet
};

struct ENGINE_STATE_T {
  ENGINE_MODE mode = ENGINE_MODE::kFast;
  ENGINE_COUNTS_T counts;
};
extern ENGINE_STATE_T ENGINE;

/// Selects the engine; the thermometer's warm start follows it.
void ENGINE_SET_MODE(ENGINE_MODE mode);
bool ENGINE_LITERAL();
/// "literal" in the environment variable TORVELIX_ENGINE selects the literal
/// engine (for comparisons of whole runs); anything else leaves the fast one.
void ENGINE_MODE_FROM_ENVIRONMENT();

/// The thermometer's settings that follow the engine mode (its warm start).
void ENGINE_APPLY_MODE_TO_THERMOMETER();
