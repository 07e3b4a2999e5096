// Integral numbers by packed exponent key: open addressing with linear
// probing, keys stored with their number. Faster than a node-based map for the
// millions of lookups a large system makes; shared by the generator and by
// learning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/large_allocator.hpp"

namespace tarnwick {

class KeyNumbers {
public:
    explicit KeyNumbers(std::size_t expected) {
        std::size_t cap = 1024;
        while (cap < 2 * expected) cap <<= 1;
        slots_.assign(cap, Slot{0, -1});
    }
    // The number of `key`, giving it `next` if it has none; `fresh` tells which.
    std::int32_t find_or_add(std::uint64_t key, std::int32_t next, bool& fresh) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        std::size_t i = hash(key) & (slots_.size() - 1);
        while (slots_[i].number >= 0) {
            if (slots_[i].key == key) {
                fresh = false;
                return slots_[i].number;
            }
            i = (i + 1) & (slots_.size() - 1);
        }
        slots_[i] = Slot{key, next};
        ++used_;
        fresh = true;
        return next;
    }

    // Starts loading the slot where `key` would be, for a lookup soon after:
    // a large table misses the cache on nearly every lookup.
    void prefetch(std::uint64_t key) const {
        __builtin_prefetch(&slots_[hash(key) & (slots_.size() - 1)]);
    }

    // The number of `key`, or -1 if it has none.
    std::int32_t find(std::uint64_t key) const {
        std::size_t i = hash(key) & (slots_.size() - 1);
        while (slots_[i].number >= 0) {
            if (slots_[i].key == key) return slots_[i].number;
            i = (i + 1) & (slots_.size() - 1);
        }
        return -1;
    }

private:
    struct Slot {
        std::uint64_t key;
        std::int32_t number;
    };
    static std::size_t hash(std::uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
    void grow() {
        LargeVector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.size() * 2, Slot{0, -1});
        for (const Slot& s : old) {
            if (s.number < 0) continue;
            std::size_t i = hash(s.key) & (slots_.size() - 1);
            while (slots_[i].number >= 0) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = s;
        }
    }
    LargeVector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace tarnwick
