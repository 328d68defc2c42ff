// How tests print the engine's state: by the support log's name, so that a
// failed assertion says "failed", not a number.
#pragma once

#include "update/engine/update_state.h"

#include <ostream>

namespace aw::update {

inline std::ostream& operator<<(std::ostream& out, UpdateState state)
{
    return out << updateStateName(state);
}

inline void PrintTo(UpdateState state, std::ostream* out)
{
    *out << updateStateName(state);
}

}  // namespace aw::update
