// The simplest-first elimination engine for the canonical solve.
//
// It returns exactly what solve_ibps returns (the reduced row echelon form of
// the system, columns in ascending index order, rows in descending pivot
// order, each row scaled as the round engine leaves it), in far fewer
// operations on real IBP systems:
//
// 1. Equations are sorted so that the simplest come first: largest leading
//    index first; ties shorter first, then by their further indices, largest
//    first; then input order.
// 2. Each equation is reduced against every pivot row known so far until it
//    holds no pivot index; what is left is normalised to leading coefficient 1
//    and becomes the pivot row of its leading index. A pivot row that holds
//    indices which became pivots after it was made is itself reduced once,
//    when it is next used, and that reduced row serves every later use.
// 3. Back substitution, largest pivot first, removes from every pivot row the
//    pivot indices it still holds.
// 4. Scale: the row of pivot k keeps the coefficients of the first input
//    equation whose leading index is k when that equation holds no other pivot
//    index; every other row keeps leading coefficient 1.
#pragma once

#include <cstdint>

#include "field/equation.hpp"
#include "field/equation_table.hpp"
#include "runtime/interrupt.hpp"

namespace tarnwick {

// Work done by one solve, for benchmarks.
struct SimplestFirstStats {
    std::uint64_t terms_touched = 0;  // pivot-row entries combined into a row
    std::uint64_t pivot_rows = 0;
    double seconds_setup = 0;    // column numbers, rows over columns, sort
    double seconds_forward = 0;  // reducing each equation against the pivot rows
    double seconds_back = 0;     // back substitution
    double seconds_finish = 0;   // rows back to indices, scale rule
};

// Precondition: every equation sorted by index with unique indices. Empty
// equations are ignored.
// With `progress` set, writes (to standard output, flushed):
//   "Reducing N equations in C integrals (simplest first)...\n"
//   "\rEquations processed: i / N    " at most about four times a second and once at the end, then "\n"
//   "Back substitution on R rows...\n"
//   "\rRows back-substituted: i / R    " likewise, then "\n"
SolvedRowList solve_simplest_first(const EquationList& equations, bool progress,
                                   SimplestFirstStats* stats = nullptr);
// The same on integer equations: coefficients are reduced into the field on
// the way, entries reducing to 0 dropped, without a field copy of the system.
SolvedRowList solve_simplest_first(const IntEquationList& equations, bool progress,
                                   SimplestFirstStats* stats = nullptr);

// The same with integer rows as the result, for solve_ibps.
IntSolvedRowList solve_simplest_first_int(const IntEquationList& equations, bool progress);

// The bound operation: integer equations in, integer rows out, in flat tables
// (or from separate equations, for systems made in C++). Polls `interrupt`
// about every 100 ms and throws Interrupted when it asks to stop.
IntRowTable reduce_ibps(const IntEquationTable& equations, bool progress, const Interrupt& interrupt = {});
IntRowTable reduce_ibps(const IntEquationList& equations, bool progress, const Interrupt& interrupt = {});

}  // namespace tarnwick
