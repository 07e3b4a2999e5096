// Work arrays of evaluations, kept with a learned system between calls.
// An evaluation of a large system needs megabytes of scratch (the dense row,
// the pivot rows' and final rows' values for every lane). Allocated afresh
// for every batch, they cost a page fault and a zeroed page for every 4 KiB
// whenever the allocator hands large blocks back to the system at once (as
// glibc does for blocks above its mapping threshold, and for all of them
// under Dask's default worker settings): 15-70% of a batch on the double box.
// Arrays taken from a pool and given back keep their pages instead. The pool
// also keeps the system's evaluation plan, made at the first evaluation.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "learn/evaluation_plan.hpp"

namespace tarnwick {

struct EvaluationArrays {
    std::vector<std::uint64_t> row, pivots, finals, leads, prefix;
};

// Thread-safe; holds at most as many sets as evaluations ever ran at once.
class EvaluationArrayPool {
public:
    // The plan of `system` (the system this pool belongs to), made once.
    const EvaluationPlan& plan(const LearnedSystem& system) {
        std::lock_guard<std::mutex> lock(guard_);
        if (!plan_) plan_ = std::make_unique<const EvaluationPlan>(evaluation_plan(system));
        return *plan_;
    }
    std::unique_ptr<EvaluationArrays> take() {
        std::lock_guard<std::mutex> lock(guard_);
        if (free_.empty()) return std::make_unique<EvaluationArrays>();
        auto a = std::move(free_.back());
        free_.pop_back();
        return a;
    }
    void give(std::unique_ptr<EvaluationArrays> a) {
        std::lock_guard<std::mutex> lock(guard_);
        free_.push_back(std::move(a));
    }

private:
    std::mutex guard_;
    std::vector<std::unique_ptr<EvaluationArrays>> free_;
    std::unique_ptr<const EvaluationPlan> plan_;
};

}  // namespace tarnwick
