// Transposed Vandermonde systems over one word-size prime, as sparse
// interpolation meets them: with known monomials whose values at the
// anchor point are the distinct nodes m_j, the values v_i of the polynomial
// at the i-th powers of the anchor are v_i = sum_j c_j m_j^i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

// Solves sum_j c_j m_j^i = v_i (i, j < T) for `rhs` right-hand sides at once:
// values (T, rhs) row-major residues, out (T, rhs). O(T^2 + T^2 rhs) with the
// master polynomial prod (z - m_j). False when two nodes coincide or a node is 0.
bool solve_transposed_vandermonde(std::uint64_t prime, const std::vector<std::uint64_t>& nodes,
                                  const std::uint64_t* values, std::size_t rhs, std::uint64_t* out);

}  // namespace tarnwick
