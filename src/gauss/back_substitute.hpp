// Back substitution over solved rows.
#pragma once

#include "field/equation.hpp"

namespace tarnwick {

// Reduces each row k, in order, against every earlier row i = 0..k-1 in order
// (already final), eliminating row i's stored pivot from row k whenever row k
// holds it at that step. Pivots are kept as given; rows that no step changes
// keep their coefficients. Writes "\rRows solved: k / n    " after each row when
// `progress` is set. Throws std::out_of_range("map::at") when a row holds the
// pivot of an earlier row whose equation lacks it.
//
// Only the steps that change the row are carried out: the earlier rows whose
// pivot the row holds are found from the row's own entries, in increasing
// position, so a row costs in proportion to the entries it eliminates.
SolvedRowList back_substitute(SolvedRowList rows, bool progress);

}  // namespace tarnwick
