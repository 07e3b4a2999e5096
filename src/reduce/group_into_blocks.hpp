// Block grouping: equations partitioned by leading (smallest) index.
#pragma once

#include <cstdint>
#include <vector>

#include "field/equation.hpp"

namespace tarnwick {

struct Block {
    std::int32_t index;
    EquationList equations;
};
using BlockList = std::vector<Block>;

// One Block per distinct leading index, Blocks in descending order of index,
// equations inside a Block in input order. Empty equations are in no Block.
BlockList group_into_blocks(const EquationList& equations);
// The same, taking the equations over instead of copying them.
BlockList group_into_blocks(EquationList&& equations);

// The bound operation: reduce into the field, group, convert each Block back.
IntBlockList ibps_to_blocks(const IntEquationList& equations);

}  // namespace tarnwick
