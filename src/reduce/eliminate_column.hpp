// The column elimination step: the arithmetic kernel of every reduction.
#pragma once

#include <cstdint>

#include "field/equation.hpp"

namespace tarnwick {

// Position of `index` in `equation`, or nullptr. Binary search on the sorted run.
const Term* find_term(const Equation& equation, std::int32_t index);

// Scales `equation` so that its leading coefficient is 1 (nothing if empty).
void normalise(Equation& equation);

// q*row - c*pivot with c = row[index], q = pivot[index], computed as one merge
// of the two sorted runs. The index cancels, every other entry that becomes 0
// is dropped, and the result is scaled to leading coefficient 1. A row that
// cancels completely gives the empty equation.
// Preconditions: row holds `index` at `row_at`, pivot holds it at `pivot_at`;
// neither holds a zero coefficient.
Equation combine_rows(const Equation& row, const Term* row_at, const Equation& pivot,
                      const Term* pivot_at);

// row - f*pivot as one merge into `out` (its old contents are discarded; it
// must not alias either input), every entry that becomes 0 dropped, not
// scaled. With f = row[k] / pivot[k] index k cancels; the result is then
// proportional to combine_rows(row, pivot) on k, which is all that callers may
// rely on that normalise at the end. Precondition: neither holds a zero
// coefficient.
void subtract_multiple_into(Equation& out, const Equation& row, const Equation& pivot, FieldInt f);

// Eliminates `index` from every equation of `group` after the first, using the
// first as pivot. Returns one equation per later equation, in order: unchanged
// (not even scaled) if it lacks the index, otherwise combine_rows of it and the
// pivot. A group of fewer than two equations gives an empty result.
// Throws std::out_of_range("map::at") at the first later equation holding the
// index when the pivot lacks it. The group is never changed.
EquationList eliminate_column(std::int32_t index, const EquationList& group);

}  // namespace tarnwick
