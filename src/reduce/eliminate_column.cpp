/*
 * Eliminates one index from a group of sparse equations by merging runs of terms sorted by index.
 * find_term locates an index by binary search. combine_rows forms q*row - c*pivot in a single
 * merge and rescales the result to leading coefficient 1. eliminate_column applies combine_rows to
 * every equation after the first, with the first one as pivot. subtract_multiple_into is the
 * unscaled form row - f*pivot, written into a buffer the caller supplies.
 */
#include "reduce/eliminate_column.hpp"

#include <algorithm>
#include <stdexcept>

namespace tarnwick {

const Term* find_term(const Equation& equation, std::int32_t index) {
    // lower_bound relies on the terms rising by index; it stops at the first term whose index is
    // not below the one asked for, which is then checked for an exact match.
    auto it = std::lower_bound(equation.begin(), equation.end(), index,
                               [](const Term& t, std::int32_t i) { return t.index < i; });
    if (it == equation.end() || it->index != index) return nullptr;
    return &*it;
}

void normalise(Equation& equation) {
    if (equation.empty()) return;
    // The leading coefficient becomes 1: a front coefficient of 3 gives s = 3^-1, and every
    // coefficient, the front one included, is multiplied by s.
    const FieldInt s = field_inv(equation.front().coeff);
    for (Term& t : equation) t.coeff = field_mul(s, t.coeff);
}

Equation combine_rows(const Equation& row, const Term* row_at, const Equation& pivot,
                      const Term* pivot_at) {
    const FieldInt c = row_at->coeff;
    const FieldInt q = pivot_at->coeff;
    Equation out;
    // The eliminated index occurs in both inputs and cancels, so the result holds at most
    // row.size() + pivot.size() - 2 terms; the preconditions keep both sizes at least 1.
    out.reserve(row.size() + pivot.size() - 2);

    auto r = row.begin(), re = row.end();
    auto p = pivot.begin(), pe = pivot.end();
    while (r != re || p != pe) {
        // Row terms are scaled by q and pivot terms by -c, so a shared index k gives row[k]*q -
        // c*pivot[k].
        if (p == pe || (r != re && r->index < p->index)) {
            // Only the row holds this index.
            out.push_back(Term{r->index, field_mul(r->coeff, q)});
            ++r;
        } else if (r == re || p->index < r->index) {
            // Only the pivot holds this index.
            out.push_back(Term{p->index, field_neg(field_mul(c, p->coeff))});
            ++p;
        } else {
            // Both hold it; the eliminated index always cancels here.
            if (&*r != row_at) {
                FieldInt v = field_sub(field_mul(r->coeff, q), field_mul(c, p->coeff));
                if (!field_is_zero(v)) out.push_back(Term{r->index, v});
            }
            ++r;
            ++p;
        }
    }
    normalise(out);
    return out;
}

void subtract_multiple_into(Equation& out, const Equation& row, const Equation& pivot, FieldInt f) {
    // Negating f once means each term held only by the pivot costs a single multiply.
    const FieldInt g = field_neg(f);
    out.clear();
    out.reserve(row.size() + pivot.size());
    auto r = row.begin(), re = row.end();
    auto p = pivot.begin(), pe = pivot.end();
    while (r != re && p != pe) {
        if (r->index < p->index) {
            out.push_back(*r++);
        } else if (p->index < r->index) {
            out.push_back(Term{p->index, field_mul(g, p->coeff)});
            ++p;
        } else {
            FieldInt v = field_sub(r->coeff, field_mul(f, p->coeff));
            if (!field_is_zero(v)) out.push_back(Term{r->index, v});
            ++r;
            ++p;
        }
    }
    // Once the pivot is used up, the remaining row terms are copied unchanged, because f*0 adds
    // nothing to them.
    out.insert(out.end(), r, re);
    for (; p != pe; ++p) out.push_back(Term{p->index, field_mul(g, p->coeff)});
}

EquationList eliminate_column(std::int32_t index, const EquationList& group) {
    EquationList result;
    // With fewer than two equations there is no later equation to eliminate from.
    if (group.size() < 2) return result;
    result.reserve(group.size() - 1);
    const Equation& pivot = group.front();
    for (auto e = group.begin() + 1; e != group.end(); ++e) {
        const Term* at = find_term(*e, index);
        if (at == nullptr) {
            result.push_back(*e);
            continue;
        }
        // The pivot is searched only when a later equation holds the index, so a pivot that lacks
        // it throws only at that point.
        const Term* pivot_at = find_term(pivot, index);
        if (pivot_at == nullptr) throw std::out_of_range("map::at");
        result.push_back(combine_rows(*e, at, pivot, pivot_at));
    }
    return result;
}

}  // namespace tarnwick
