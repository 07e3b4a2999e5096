/*
 * Solves a small square system modulo a prime in place: each pivot row is scaled to a unit
 * diagonal as it is eliminated below, so back substitution needs no division.
 */
#include "reconstruct/dense_solve.hpp"

#include <utility>

namespace tarnwick {

bool solve_dense(const WordField& F, std::vector<std::uint64_t>& M, std::size_t u, std::vector<std::uint64_t>& x) {
    const std::size_t w = u + 1;
    for (std::size_t col = 0; col < u; ++col) {
        std::size_t piv = col;
        while (piv < u && M[piv * w + col] == 0) ++piv;
        if (piv == u) return false;
        if (piv != col)
            for (std::size_t j = col; j < w; ++j) std::swap(M[piv * w + j], M[col * w + j]);
        const std::uint64_t inv = F.inv(M[col * w + col]);
        std::uint64_t* pivot_row = &M[col * w];
        for (std::size_t j = col + 1; j < w; ++j) pivot_row[j] = F.mul(pivot_row[j], inv);
        pivot_row[col] = F.one;
        for (std::size_t i = col + 1; i < u; ++i) {
            std::uint64_t* row = &M[i * w];
            const std::uint64_t f = row[col];
            if (f == 0) continue;
            for (std::size_t j = col + 1; j < w; ++j) row[j] = F.sub(row[j], F.mul(f, pivot_row[j]));
            row[col] = 0;
        }
    }
    x.resize(u);
    for (std::size_t i = u; i-- > 0;) {
        std::uint64_t v = M[i * w + u];
        // With the unit diagonal, x[i] is the right-hand side minus the already solved later
        // unknowns.
        for (std::size_t j = i + 1; j < u; ++j) v = F.sub(v, F.mul(M[i * w + j], x[j]));
        x[i] = v;
    }
    return true;
}

}  // namespace tarnwick
