/*
 * Evaluates each sparse polynomial at each point. For every point, the powers of every variable up
 * to the largest exponent in any term are tabulated once. Each term is then its coefficient times
 * one table lookup per variable, and the terms are summed in Montgomery form and stored as a plain
 * residue.
 */
#include "reconstruct/sparse_evaluate.hpp"

#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

void evaluate_sparse(std::uint64_t prime, std::size_t n, const std::int32_t* exponents,
                     const std::uint64_t* coefficients, const std::int64_t* offsets, std::size_t polynomials,
                     const std::uint64_t* points, std::size_t count, std::uint64_t* out) {
    const WordField F(prime);
    std::int32_t top = 0;
    // offsets[polynomials] is the total term count. With no polynomials it is not read, and the
    // table holds only x^0.
    const std::int64_t terms = polynomials == 0 ? 0 : offsets[polynomials];
    for (std::int64_t i = 0; i < terms * static_cast<std::int64_t>(n); ++i) top = std::max(top, exponents[i]);
    // powers[v][e] = x_v^e at the current point
    std::vector<std::uint64_t> powers(n * (static_cast<std::size_t>(top) + 1));
    for (std::size_t p = 0; p < count; ++p) {
        for (std::size_t v = 0; v < n; ++v) {
            std::uint64_t* pw = &powers[v * (static_cast<std::size_t>(top) + 1)];
            pw[0] = F.one;
            const std::uint64_t x = F.from_residue(points[p * n + v]);
            for (std::int32_t e = 1; e <= top; ++e) pw[e] = F.mul(pw[e - 1], x);
        }
        for (std::size_t q = 0; q < polynomials; ++q) {
            std::uint64_t sum = 0;
            for (std::int64_t i = offsets[q]; i < offsets[q + 1]; ++i) {
                std::uint64_t term = F.from_residue(coefficients[i]);
                for (std::size_t v = 0; v < n; ++v)
                    term = F.mul(term, powers[v * (static_cast<std::size_t>(top) + 1) + exponents[i * n + v]]);
                sum = F.add(sum, term);
            }
            out[p * polynomials + q] = F.residue(sum);
        }
    }
}

}  // namespace tarnwick
