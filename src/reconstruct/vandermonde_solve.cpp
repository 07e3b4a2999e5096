#include "reconstruct/vandermonde_solve.hpp"

#include "field/word_field.hpp"

namespace tarnwick {

bool solve_transposed_vandermonde(std::uint64_t prime, const std::vector<std::uint64_t>& nodes,
                                  const std::uint64_t* values, std::size_t rhs, std::uint64_t* out) {
    const WordField F(prime);
    const std::size_t T = nodes.size();
    std::vector<std::uint64_t> m(T);
    for (std::size_t j = 0; j < T; ++j) {
        m[j] = F.from_residue(nodes[j]);
        if (m[j] == 0) return false;
    }
    // master[k]: coefficient of z^k in prod_j (z - m_j), degree T.
    std::vector<std::uint64_t> master(T + 1, 0);
    master[0] = F.one;
    for (std::size_t j = 0; j < T; ++j) {
        for (std::size_t k = j + 2; k-- > 0;) {
            const std::uint64_t below = k > 0 ? master[k - 1] : 0;
            master[k] = F.sub(below, F.mul(m[j], master[k]));
        }
    }
    std::vector<std::uint64_t> v(T * rhs);
    for (std::size_t i = 0; i < T * rhs; ++i) v[i] = F.from_residue(values[i]);
    std::vector<std::uint64_t> q(T), acc(rhs);
    for (std::size_t j = 0; j < T; ++j) {
        // q = master / (z - m_j) by synthetic division, and q(m_j).
        std::uint64_t carry = master[T];
        for (std::size_t k = T; k-- > 0;) {
            q[k] = carry;
            carry = F.add(master[k], F.mul(carry, m[j]));
        }
        std::uint64_t at = 0;
        for (std::size_t k = T; k-- > 0;) at = F.add(F.mul(at, m[j]), q[k]);
        if (at == 0) return false;
        const std::uint64_t inv = F.inv(at);
        std::fill(acc.begin(), acc.end(), 0);
        for (std::size_t i = 0; i < T; ++i) {
            const std::uint64_t qi = q[i];
            if (qi == 0) continue;
            const std::uint64_t* row = &v[i * rhs];
            for (std::size_t r = 0; r < rhs; ++r) acc[r] = F.add(acc[r], F.mul(qi, row[r]));
        }
        for (std::size_t r = 0; r < rhs; ++r) out[j * rhs + r] = F.residue(F.mul(acc[r], inv));
    }
    return true;
}

}  // namespace tarnwick
