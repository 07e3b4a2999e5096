#include "gauss/forward_eliminate.hpp"

#include <algorithm>
#include <utility>

#include "gauss/progress.hpp"
#include "reduce/eliminate_column.hpp"

namespace tarnwick {

SolvedRowList forward_eliminate(BlockList blocks, bool progress) {
    const std::size_t initial_blocks = blocks.size();
    for (;;) {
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
        if (progress) progress_counter("Blocks left: ", reduced, initial_blocks);
        blocks = group_into_blocks(std::move(next));
        const bool single = std::all_of(blocks.begin(), blocks.end(),
                                        [](const Block& b) { return b.equations.size() == 1; });
        if (reduced == 0 && single) break;
    }
    SolvedRowList rows;
    rows.reserve(blocks.size());
    for (Block& block : blocks) rows.push_back(SolvedRow{block.index, std::move(block.equations.front())});
    if (progress) progress_write("\n");
    return rows;
}

}  // namespace tarnwick
