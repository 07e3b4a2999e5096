// The coefficients of further relations (the symmetries between sectors) as
// one straight-line program shared by all of them.
//
// A symmetry relation's coefficient is a polynomial in the family's kinematic
// quantities (squared masses, external products, d). Thousands of them share
// their monomials, so they are not programs of their own: one program over a
// value array computes every monomial once, then every coefficient as a
// linear combination of monomials. Value 0 is the constant 1, values 1 ..
// inputs the quantities, then one value per step:
//   linear:  sum_t c_t * value[operand_t]  (c_t exact rationals, any size)
//   product: value[a] * value[b]
// Constants are exact rationals of any size (32-bit limbs, little-endian),
// reduced modulo each prime once per batch, so that no coefficient is ever
// limited to 62 bits and no reduction is refused for its size.
#pragma once

#include <cstdint>
#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

struct CoefficientProgram {
    enum Kind : std::uint8_t { linear = 0, product = 1 };
    std::uint32_t inputs = 0;
    // Step s defines value 1 + inputs + s from its terms [step_terms[s],
    // step_terms[s + 1]): operands (earlier values) and, for a linear step,
    // constant numbers (a product has two terms and reads no constant).
    std::vector<std::uint8_t> kind;
    std::vector<std::uint32_t> step_terms{0};
    std::vector<std::uint32_t> operand, constant;
    // Constant c: negative[c], numerator limbs [numerator_starts[c],
    // numerator_starts[c + 1]) of numerator_limbs, denominator likewise
    // (non-zero).
    std::vector<std::uint8_t> negative;
    std::vector<std::uint32_t> numerator_starts{0}, denominator_starts{0};
    std::vector<std::uint32_t> numerator_limbs, denominator_limbs;
    // Coefficient i is value outputs[i].
    std::vector<std::uint32_t> outputs;

    std::size_t steps() const { return kind.size(); }
    std::size_t values() const { return 1 + inputs + kind.size(); }
    std::size_t constants() const { return negative.size(); }
};

// Throws std::invalid_argument naming the fault of an inconsistent program
// (an operand not defined before its step, a constant out of range, a zero
// denominator, starts that do not rise).
void check_coefficient_program(const CoefficientProgram& program);

// The constants modulo F's prime (Montgomery form); false when a denominator
// is divisible by the prime (every coefficient is then undefined there).
bool coefficient_constants(const WordField& F, const CoefficientProgram& program, std::vector<std::uint64_t>& out);

// Every value of the program for `lanes` points at once: values[v * lanes + l]
// (values() * lanes entries). quantities[l * stride + q] holds quantity q of
// lane l (Montgomery form).
void evaluate_coefficients(const WordField& F, const CoefficientProgram& program,
                           const std::vector<std::uint64_t>& constants, const std::uint64_t* quantities,
                           std::size_t stride, std::size_t lanes, std::uint64_t* values);

// The program cut down to the coefficients `keep` (ascending coefficient
// numbers): only the steps and constants they need, coefficient keep[i]
// becoming coefficient i.
CoefficientProgram keep_coefficients(const CoefficientProgram& program, const std::vector<std::uint32_t>& keep);

// Multiplications per point: one per product step and per term of a linear step.
std::uint64_t coefficient_multiplications(const CoefficientProgram& program);

}  // namespace tarnwick
