// A set of column numbers taken out smallest first, for eliminations in which
// every column added is larger than the last one taken out (a pivot row only
// reaches columns above its own). Three levels of 64-bit words: finding the
// next column is a few bit scans, however wide the system.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace tarnwick {

class ColumnQueue {
public:
    explicit ColumnQueue(std::size_t columns)
        : l0_(columns / 64 + 1, 0), l1_(l0_.size() / 64 + 1, 0), l2_(l1_.size() / 64 + 1, 0) {}

    bool empty() const {
        for (std::uint64_t w : l2_)
            if (w != 0) return false;
        return true;
    }

    bool contains(std::uint32_t c) const { return (l0_[c >> 6] & bit(c)) != 0; }

    void push(std::uint32_t c) {
        l0_[c >> 6] |= bit(c);
        l1_[c >> 12] |= bit(c >> 6);
        l2_[c >> 18] |= bit(c >> 12);
    }

    // Removes and returns the smallest column. Precondition: not empty.
    std::uint32_t pop() {
        std::size_t w2 = 0;
        while (l2_[w2] == 0) ++w2;
        const std::size_t w1 = (w2 << 6) | static_cast<std::size_t>(std::countr_zero(l2_[w2]));
        const std::size_t w0 = (w1 << 6) | static_cast<std::size_t>(std::countr_zero(l1_[w1]));
        const auto c = static_cast<std::uint32_t>((w0 << 6) | static_cast<std::size_t>(std::countr_zero(l0_[w0])));
        l0_[w0] &= l0_[w0] - 1;
        if (l0_[w0] == 0) {
            l1_[w1] &= ~bit(static_cast<std::uint32_t>(w0));
            if (l1_[w1] == 0) l2_[w2] &= ~bit(static_cast<std::uint32_t>(w1));
        }
        return c;
    }

private:
    static std::uint64_t bit(std::uint32_t c) { return std::uint64_t{1} << (c & 63u); }

    std::vector<std::uint64_t> l0_, l1_, l2_;
};

}  // namespace tarnwick
