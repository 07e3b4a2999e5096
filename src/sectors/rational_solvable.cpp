/*
 * Decides whether an augmented integer system has a rational solution. It row-reduces the
 * coefficient columns without fractions and carries the last column along as the right-hand side.
 * It then checks that every row left without a pivot has a zero right-hand side. Entries are kept
 * below 2^62, so each cross product fits in 128 bits.
 */
#include "sectors/rational_solvable.hpp"

#include <numeric>
#include <stdexcept>

namespace tarnwick {

Solvable rational_solvable(std::vector<std::int64_t> m, std::size_t rows, std::size_t columns) {
    if (m.size() != rows * columns) throw std::invalid_argument("the matrix needs rows x columns entries");
    if (columns == 0) return Solvable::yes;
    constexpr std::int64_t LIMIT = std::int64_t{1} << 62;
    auto at = [&](std::size_t i, std::size_t j) -> std::int64_t& { return m[i * columns + j]; };
    for (std::int64_t x : m)
        if (x >= LIMIT || x <= -LIMIT) return Solvable::too_large;
    std::size_t r = 0;
    // Example: rows (1, 1 | 2) and (2, 2 | 5) reduce the second row to (0, 0 | 1), which no k
    // satisfies, so the answer is no.
    for (std::size_t c = 0; c + 1 < columns && r < rows; ++c) {
        std::size_t piv = r;
        while (piv < rows && at(piv, c) == 0) ++piv;
        if (piv == rows) continue;
        if (piv != r)
            for (std::size_t j = 0; j < columns; ++j) std::swap(at(r, j), at(piv, j));
        const std::int64_t top = at(r, c);
        for (std::size_t i = r + 1; i < rows; ++i) {
            const std::int64_t f = at(i, c);
            if (f == 0) continue;
            std::int64_t g = 0;
            for (std::size_t j = 0; j < columns; ++j) {
                const __int128 v = static_cast<__int128>(top) * at(i, j) - static_cast<__int128>(f) * at(r, j);
                if (v >= LIMIT || v <= -LIMIT) return Solvable::too_large;
                at(i, j) = static_cast<std::int64_t>(v);
                g = std::gcd(g, at(i, j));
            }
            // Dividing a row by the gcd of its entries keeps its solutions and keeps the entries
            // small.
            if (g > 1)
                for (std::size_t j = 0; j < columns; ++j) at(i, j) /= g;
        }
        ++r;
    }
    for (std::size_t i = r; i < rows; ++i)
        if (at(i, columns - 1) != 0) return Solvable::no;
    return Solvable::yes;
}

}  // namespace tarnwick
