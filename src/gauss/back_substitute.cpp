#include "gauss/back_substitute.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <stdexcept>
#include <utility>
#include <vector>

#include "gauss/progress.hpp"
#include "reduce/eliminate_column.hpp"

namespace tarnwick {

namespace {

// Every (pivot, position) pair of the rows, sorted, to answer: which is the
// first position after `after` and before `limit` whose pivot is `value`?
class PivotPositions {
public:
    explicit PivotPositions(const SolvedRowList& rows) {
        entries_.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            entries_.emplace_back(rows[i].pivot, static_cast<std::uint32_t>(i));
        std::sort(entries_.begin(), entries_.end());
    }

    // Returns `limit` when there is no such position.
    std::uint32_t next(std::int32_t value, std::int64_t after, std::uint32_t limit) const {
        const std::uint32_t from = static_cast<std::uint32_t>(after + 1);
        auto it = std::lower_bound(entries_.begin(), entries_.end(), std::make_pair(value, from));
        if (it == entries_.end() || it->first != value || it->second >= limit) return limit;
        return it->second;
    }

private:
    std::vector<std::pair<std::int32_t, std::uint32_t>> entries_;
};

}  // namespace

SolvedRowList back_substitute(SolvedRowList rows, bool progress) {
    const std::size_t n = rows.size();
    if (n == 0) return rows;
    const PivotPositions positions(rows);
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> pending;

    for (std::uint32_t k = 0; k < n; ++k) {
        Equation& current = rows[k].equation;
        // Invariant: for every index the row holds, the first later step whose
        // pivot is that index (since the index last entered the row) is pending.
        for (const Term& t : current) {
            std::uint32_t j = positions.next(t.index, -1, k);
            if (j < k) pending.push(j);
        }
        std::int64_t last = -1;
        while (!pending.empty()) {
            const std::uint32_t i = pending.top();
            pending.pop();
            if (static_cast<std::int64_t>(i) <= last) continue;
            last = i;
            const std::int32_t pivot = rows[i].pivot;
            const Term* at = find_term(current, pivot);
            if (at == nullptr) continue;
            const Equation& earlier = rows[i].equation;
            const Term* earlier_at = find_term(earlier, pivot);
            if (earlier_at == nullptr) throw std::out_of_range("map::at");
            current = combine_rows(current, at, earlier, earlier_at);
            // Entries the earlier row brought in may be pivots of later steps.
            for (const Term& t : earlier) {
                std::uint32_t j = positions.next(t.index, i, k);
                if (j < k) pending.push(j);
            }
        }
        if (progress) progress_counter("Rows solved: ", k + 1, n);
    }
    return rows;
}

}  // namespace tarnwick
