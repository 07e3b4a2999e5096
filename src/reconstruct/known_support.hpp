// Later primes of a reconstruction, once an earlier prime has shown each
// function's monomials and the earlier primes together give its
// denominator's coefficients: over a new prime only the numerator's
// coefficients are unknown. At the powers x_i = (a_1^i, ..., a_n^i),
// i = 1, 2, ..., of a random anchor a, a monomial u takes the value
// lambda_u^i, so the numerator's values N(x_i) = f(x_i) D(x_i) form a
// transposed Vandermonde system in its T coefficients: T values solve it in
// O(T^2), and the values after the first T confirm it (and the denominator).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

enum class SupportStatus : std::uint8_t {
    ok = 0,
    mismatch = 1,    // the confirming values disagree: the support or the denominator is wrong
    degenerate = 2,  // two monomials share a value at the anchor, or D vanishes at a point
};

// Functions c < functions: numerator monomials num_exps rows
// num_offsets[c] .. num_offsets[c + 1] - 1 (n exponents each), denominator
// terms den_offsets[c] .. with exponents den_exps and coefficients den_coeffs
// (residues). values: (points, functions) residues of f_c at x_1 .. x_points,
// points >= T_c + check for every c. out: the numerator coefficients
// (residues) in num_exps' order; status per function. threads 0: every core.
void solve_known_support(std::uint64_t prime, std::size_t n, const std::uint64_t* anchor,
                         const std::int32_t* num_exps, const std::int64_t* num_offsets,
                         const std::int32_t* den_exps, const std::uint64_t* den_coeffs,
                         const std::int64_t* den_offsets, std::size_t functions, const std::uint64_t* values,
                         std::size_t points, std::size_t check, std::uint64_t* out, std::uint8_t* status,
                         unsigned threads);

}  // namespace tarnwick
