// Exponent tuples packed into one 64-bit word, `bits` bits per propagator,
// each holding exponent + 2^(bits-1), so raising or lowering one exponent is
// one addition. Generation works on these keys: no allocation per term.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarnwick {

struct Packing {
    int n;
    int bits;
    std::int64_t bias;

    explicit Packing(int n_) : n(n_), bits(n_ > 0 ? std::min(16, 64 / n_) : 16), bias(std::int64_t{1} << (bits - 1)) {}
    std::uint64_t unit(int a) const { return std::uint64_t{1} << (a * bits); }
    // Exponents a generated relation may reach (one up or down from a seed) must fit.
    bool fits(const std::vector<std::int32_t>& e) const {
        for (std::int32_t x : e)
            if (x - 1 < -bias || x + 1 >= bias) return false;
        return true;
    }
    std::uint64_t pack(const std::vector<std::int32_t>& e) const {
        std::uint64_t k = 0;
        for (int a = 0; a < n; ++a) k |= static_cast<std::uint64_t>(e[a] + bias) << (a * bits);
        return k;
    }
    std::int32_t field(std::uint64_t k, int a) const {
        const std::uint64_t mask = (bits == 64) ? ~0ull : ((std::uint64_t{1} << bits) - 1);
        return static_cast<std::int32_t>(static_cast<std::int64_t>((k >> (a * bits)) & mask) - bias);
    }
    std::vector<std::int32_t> unpack(std::uint64_t k) const {
        std::vector<std::int32_t> e(n);
        for (int a = 0; a < n; ++a) e[a] = field(k, a);
        return e;
    }
};

}  // namespace tarnwick
