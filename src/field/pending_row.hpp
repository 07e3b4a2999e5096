// A row being reduced from its smallest column upwards: a dense value per
// column plus the set of columns not yet taken out, for eliminations in which
// every column added is larger than the last one taken out (a pivot row only
// reaches columns above its own).
//
// Under that precondition a column is live exactly while it is in the queue:
// columns taken out are never touched again in this row. So the queue's bit
// says whether a value is current, and no epoch is stored beside it: four
// bytes per column, and the bits that are looked up on every update stay in
// the first-level cache.
#pragma once

#include <cstdint>
#include <vector>

#include "field/column_queue.hpp"
#include "field/field_int.hpp"
#include "field/large_allocator.hpp"

namespace tarnwick {

class PendingRow {
public:
    explicit PendingRow(std::size_t columns) : values_(columns, 0), queue_(columns) {}

    bool empty() const { return queue_.empty(); }

    // Adds a column with value v in [1, FIELD_PRIME). Precondition: c is not live.
    void put(std::uint32_t c, std::uint32_t v) {
        values_[c] = v;
        queue_.push(c);
    }

    // value[c] -= f * w, with f, w in [0, FIELD_PRIME); a column not live
    // counts as 0 and becomes live.
    void sub_mul(std::uint32_t c, std::uint32_t f, std::uint32_t w) {
        const auto t = static_cast<std::uint32_t>(static_cast<std::uint64_t>(f) * w % FIELD_PRIME);
        if (queue_.contains(c)) {
            const std::uint32_t v = values_[c];
            values_[c] = v >= t ? v - t : v + FIELD_PRIME - t;
        } else {
            values_[c] = t == 0 ? 0 : FIELD_PRIME - t;
            queue_.push(c);
        }
    }

    // Takes out the smallest live column; its value (possibly 0) goes to *v.
    // Precondition: not empty.
    std::uint32_t pop(std::uint32_t* v) {
        const std::uint32_t c = queue_.pop();
        *v = values_[c];
        return c;
    }

private:
    LargeVector<std::uint32_t> values_;
    ColumnQueue queue_;
};

}  // namespace tarnwick
