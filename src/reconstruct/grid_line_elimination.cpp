// The homogenised grid's per-line elimination: for a level's small systems
// on each line, the inverse Vandermonde matrix of the numerator's points and
// the Lagrange extrapolation to the denominator's, shared by every function
// with the same number of numerator unknowns.
#include "reconstruct/homogenised_grid.hpp"

#include <utility>

namespace tarnwick {

void GridReconstruction::prepare_elimination(int ua, int ub) {
    const std::size_t na = static_cast<std::size_t>(ua), nb = static_cast<std::size_t>(ub);
    Elimination& e = eliminations_[ua];
    if (e.v1_inverse.empty()) {
        // Inverse of V1[i][k] = t_i^k by Gauss-Jordan on [V1 | I]; the t_i are distinct.
        std::vector<std::uint64_t> A(na * 2 * na, 0);
        for (std::size_t i = 0; i < na; ++i) {
            for (std::size_t k = 0; k < na; ++k) A[i * 2 * na + k] = tpow_[i][k];
            A[i * 2 * na + na + i] = F_.one;
        }
        for (std::size_t col = 0; col < na; ++col) {
            std::size_t piv = col;
            while (A[piv * 2 * na + col] == 0) ++piv;
            for (std::size_t j = 0; j < 2 * na; ++j) std::swap(A[piv * 2 * na + j], A[col * 2 * na + j]);
            const std::uint64_t inv = F_.inv(A[col * 2 * na + col]);
            for (std::size_t j = 0; j < 2 * na; ++j) A[col * 2 * na + j] = F_.mul(A[col * 2 * na + j], inv);
            for (std::size_t i = 0; i < na; ++i) {
                if (i == col) continue;
                const std::uint64_t f = A[i * 2 * na + col];
                if (f == 0) continue;
                for (std::size_t j = 0; j < 2 * na; ++j)
                    A[i * 2 * na + j] = F_.sub(A[i * 2 * na + j], F_.mul(f, A[col * 2 * na + j]));
            }
        }
        e.v1_inverse.resize(na * na);
        for (std::size_t k = 0; k < na; ++k)
            for (std::size_t i = 0; i < na; ++i) e.v1_inverse[k * na + i] = A[k * 2 * na + na + i];
    }
    // Rows of E: l_i(t) = L(t) w_i / (t - t_i), L(t) = prod_k (t - t_k) and the
    // barycentric weights w_i = 1 / prod_{k != i} (t_i - t_k).
    if (e.rows < nb) {
        std::vector<std::uint64_t> w(na, F_.one);
        for (std::size_t i = 0; i < na; ++i) {
            for (std::size_t k = 0; k < na; ++k)
                if (k != i) w[i] = F_.mul(w[i], F_.sub(ts_[i], ts_[k]));
            w[i] = F_.inv(w[i]);
        }
        e.extrapolation.resize(nb * na);
        for (std::size_t j = e.rows; j < nb; ++j) {
            const std::uint64_t t = ts_[na + j];
            std::uint64_t L = F_.one;
            for (std::size_t k = 0; k < na; ++k) L = F_.mul(L, F_.sub(t, ts_[k]));
            for (std::size_t i = 0; i < na; ++i)
                e.extrapolation[j * na + i] = F_.mul(F_.mul(L, w[i]), F_.inv(F_.sub(t, ts_[i])));
        }
        e.rows = nb;
    }
}

}  // namespace tarnwick
