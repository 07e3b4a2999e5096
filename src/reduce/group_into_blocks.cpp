/*
 * Groups equations into blocks by their leading index. block_order sorts the positions of the
 * non-empty equations by descending leading index; the sort is stable, so equations with equal
 * leads keep their input order. build_blocks walks that order and opens a new Block each time the
 * lead changes. It copies or moves each equation through the take callback, which is how the two
 * overloads of group_into_blocks differ. ibps_to_blocks runs the grouping on field equations and
 * converts each block back.
 */
#include "reduce/group_into_blocks.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "field/conversions.hpp"

namespace tarnwick {

namespace {

// Positions of the non-empty equations, stably ordered by descending leading index.
std::vector<std::size_t> block_order(const EquationList& equations) {
    std::vector<std::size_t> order;
    order.reserve(equations.size());
    for (std::size_t i = 0; i < equations.size(); ++i)
        if (!equations[i].empty()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return equations[a].front().index > equations[b].front().index;
    });
    return order;
}

template <class Take>
BlockList build_blocks(const EquationList& equations, Take take) {
    BlockList blocks;
    for (std::size_t i : block_order(equations)) {
        const std::int32_t lead = equations[i].front().index;
        // After sorting, equations with equal leads are adjacent, so comparing against the last
        // block alone finds the right block.
        if (blocks.empty() || blocks.back().index != lead) blocks.push_back(Block{lead, {}});
        blocks.back().equations.push_back(take(i));
    }
    return blocks;
}

}  // namespace

BlockList group_into_blocks(const EquationList& equations) {
    return build_blocks(equations, [&](std::size_t i) { return equations[i]; });
}

BlockList group_into_blocks(EquationList&& equations) {
    // Every position in the order is taken exactly once, and its lead is read before take moves
    // it, so no moved-from equation is ever read.
    return build_blocks(equations, [&](std::size_t i) { return std::move(equations[i]); });
}

IntBlockList ibps_to_blocks(const IntEquationList& equations) {
    // The grouping runs on the field equations, so the blocks hold the converted forms, not the
    // input integers.
    BlockList blocks = group_into_blocks(to_field_equations(equations));
    IntBlockList out;
    out.reserve(blocks.size());
    for (const Block& b : blocks) out.push_back(IntBlock{b.index, to_int_equations(b.equations)});
    return out;
}

}  // namespace tarnwick
