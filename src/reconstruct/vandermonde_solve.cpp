/*
 * Solves transposed Vandermonde systems in two stages. prepare_vandermonde builds the master
 * polynomial M from its linear factors, evaluates M' at the nodes and inverts those values with a
 * single field inversion. solve_prepared_vandermonde then needs only W's coefficients, their
 * values at the nodes and a scaling by the weights. prepare must run on a system before any solve
 * uses it. solve_transposed_vandermonde wraps both stages for plain residues, solving one
 * right-hand-side column at a time.
 */
#include "reconstruct/vandermonde_solve.hpp"

namespace tarnwick {

namespace {

// p(x_j) for every j < count, p of `size` coefficients (ascending), four
// points at a time: their Horner chains are independent.
void evaluate_at(const WordField& F, const std::uint64_t* p, std::size_t size, const std::uint64_t* x,
                 std::size_t count, std::uint64_t* out) {
    if (size == 0) {
        for (std::size_t j = 0; j < count; ++j) out[j] = 0;
        return;
    }
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const std::uint64_t x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
        std::uint64_t a0 = p[size - 1], a1 = a0, a2 = a0, a3 = a0;
        // After starting from the top coefficient, k runs from size - 2 down to 0.
        for (std::size_t k = size - 1; k-- > 0;) {
            const std::uint64_t c = p[k];
            a0 = F.add(F.mul(a0, x0), c);
            a1 = F.add(F.mul(a1, x1), c);
            a2 = F.add(F.mul(a2, x2), c);
            a3 = F.add(F.mul(a3, x3), c);
        }
        out[j] = a0;
        out[j + 1] = a1;
        out[j + 2] = a2;
        out[j + 3] = a3;
    }
    for (; j < count; ++j) {
        std::uint64_t a = p[size - 1];
        for (std::size_t k = size - 1; k-- > 0;) a = F.add(F.mul(a, x[j]), p[k]);
        out[j] = a;
    }
}

}  // namespace

bool prepare_vandermonde(const WordField& F, VandermondeSystem& system, bool over_nodes) {
    const auto& m = system.nodes;
    const std::size_t T = m.size();
    for (std::size_t j = 0; j < T; ++j)
        if (m[j] == 0) return false;
    // master[k]: coefficient of z^k in prod_j (z - m_j), degree T.
    auto& master = system.master;
    master.assign(T + 1, 0);
    master[0] = F.one;
    for (std::size_t j = 0; j < T; ++j) {
        // Multiplies by (z - m_j) in place from the top down, so master[k - 1] still holds its old
        // value when read. k starts at j + 1, the new degree. For T = 1 the result is [-m_0, 1].
        for (std::size_t k = j + 2; k-- > 0;) {
            const std::uint64_t below = k > 0 ? master[k - 1] : 0;
            master[k] = F.sub(below, F.mul(m[j], master[k]));
        }
    }
    // M'(m_j) (times m_j), nonzero exactly when the nodes are distinct
    std::vector<std::uint64_t> derivative(T);
    // derivative[k - 1] = k M_k; k % p keeps k a reduced residue.
    for (std::size_t k = 1; k <= T; ++k) derivative[k - 1] = F.mul(master[k], F.from_residue(k % F.p));
    auto& w = system.weights;
    w.resize(T);
    evaluate_at(F, derivative.data(), T, m.data(), T, w.data());
    if (over_nodes)
        for (std::size_t j = 0; j < T; ++j) w[j] = F.mul(w[j], m[j]);
    // one inversion for all of them: prefix products, then back
    std::vector<std::uint64_t> prefix(T + 1);
    prefix[0] = F.one;
    for (std::size_t j = 0; j < T; ++j) {
        // With zero nodes already refused, a zero weight means two nodes coincide, and it would
        // also make the prefix product impossible to invert.
        if (w[j] == 0) return false;
        prefix[j + 1] = F.mul(prefix[j], w[j]);
    }
    std::uint64_t inv = F.inv(prefix[T]);
    // inv holds the inverse of w_0 ... w_j. Times prefix[j] it is 1 / w_j, and times the old w_j
    // it drops that factor. For T = 2: inv = 1 / (w_0 w_1), w_1 becomes inv w_0 = 1 / w_1, and inv
    // becomes 1 / w_0.
    for (std::size_t j = T; j-- > 0;) {
        const std::uint64_t wj = w[j];
        w[j] = F.mul(inv, prefix[j]);
        inv = F.mul(inv, wj);
    }
    return true;
}

void solve_prepared_vandermonde(const WordField& F, const VandermondeSystem& system, const std::uint64_t* v,
                                std::uint64_t* out, std::vector<std::uint64_t>& scratch) {
    const std::size_t T = system.nodes.size();
    const std::uint64_t* M = system.master.data();
    scratch.resize(T);
    // W_d = sum_{i <= T - 1 - d} v_i M_{i + 1 + d}
    for (std::size_t d = 0; d < T; ++d) {
        // Md[i] is M_{i + 1 + d}, and len = T - d makes the last index read M_T. Two accumulators
        // split the chain of dependent additions.
        const std::uint64_t* Md = M + 1 + d;
        std::uint64_t s0 = 0, s1 = 0;
        const std::size_t len = T - d;
        std::size_t i = 0;
        for (; i + 2 <= len; i += 2) {
            s0 = F.add(s0, F.mul(v[i], Md[i]));
            s1 = F.add(s1, F.mul(v[i + 1], Md[i + 1]));
        }
        if (i < len) s0 = F.add(s0, F.mul(v[i], Md[i]));
        scratch[d] = F.add(s0, s1);
    }
    evaluate_at(F, scratch.data(), T, system.nodes.data(), T, out);
    for (std::size_t j = 0; j < T; ++j) out[j] = F.mul(out[j], system.weights[j]);
}

bool solve_transposed_vandermonde(std::uint64_t prime, const std::vector<std::uint64_t>& nodes,
                                  const std::uint64_t* values, std::size_t rhs, std::uint64_t* out) {
    const WordField F(prime);
    const std::size_t T = nodes.size();
    VandermondeSystem system;
    system.nodes.resize(T);
    for (std::size_t j = 0; j < T; ++j) system.nodes[j] = F.from_residue(nodes[j]);
    if (!prepare_vandermonde(F, system)) return false;
    std::vector<std::uint64_t> v(T), c(T), scratch;
    for (std::size_t r = 0; r < rhs; ++r) {
        // Column r of the row-major values becomes a contiguous right-hand side.
        for (std::size_t i = 0; i < T; ++i) v[i] = F.from_residue(values[i * rhs + r]);
        solve_prepared_vandermonde(F, system, v.data(), c.data(), scratch);
        for (std::size_t j = 0; j < T; ++j) out[j * rhs + r] = F.residue(c[j]);
    }
    return true;
}

}  // namespace tarnwick
