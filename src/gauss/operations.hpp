// The three elimination operations behind the Python functions.
#pragma once

#include "field/equation.hpp"

namespace tarnwick {

// Blocks taken as passed (keys, order, empty lists and equations included),
// forward elimination, rows back to integers.
IntSolvedRowList gauss_fwd_elim(const IntBlockList& blocks, bool progress);

// Rows taken as passed (pivots unchanged, not sorted), back substitution.
IntSolvedRowList gauss_bwd_elim(const IntSolvedRowList& rows, bool progress);

// The whole solve: into the field, grouping, forward elimination, back
// substitution, with a stage line before each of the two eliminations. With
// `progress` clear the result comes from the simplest-first engine, which
// returns the same rows.
IntSolvedRowList solve_ibps(const IntEquationList& equations, bool progress);

}  // namespace tarnwick
