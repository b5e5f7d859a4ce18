// Engine mode and counters.
#include "core/TORVELIX_Engine.h"

#include <cstdlib>
#include <string_view>

#include "modules/_lib_thermometry.h"

ENGINE_STATE_T ENGINE;

// Code that assigns ENGINE.mode directly must call this afterwards, or warm_start keeps its old
// value.
void ENGINE_APPLY_MODE_TO_THERMOMETER() { THERMO.warm_start = ENGINE.mode == ENGINE_MODE::kFast; }

void ENGINE_SET_MODE(ENGINE_MODE mode) {
  ENGINE.mode = mode;
  ENGINE_APPLY_MODE_TO_THERMOMETER();
}

bool ENGINE_LITERAL() { return ENGINE.mode == ENGINE_MODE::kLiteral; }

void ENGINE_MODE_FROM_ENVIRONMENT() {
  const char* v = std::getenv("TORVELIX_ENGINE");
  // The match is exact and case-sensitive; otherwise the current mode stays, without a reset to
  // fast.
  if (v != nullptr && std::string_view(v) == "literal") ENGINE_SET_MODE(ENGINE_MODE::kLiteral);
}
