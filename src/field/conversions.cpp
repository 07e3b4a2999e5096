/*
 * Moves equations and solved rows between the integer and field containers; every list and row
 * function runs its equations one by one through to_field_equation or to_int_equation, keeping
 * their order.
 */
#include "field/conversions.hpp"

namespace tarnwick {

Equation to_field_equation(const IntEquation& equation) {
    Equation out;
    // The reservation is an upper bound: dropped zero terms leave the result shorter, and kept
    // terms stay in input order, so sorting and uniqueness carry over.
    out.reserve(equation.size());
    for (const IntTerm& t : equation) {
        FieldInt c = field_from_int(t.coeff);
        if (!field_is_zero(c)) out.push_back(Term{t.index, c});
    }
    return out;
}

EquationList to_field_equations(const IntEquationList& equations) {
    EquationList out;
    out.reserve(equations.size());
    for (const IntEquation& e : equations) out.push_back(to_field_equation(e));
    return out;
}

SolvedRowList to_field_solved_rows(const IntSolvedRowList& rows) {
    SolvedRowList out;
    out.reserve(rows.size());
    // The pivot is copied as it is, even when the equation's leading term drops out or the
    // equation becomes empty.
    for (const IntSolvedRow& r : rows) out.push_back(SolvedRow{r.pivot, to_field_equation(r.equation)});
    return out;
}

IntEquation to_int_equation(const Equation& equation) {
    IntEquation out;
    out.reserve(equation.size());
    // No reduction is needed here, since FIELD_PRIME fits an int32.
    for (const Term& t : equation) out.push_back(IntTerm{t.index, t.coeff.value});
    return out;
}

IntEquationList to_int_equations(const EquationList& equations) {
    IntEquationList out;
    out.reserve(equations.size());
    for (const Equation& e : equations) out.push_back(to_int_equation(e));
    return out;
}

IntSolvedRowList to_int_solved_rows(const SolvedRowList& rows) {
    IntSolvedRowList out;
    out.reserve(rows.size());
    for (const SolvedRow& r : rows) out.push_back(IntSolvedRow{r.pivot, to_int_equation(r.equation)});
    return out;
}

}  // namespace tarnwick
