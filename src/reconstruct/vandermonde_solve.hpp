// Transposed Vandermonde systems over one word-size prime, as sparse
// interpolation meets them: with known monomials whose values at the
// anchor point are the distinct nodes m_j, the values v_i of the polynomial
// at the i-th powers of the anchor are v_i = sum_j c_j m_j^i.
//
// With M(z) = prod_j (z - m_j) = sum_k M_k z^k, the solution is
//     c_j = W(m_j) / M'(m_j),   W(z) = sum_d W_d z^d,   W_d = sum_i v_i M_{i+1+d}
// (the quotients M(z) / (z - m_j) written out and summed against v): what
// depends on the nodes alone (M and the weights 1 / M'(m_j)) is made once
// per node set and shared by every right-hand side, and each right-hand side
// costs T^2 / 2 products for W and T^2 for its values at the nodes, taken a
// few nodes at a time so that their Horner chains run side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

// The node-only part of a system: nodes m_j, M's T + 1 coefficients and
// the weights 1 / (M'(m_j) m_j^e), e = 1 when prepared `over_nodes`, else
// 0 (all in Montgomery form).
struct VandermondeSystem {
    std::vector<std::uint64_t> nodes, master, weights;
};

// Prepares `system` for its nodes (Montgomery form, set by the caller).
// False when two nodes coincide or a node is 0.
bool prepare_vandermonde(const WordField& F, VandermondeSystem& system, bool over_nodes = false);

// c_j (times m_j^-e as prepared) from v_0 .. v_{T-1}, all Montgomery form;
// `scratch` is reused between calls.
void solve_prepared_vandermonde(const WordField& F, const VandermondeSystem& system, const std::uint64_t* v,
                                std::uint64_t* out, std::vector<std::uint64_t>& scratch);

// Solves sum_j c_j m_j^i = v_i (i, j < T) for `rhs` right-hand sides at once:
// values (T, rhs) row-major residues, out (T, rhs). O(T^2 rhs), the nodes'
// part shared. False when two nodes coincide or a node is 0.
bool solve_transposed_vandermonde(std::uint64_t prime, const std::vector<std::uint64_t>& nodes,
                                  const std::uint64_t* values, std::size_t rhs, std::uint64_t* out);

}  // namespace tarnwick
