// Exponent tuples of a fixed total degree, in the order the reconstruction
// lists monomials: largest exponents of the first variables first.
#pragma once

#include <cstddef>
#include <vector>

namespace tarnwick {

// Exponent tuples of `n` variables with sum `total`, largest first variables first.
inline void compositions(std::size_t n, int total, std::vector<int>& cur, std::vector<std::vector<int>>& out) {
    if (cur.size() + 1 == n) {
        cur.push_back(total);
        out.push_back(cur);
        cur.pop_back();
        return;
    }
    for (int e = total; e >= 0; --e) {
        cur.push_back(e);
        compositions(n, total - e, cur, out);
        cur.pop_back();
    }
}

}  // namespace tarnwick
