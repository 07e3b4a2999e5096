// Block-wise forward elimination in rounds.
#pragma once

#include "field/equation.hpp"
#include "reduce/group_into_blocks.hpp"

namespace tarnwick {

// Each round: every Block holding more than one equation keeps its first as
// pivot and eliminates its index from the others (eliminate_column); all
// equations are regrouped, empty ones dropped. Writes "\rBlocks left: r / N    "
// per round when `progress` is set (r: Blocks reduced this round, N: Blocks
// passed in) and "\n" at the end. The rounds end after a round that reduced no
// Block and whose regrouping left every Block with one equation.
// Result: one SolvedRow per final Block (its index, its only equation), in
// descending index order. Throws std::out_of_range("map::at") when a Block's
// first equation lacks the Block's index and a later equation holds it.
SolvedRowList forward_eliminate(BlockList blocks, bool progress);

}  // namespace tarnwick
