// The learned evaluator's outputs: only the (target, master) pairs that the
// recorded elimination leaves nonzero. On the large suite problems 3-19% of
// all pairs are, so the rest are neither computed, stored nor reconstructed.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "learn/learned_system.hpp"

namespace tarnwick {

void index_output_pairs(LearnedSystem& S) {
    S.pair_target.clear();
    S.pair_master.clear();
    S.pair_entry.clear();
    std::vector<std::int32_t> master_pos(S.columns, -1);
    for (std::size_t j = 0; j < S.master_col.size(); ++j) master_pos[S.master_col[j]] = static_cast<std::int32_t>(j);
    std::vector<std::pair<std::uint32_t, std::int64_t>> row;  // (master, entry) of one target
    for (std::size_t t = 0; t < S.targets.size(); ++t) {
        row.clear();
        if (S.target_final[t] < 0) {
            row.emplace_back(static_cast<std::uint32_t>(S.target_master[t]), -1);
        } else {
            const auto f = static_cast<std::size_t>(S.target_final[t]);
            for (std::uint32_t u = S.bk_pattern[f]; u < S.bk_pattern[f + 1]; ++u)
                row.emplace_back(static_cast<std::uint32_t>(master_pos[S.bk_pattern_col[u]]), u);
            std::sort(row.begin(), row.end());
        }
        for (const auto& [m, entry] : row) {
            S.pair_target.push_back(static_cast<std::uint32_t>(t));
            S.pair_master.push_back(m);
            S.pair_entry.push_back(entry);
        }
    }
}

}  // namespace tarnwick
