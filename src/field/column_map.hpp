// Dense column numbers for the distinct indices of a system: ascending index
// gives ascending column, so sorted equations stay sorted over columns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarnwick {

class ColumnMap {
public:
    // `indices` may hold repeats and be in any order.
    explicit ColumnMap(std::vector<std::int32_t> indices) : indices_(std::move(indices)) {
        std::sort(indices_.begin(), indices_.end());
        indices_.erase(std::unique(indices_.begin(), indices_.end()), indices_.end());
        // When the indices fill most of their range (as IBP numberings do),
        // a table gives each column in one load instead of a binary search.
        if (!indices_.empty()) {
            const std::int64_t span = static_cast<std::int64_t>(indices_.back()) - indices_.front() + 1;
            if (span <= 4 * static_cast<std::int64_t>(indices_.size()) + 64) {
                base_ = indices_.front();
                table_.assign(static_cast<std::size_t>(span), 0);
                for (std::size_t c = 0; c < indices_.size(); ++c)
                    table_[static_cast<std::size_t>(static_cast<std::int64_t>(indices_[c]) - base_)] =
                        static_cast<std::uint32_t>(c);
            }
        }
    }

    std::size_t size() const { return indices_.size(); }
    std::int32_t index(std::size_t column) const { return indices_[column]; }

    // Precondition: `index` is one of the indices the map was made from.
    std::uint32_t column(std::int32_t index) const {
        if (!table_.empty()) return table_[static_cast<std::size_t>(static_cast<std::int64_t>(index) - base_)];
        return static_cast<std::uint32_t>(std::lower_bound(indices_.begin(), indices_.end(), index) -
                                          indices_.begin());
    }

private:
    std::vector<std::int32_t> indices_;
    std::int64_t base_ = 0;
    std::vector<std::uint32_t> table_;
};

}  // namespace tarnwick
