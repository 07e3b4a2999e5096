// A dense scratch row over column numbers: scatter a sparse row, subtract
// multiples of others, gather the non-zero entries. Each row starts a new
// epoch, so starting a row costs nothing however wide the scratch is. Value
// and epoch of a column share one slot, so an update touches one cache line.
#pragma once

#include <cstdint>
#include <vector>

#include "field/field_int.hpp"
#include "field/large_allocator.hpp"

namespace tarnwick {

class DenseRow {
public:
    explicit DenseRow(std::size_t columns) : slots_(columns, Slot{0, 0}) {}

    // Forgets the previous row.
    void begin() { ++epoch_; }

    // The value at column c (0 if untouched in this row).
    std::uint32_t get(std::uint32_t c) const {
        const Slot s = slots_[c];
        return s.epoch == epoch_ ? s.value : 0;
    }

    // Sets column c; returns true when it was untouched before in this row.
    bool set(std::uint32_t c, std::uint32_t v) {
        Slot& s = slots_[c];
        const bool fresh = s.epoch != epoch_;
        s = Slot{v, epoch_};
        return fresh;
    }

    // value[c] -= f * w, with f, w in [0, FIELD_PRIME). Returns true when the
    // column was untouched before in this row.
    bool sub_mul(std::uint32_t c, std::uint32_t f, std::uint32_t w) {
        Slot& s = slots_[c];
        const bool fresh = s.epoch != epoch_;
        const std::uint32_t v = fresh ? 0 : s.value;
        const auto t = static_cast<std::uint32_t>(static_cast<std::uint64_t>(f) * w % FIELD_PRIME);
        s = Slot{v >= t ? v - t : v + FIELD_PRIME - t, epoch_};
        return fresh;
    }

private:
    struct Slot {
        std::uint32_t value;
        std::uint32_t epoch;
    };
    LargeVector<Slot> slots_;
    std::uint32_t epoch_ = 1;
};

}  // namespace tarnwick
