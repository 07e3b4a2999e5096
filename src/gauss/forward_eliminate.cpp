#include "gauss/forward_eliminate.hpp"

#include <algorithm>
#include <functional>
#include <utility>

#include "field/column_map.hpp"
#include "gauss/progress.hpp"
#include "reduce/eliminate_column.hpp"

namespace tarnwick {

namespace {

bool all_single(const BlockList& blocks) {
    return std::all_of(blocks.begin(), blocks.end(), [](const Block& b) { return b.equations.size() == 1; });
}

// The rounds after the first regrouping, at a cost that follows the
// equations that move. Precondition: `blocks` as group_into_blocks makes them,
// so every equation of the Block of k leads with k.
//
// Why this is the same as regrouping everything each round: a reduced Block k
// keeps its pivot and hands on equations leading above k. Blocks are visited
// in descending order, so in the regrouped list the Block of L holds its own
// first equation, then the equations that Blocks below L handed on to L, in
// the order those Blocks were visited. Appending each result to its target
// Block as soon as it is made, visiting the reduced Blocks in descending
// order, builds exactly that. Blocks with one equation do not move at all.
SolvedRowList later_rounds(BlockList grouped, std::size_t initial_blocks, bool progress) {
    // Block slots by dense column number, ascending index = ascending column.
    std::vector<std::int32_t> all;
    for (const Block& b : grouped)
        for (const Equation& e : b.equations)
            for (const Term& t : e) all.push_back(t.index);
    const ColumnMap columns(std::move(all));
    const std::size_t n_columns = columns.size();

    std::vector<EquationList> slots(n_columns);
    std::vector<bool> derived(n_columns, false);  // pivot is an unnormalised combination
    // The pivot of a Block never changes, so its inverse leading coefficient
    // is computed once (0: not yet).
    std::vector<FieldInt> inverse_lead(n_columns, FieldInt{0});
    std::vector<std::size_t> active;  // columns whose Block holds more than one equation
    for (Block& b : grouped) {
        const std::size_t c = columns.column(b.index);
        slots[c] = std::move(b.equations);
        if (slots[c].size() > 1) active.push_back(c);
    }
    BlockList().swap(grouped);
    std::sort(active.begin(), active.end(), std::greater<>());

    std::vector<std::size_t> next_active;
    EquationList moving;
    Equation scratch;
    while (!active.empty()) {
        next_active.clear();
        for (std::size_t c : active) {
            EquationList& block = slots[c];
            moving.assign(std::make_move_iterator(block.begin() + 1), std::make_move_iterator(block.end()));
            block.resize(1);
            const Equation& pivot = block.front();
            if (field_is_zero(inverse_lead[c])) inverse_lead[c] = field_inv(pivot.front().coeff);
            const FieldInt inverse = inverse_lead[c];
            for (Equation& e : moving) {
                subtract_multiple_into(scratch, e, pivot, field_mul(e.front().coeff, inverse));
                if (scratch.empty()) continue;  // a relation that cancelled completely: 0 = 0
                e.swap(scratch);  // the result moves on; the old row's storage becomes the next scratch
                const std::size_t target = columns.column(e.front().index);
                EquationList& into = slots[target];
                into.push_back(std::move(e));
                if (into.size() == 1) derived[target] = true;
                if (into.size() == 2) next_active.push_back(target);
            }
            moving.clear();
        }
        if (progress) progress_counter("Blocks left: ", active.size(), initial_blocks);
        active.swap(next_active);
        std::sort(active.begin(), active.end(), std::greater<>());
    }
    // The last round reduced nothing and left every Block with one equation.
    if (progress) progress_counter("Blocks left: ", 0, initial_blocks);

    SolvedRowList rows;
    for (std::size_t c = slots.size(); c-- > 0;) {
        if (slots[c].empty()) continue;
        Equation& eq = slots[c].front();
        if (derived[c]) normalise(eq);
        rows.push_back(SolvedRow{columns.index(c), std::move(eq)});
    }
    return rows;
}

}  // namespace

SolvedRowList forward_eliminate(BlockList blocks, bool progress) {
    const std::size_t initial_blocks = blocks.size();

    // The first round as stated, on Blocks as the caller made them: keys need
    // not be the leading index of their equations, and eliminate_column may
    // fail on them.
    EquationList next;
    std::size_t reduced = 0;
    for (Block& block : blocks) {
        EquationList& eqs = block.equations;
        if (eqs.size() > 1) {
            ++reduced;
            EquationList rest = eliminate_column(block.index, eqs);
            next.push_back(std::move(eqs.front()));
            for (Equation& e : rest) next.push_back(std::move(e));
        } else if (eqs.size() == 1) {
            next.push_back(std::move(eqs.front()));
        }
    }
    BlockList().swap(blocks);
    if (progress) progress_counter("Blocks left: ", reduced, initial_blocks);
    BlockList grouped = group_into_blocks(std::move(next));

    SolvedRowList rows;
    if (reduced == 0 && all_single(grouped)) {
        rows.reserve(grouped.size());
        for (Block& block : grouped) rows.push_back(SolvedRow{block.index, std::move(block.equations.front())});
    } else {
        rows = later_rounds(std::move(grouped), initial_blocks, progress);
    }
    if (progress) progress_write("\n");
    return rows;
}

}  // namespace tarnwick
