// Conversions between the integer containers and the field containers.
//
// Into the field every coefficient is reduced with field_from_int and an entry
// whose coefficient reduces to 0 is dropped: a zero coefficient is no term.
// An equation made only of such entries becomes empty. Out of the field the
// coefficients are copied as they are, so they lie in [0, FIELD_PRIME).
#pragma once

#include "field/equation.hpp"

namespace tarnwick {

Equation to_field_equation(const IntEquation& equation);
EquationList to_field_equations(const IntEquationList& equations);
SolvedRowList to_field_solved_rows(const IntSolvedRowList& rows);

IntEquation to_int_equation(const Equation& equation);
IntEquationList to_int_equations(const EquationList& equations);
IntSolvedRowList to_int_solved_rows(const SolvedRowList& rows);

}  // namespace tarnwick
