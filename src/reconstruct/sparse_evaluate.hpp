// Values of many sparse polynomials at many points modulo a word-size prime:
// the check of reconstructed functions at fresh points.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// Polynomial q has terms offsets[q] .. offsets[q + 1] - 1; term i has the
// exponents exponents[i * n .. i * n + n) (>= 0) and the coefficient
// coefficients[i] (a residue). points: count x n residues. out: count x
// polynomials residues, point-major.
void evaluate_sparse(std::uint64_t prime, std::size_t n, const std::int32_t* exponents,
                     const std::uint64_t* coefficients, const std::int64_t* offsets, std::size_t polynomials,
                     const std::uint64_t* points, std::size_t count, std::uint64_t* out);

}  // namespace tarnwick
