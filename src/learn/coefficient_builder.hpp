// Steps of the coefficient program (learn/coefficient_program.hpp) that
// compute many polynomials in earlier values at once, built in one pass.
//
// Each monomial is built once, from a shorter one times one value (a
// monomial of one value to the first power is that value); each polynomial
// is then one linear step over its monomials, equal polynomials sharing it,
// a polynomial that is one monomial with coefficient 1 being that monomial.
// The steps are written in the program's flat form, [kind, terms, (operand,
// constant) per term], constant numbers local to this call: the caller maps
// them onto its own constants (a product step's constant fields are 0 and
// are not listed as slots).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

// Polynomials in earlier values, flat: polynomial i's terms are
// [term_starts[i], term_starts[i + 1]); term t is num[t] / den[t] (lowest
// terms, den > 0) times the monomial of (value, power) pairs
// [monomial_starts[t], monomial_starts[t + 1]) of values / powers, values
// ascending and distinct (no pairs: the constant 1, value 0).
struct ValuePolynomials {
    std::span<const std::uint32_t> term_starts;
    std::span<const std::int64_t> num, den;
    std::span<const std::uint32_t> monomial_starts;
    std::span<const std::uint32_t> values, powers;
};

struct CoefficientSteps {
    std::vector<std::uint32_t> steps;           // flat, as the program's
    std::vector<std::uint32_t> constant_slots;  // positions in steps holding a local constant number
    std::vector<std::int64_t> constant_num, constant_den;  // local constant c: num[c] / den[c]
    std::vector<std::uint32_t> polynomial_value;  // per polynomial, the value holding it
    std::uint32_t values = 0;                   // values of the program after these steps
};

// The steps for `polynomials` in a program that has `values` values so far
// (new steps define values, values + 1, ...). Throws std::invalid_argument for
// inconsistent inputs (a value not below `values`, starts that do not rise,
// a zero denominator).
CoefficientSteps coefficient_steps(std::uint32_t values, const ValuePolynomials& polynomials);

}  // namespace tarnwick
