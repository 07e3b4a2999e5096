// A canonical form of a polynomial under permutations of its variables
// (Pak's algorithm: A. Pak, J. Phys. Conf. Ser. 368 (2012) 012049,
// arXiv:1111.0868), the core of tarnwick_family.canonical.
//
// The polynomial is its coefficient matrix, one row per term: a key of the
// coefficient, then the exponent of each variable. For an ordering of the
// variables, the matrix with the columns in that order and its rows sorted,
// largest first, read column by column; the canonical form is the largest.
// Its first j + 1 columns depend only on the first j variables, so it is
// built column by column, keeping every partial ordering that ties.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

struct CanonicalForm {
    std::vector<std::int64_t> form;                  // (1 + variables) x terms, column by column
    std::vector<std::vector<std::uint32_t>> orders;  // every ordering that reaches it
};

// matrix: terms x (1 + variables), row-major. Throws std::invalid_argument
// for no terms.
CanonicalForm canonical_form(std::span<const std::int64_t> matrix, std::size_t terms, std::size_t variables);

}  // namespace tarnwick
