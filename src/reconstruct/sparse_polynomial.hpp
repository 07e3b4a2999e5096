// What an interpolation over one prime gives for each function: numerator and
// denominator as sparse terms.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnwick {

// A polynomial as sparse terms: `exponents` holds n entries per term.
struct SparsePolynomial {
    std::vector<std::int32_t> exponents;
    std::vector<std::uint64_t> coefficients;  // residues, nonzero
};

}  // namespace tarnwick
