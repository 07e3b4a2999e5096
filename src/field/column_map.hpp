// Dense column numbers for the distinct indices of a system: ascending index
// gives ascending column, so sorted equations stay sorted over columns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "field/large_allocator.hpp"

namespace tarnwick {

class ColumnMap {
public:
    static constexpr std::uint32_t NOT_FOUND = UINT32_MAX;

    // `indices` may hold repeats and be in any order.
    explicit ColumnMap(std::vector<std::int32_t> indices) {
        if (indices.empty()) return;
        const auto [lo, hi] = std::minmax_element(indices.begin(), indices.end());
        const std::int64_t span = static_cast<std::int64_t>(*hi) - *lo + 1;
        // When the indices fill most of their range (as IBP numberings do), a
        // table gives each column in one load, and building it needs no sort.
        if (span <= 2 * static_cast<std::int64_t>(indices.size()) + 64) {
            base_ = *lo;
            table_.assign(static_cast<std::size_t>(span), NOT_FOUND);
            for (std::int32_t i : indices) table_[slot(i)] = 0;
            number_table();
            return;
        }
        indices_ = std::move(indices);
        std::sort(indices_.begin(), indices_.end());
        indices_.erase(std::unique(indices_.begin(), indices_.end()), indices_.end());
    }

    // The same, from a function that calls its argument once per index:
    // visit(f) must call f(index) for every index, in any order, and may be
    // called twice. Indices that fill most of their range need no copy.
    template <class Visit>
    static ColumnMap of(Visit visit) {
        std::int64_t lo = INT64_MAX, hi = INT64_MIN, count = 0;
        visit([&](std::int32_t i) {
            lo = std::min<std::int64_t>(lo, i);
            hi = std::max<std::int64_t>(hi, i);
            ++count;
        });
        ColumnMap map;
        if (count == 0) return map;
        if (hi - lo + 1 <= 2 * count + 64) {
            map.base_ = lo;
            map.table_.assign(static_cast<std::size_t>(hi - lo + 1), NOT_FOUND);
            visit([&](std::int32_t i) { map.table_[map.slot(i)] = 0; });
            map.number_table();
            return map;
        }
        std::vector<std::int32_t> all;
        all.reserve(static_cast<std::size_t>(count));
        visit([&](std::int32_t i) { all.push_back(i); });
        return ColumnMap(std::move(all));
    }

    std::size_t size() const { return indices_.size(); }
    std::int32_t index(std::size_t column) const { return indices_[column]; }

    // Precondition: `index` is one of the indices the map was made from.
    std::uint32_t column(std::int32_t index) const {
        if (!table_.empty()) return table_[slot(index)];
        return static_cast<std::uint32_t>(std::lower_bound(indices_.begin(), indices_.end(), index) -
                                          indices_.begin());
    }

    // The column of `index`, or NOT_FOUND when it is none of the indices.
    std::uint32_t find(std::int32_t index) const {
        if (indices_.empty()) return NOT_FOUND;
        if (!table_.empty()) {
            const std::int64_t at = static_cast<std::int64_t>(index) - base_;
            if (at < 0 || at >= static_cast<std::int64_t>(table_.size())) return NOT_FOUND;
            return table_[static_cast<std::size_t>(at)];
        }
        auto it = std::lower_bound(indices_.begin(), indices_.end(), index);
        if (it == indices_.end() || *it != index) return NOT_FOUND;
        return static_cast<std::uint32_t>(it - indices_.begin());
    }

private:
    ColumnMap() = default;

    // Marked table slots (0) become consecutive column numbers.
    void number_table() {
        for (std::size_t at = 0; at < table_.size(); ++at) {
            if (table_[at] == NOT_FOUND) continue;
            table_[at] = static_cast<std::uint32_t>(indices_.size());
            indices_.push_back(static_cast<std::int32_t>(base_ + static_cast<std::int64_t>(at)));
        }
    }

    std::size_t slot(std::int32_t index) const {
        return static_cast<std::size_t>(static_cast<std::int64_t>(index) - base_);
    }

    std::vector<std::int32_t> indices_;
    std::int64_t base_ = 0;
    LargeVector<std::uint32_t> table_;
};

}  // namespace tarnwick
