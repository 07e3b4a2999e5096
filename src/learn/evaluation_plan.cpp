/*
 * Schedules the forward elimination of a learned system. Each forward op becomes a Reduction that
 * names a pivot column and the tail of the pivot row it subtracts. Forward rows are regrouped, one
 * window at a time, into waves of equal depth. order lists the rows in schedule order, and waves
 * holds the offsets where each wave begins, ending with order's size.
 */
#include "learn/evaluation_plan.hpp"

#include <algorithm>

#include "learn/learned_system.hpp"

namespace tarnwick {

EvaluationPlan evaluation_plan(const LearnedSystem& S) {
    EvaluationPlan plan;
    const auto rows = static_cast<std::uint32_t>(S.fw_eq.size());
    plan.reductions.resize(S.fw_op_row.size());
    for (std::size_t o = 0; o < S.fw_op_row.size(); ++o) {
        const std::uint32_t q = S.fw_op_row[o];
        plan.reductions[o] = EvaluationPlan::Reduction{S.fw_pattern_col[S.fw_pattern[q]], S.fw_pattern[q] + 1,
                                                       S.fw_pattern[q + 1]};
    }
    plan.order.reserve(rows);
    plan.waves.push_back(0);
    std::vector<std::uint32_t> depth(PLAN_WINDOW), by_depth;
    for (std::uint32_t begin = 0; begin < rows; begin += PLAN_WINDOW) {
        const std::uint32_t end = std::min(rows, begin + PLAN_WINDOW);
        std::uint32_t deepest = 0;
        for (std::uint32_t k = begin; k < end; ++k) {
            std::uint32_t d = 0;
            // A row's depth is one more than the deepest row of its own window that it reduces
            // against; rows before the window add no depth.
            for (std::uint32_t o = S.fw_ops[k]; o < S.fw_ops[k + 1]; ++o)
                if (const std::uint32_t q = S.fw_op_row[o]; q >= begin) d = std::max(d, depth[q - begin] + 1);
            depth[k - begin] = d;
            deepest = std::max(deepest, d);
        }
        // counting sort by depth, stable: within a depth the rows keep their order
        std::vector<std::uint32_t> count(deepest + 2, 0);
        for (std::uint32_t k = begin; k < end; ++k) ++count[depth[k - begin] + 1];
        for (std::uint32_t d = 1; d < count.size(); ++d) count[d] += count[d - 1];
        by_depth.assign(end - begin, 0);
        // Stable counting sort: for depths 0,1,0,2, count after the prefix sum is 0,2,3,4, which
        // gives the order 0,2,1,3.
        for (std::uint32_t k = begin; k < end; ++k) by_depth[count[depth[k - begin]]++] = k;
        std::uint32_t wave_depth = depth[by_depth[0] - begin];
        for (std::uint32_t k : by_depth) {
            const auto at = static_cast<std::uint32_t>(plan.order.size());
            // A new wave starts at every change of depth and after PLAN_WAVE rows; the size check
            // keeps empty waves out.
            if (depth[k - begin] != wave_depth || at - plan.waves.back() == PLAN_WAVE) {
                if (at > plan.waves.back()) plan.waves.push_back(at);
                wave_depth = depth[k - begin];
            }
            plan.order.push_back(k);
        }
        // Closing the last wave here keeps any wave from spanning two windows.
        if (plan.order.size() > plan.waves.back()) plan.waves.push_back(static_cast<std::uint32_t>(plan.order.size()));
    }
    return plan;
}

}  // namespace tarnwick
