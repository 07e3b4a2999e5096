// Equation containers, in the field and in plain integers.
//
// An equation is one contiguous run of (index, coefficient) pairs, sorted by
// ascending signed index with unique indices, so that combining two equations
// is a single linear merge. The first pair is the leading entry.
//
// Field equations never hold a zero coefficient: the conversions into the
// field drop such entries and the elimination step erases every zero it makes.
#pragma once

#include <cstdint>
#include <vector>

#include "field/field_int.hpp"

namespace tarnwick {

struct Term {
    std::int32_t index;
    FieldInt coeff;
};

using Equation = std::vector<Term>;
using EquationList = std::vector<Equation>;

struct SolvedRow {
    std::int32_t pivot;  // not tied to the equation's leading index by the type
    Equation equation;
};
using SolvedRowList = std::vector<SolvedRow>;

// Integer-side counterparts, in which values cross the Python boundary.
// Same ordering rule: ascending index, unique indices; any coefficient.
struct IntTerm {
    std::int32_t index;
    std::int32_t coeff;
};

using IntEquation = std::vector<IntTerm>;
using IntEquationList = std::vector<IntEquation>;

struct IntSolvedRow {
    std::int32_t pivot;
    IntEquation equation;
};
using IntSolvedRowList = std::vector<IntSolvedRow>;

// A block as it crosses the boundary: a key and its equations.
struct IntBlock {
    std::int32_t key;
    IntEquationList equations;
};
using IntBlockList = std::vector<IntBlock>;

}  // namespace tarnwick
