// Variable replacement: one index replaced throughout a system.
#pragma once

#include <cstdint>

#include "field/equation.hpp"

namespace tarnwick {

// The first equation defines the variable `index`; every later equation that
// mentions it has it eliminated (eliminate_column on the whole list). The
// result holds one equation per input equation after the first, in order.
// Throws std::out_of_range("map::at") if a later equation holds the index and
// the first does not.
IntEquationList replace_sint(std::int32_t index, const IntEquationList& equations);

}  // namespace tarnwick
