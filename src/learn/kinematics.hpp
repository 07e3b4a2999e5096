// Kinematic quantities of a family as small programs over its variables, and
// the family's IBP relation templates at one numeric point over a word field.
//
// A program is a postfix sequence of operations on a stack of field values;
// every squared mass, external scalar product and the dimension is one. The
// relation templates follow the IBP relations d/dl_i . (v / prod D^nu) = 0:
// for relation r = (i, j) and propagator a, T[r][a][delta] is the coefficient
// that nu_a contributes to I(nu + delta), so that a seed's relation r has the
// coefficient sum_a nu_a T[r][a][delta] (+ d when delta = 0 and i = j) on
// I(nu + delta). delta 0 is no shift, 1 + a raises exponent a, and
// 1 + n + a n + b raises a and lowers b (a != b). Only propagator a reaches
// the deltas 1 + a and 1 + n + a n + b.
#pragma once

#include <cstdint>
#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

enum class KinOp : std::int32_t { constant = 0, variable = 1, add = 2, sub = 3, mul = 4, div = 5, neg = 6, pow = 7 };

struct KinematicStep {
    KinOp op;
    std::int64_t a = 0;  // constant: numerator; variable: index; pow: exponent
    std::int64_t b = 1;  // constant: denominator (non-zero)
};
using KinematicProgram = std::vector<KinematicStep>;

// Throws std::invalid_argument when the program is malformed (stack under- or
// overflow, a variable out of range, a zero denominator).
void check_program(const KinematicProgram& program, int variables);

// Value of `program` at `point` (Montgomery values, one per variable); false
// when a division by zero (or a negative power of zero) happens. `constants`,
// when given, holds program_constants() for this field: the constant steps
// read their values from it instead of inverting denominators at every point.
bool evaluate_program(const WordField& F, const KinematicProgram& program, const std::uint64_t* point,
                      std::uint64_t& value, const std::uint64_t* constants = nullptr);

// The values of the program's constant steps modulo F's prime (Montgomery),
// one entry per step (0 at other steps); false when a constant's denominator
// is divisible by the prime (then every point is a pole of the program).
bool program_constants(const WordField& F, const KinematicProgram& program, std::vector<std::uint64_t>& out);

// The shape of a family: L loop momenta, E external momenta, N propagators
// with integer momentum coefficients over (l_1..l_L, p_1..p_E).
struct FamilyShape {
    int loops = 0;
    int externals = 0;
    int n = 0;
    std::vector<std::vector<std::int32_t>> momenta;

    int relations() const { return loops * (loops + externals); }
    int deltas() const { return 1 + n + n * n; }
};

// Precondition on `shape`: consistent (checked by the family layer).
// The loop scalar products' inverse over the field: inverse[slot][b], with
// slot numbering pairs (i, j), i a loop momentum, j >= i. Throws
// std::invalid_argument when the propagators do not span them modulo p.
struct LoopAlgebra {
    std::vector<std::vector<int>> pair_slot;           // (i, j) -> slot, or -1
    std::vector<std::vector<std::uint64_t>> inverse;   // slot -> coefficient of each D_b
};
LoopAlgebra loop_algebra(const WordField& F, const FamilyShape& shape);

// Dense templates T[(r * n + a) * deltas + delta] at one point: `masses` (N),
// `products` (E * E, row-major), Montgomery values.
void relation_templates(const WordField& F, const FamilyShape& shape, const LoopAlgebra& algebra,
                        const std::uint64_t* masses, const std::uint64_t* products, std::vector<std::uint64_t>& T);

// The propagator that reaches delta d > 0.
inline int delta_owner(int n, int d) { return d <= n ? d - 1 : (d - 1 - n) / n; }

}  // namespace tarnwick
