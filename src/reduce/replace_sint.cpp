/*
 * Converts the system into field equations, eliminates the index using the first equation as
 * pivot, and converts the results back.
 */
#include "reduce/replace_sint.hpp"

#include "field/conversions.hpp"
#include "reduce/eliminate_column.hpp"

namespace tarnwick {

IntEquationList replace_sint(std::int32_t index, const IntEquationList& equations) {
    return to_int_equations(eliminate_column(index, to_field_equations(equations)));
}

}  // namespace tarnwick
