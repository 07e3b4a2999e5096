#include "gauss/operations.hpp"

#include <cstdio>

#include "field/conversions.hpp"
#include "gauss/back_substitute.hpp"
#include "gauss/forward_eliminate.hpp"
#include "gauss/progress.hpp"
#include "gauss/simplest_first.hpp"
#include "reduce/group_into_blocks.hpp"

namespace tarnwick {

IntSolvedRowList gauss_fwd_elim(const IntBlockList& blocks, bool progress) {
    BlockList field_blocks;
    field_blocks.reserve(blocks.size());
    for (const IntBlock& b : blocks) field_blocks.push_back(Block{b.key, to_field_equations(b.equations)});
    return to_int_solved_rows(forward_eliminate(std::move(field_blocks), progress));
}

IntSolvedRowList gauss_bwd_elim(const IntSolvedRowList& rows, bool progress) {
    return to_int_solved_rows(back_substitute(to_field_solved_rows(rows), progress));
}

IntSolvedRowList solve_ibps(const IntEquationList& equations, bool progress) {
    // Without progress text nobody can tell the engines apart: both return the
    // canonical rows, and the simplest-first order does far less work. The
    // progress text counts the rounds of the round engine, so it runs then.
    if (!progress) return solve_simplest_first_int(equations, false);
    BlockList blocks = group_into_blocks(to_field_equations(equations));
    if (progress) {
        std::printf("Performing forward elimination on %zu blocks...\n", blocks.size());
        std::fflush(stdout);
    }
    SolvedRowList rows = forward_eliminate(std::move(blocks), progress);
    if (progress) {
        std::printf("\nPerforming back substitution on %zu rows...\n", rows.size());
        std::fflush(stdout);
    }
    return to_int_solved_rows(back_substitute(std::move(rows), progress));
}

}  // namespace tarnwick
