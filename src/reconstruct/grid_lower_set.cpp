// The homogenised grid's lower set of nodes |j| <= depth (and j_v <= cap_v
// when capped), and polynomials on it in Newton form: divided differences
// along each grid direction, values at a node from Newton coefficients, and
// back to monomials in w.
#include "reconstruct/homogenised_grid.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "reconstruct/exponent_tuples.hpp"
#include "runtime/wording.hpp"

namespace tarnwick {

namespace {

// Exponent tuples j of caps.size() variables with |j| = total and j_v <=
// caps[v], in the order of compositions() (largest first exponents first).
void capped_compositions(const std::vector<int>& caps, int total, std::vector<int>& cur,
                         std::vector<std::vector<int>>& out) {
    const std::size_t v = cur.size();
    if (v + 1 == caps.size()) {
        if (total > caps[v]) return;
        cur.push_back(total);
        out.push_back(cur);
        cur.pop_back();
        return;
    }
    // what the later variables can hold at most
    int room = 0;
    for (std::size_t u = v + 1; u < caps.size(); ++u) room += caps[u];
    for (int e = std::min(total, caps[v]); e >= 0 && total - e <= room; --e) {
        cur.push_back(e);
        capped_compositions(caps, total - e, cur, out);
        cur.pop_back();
    }
}

}  // namespace

void GridReconstruction::build_nodes(int depth) {
    nodes_.clear();
    level_begin_.clear();
    std::map<std::vector<int>, int> index;
    for (int S = 0; S <= depth; ++S) {
        level_begin_.push_back(nodes_.size());
        if (r_ == 0) {
            if (S == 0) nodes_.push_back({});
        } else {
            std::vector<std::vector<int>> level;
            std::vector<int> cur;
            capped_compositions(caps_, S, cur, level);
            for (auto& j : level) nodes_.push_back(j);
        }
    }
    level_begin_.push_back(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) index[nodes_[i]] = static_cast<int>(i);
    next_.assign(r_, std::vector<int>(nodes_.size(), -1));
    for (std::size_t v = 0; v < r_; ++v)
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            auto j = nodes_[i];
            ++j[v];
            auto it = index.find(j);
            if (it != index.end()) next_[v][i] = it->second;
        }
    // Along direction v the nodes reach exponent min(depth, cap_v).
    newton_values_.assign(r_, {});
    inv_diff_.assign(r_, {});
    for (std::size_t v = 0; v < r_; ++v) {
        const std::size_t m = static_cast<std::size_t>(std::min(depth, caps_[v])) + 1;
        if (ys_[v].size() < m)
            throw std::invalid_argument("the grid rows need " + counted(static_cast<long long>(m), "value") + " for these degrees");
        newton_values_[v].assign(m, std::vector<std::uint64_t>(m, 0));
        inv_diff_[v].assign(m, std::vector<std::uint64_t>(m, 0));
        for (std::size_t a = 0; a < m; ++a) {
            std::uint64_t p = F_.one;
            for (std::size_t k = 0; k < m; ++k) {
                newton_values_[v][a][k] = p;
                p = F_.mul(p, F_.sub(ys_[v][a], ys_[v][k]));
            }
            for (std::size_t i = 1; i <= a; ++i) {
                const std::uint64_t d = F_.sub(ys_[v][a], ys_[v][a - i]);
                if (d == 0) throw std::invalid_argument("grid values must be pairwise distinct");
                inv_diff_[v][a][i] = F_.inv(d);
            }
        }
    }
}

const std::vector<std::pair<std::uint32_t, std::uint64_t>>& GridReconstruction::weights(std::size_t node) const {
    auto& w = weights_[node];
    if (!w.empty() || node == 0) {
        if (node == 0 && w.empty()) w.emplace_back(0, F_.one);
        return w;
    }
    const auto& a = nodes_[node];
    for (std::size_t j = 0; j < nodes_.size(); ++j) {
        const auto& e = nodes_[j];
        std::uint64_t term = F_.one;
        for (std::size_t v = 0; v < r_; ++v) {
            if (e[v] > a[v]) {
                term = 0;
                break;
            }
            term = F_.mul(term, newton_values_[v][a[v]][e[v]]);
        }
        if (term != 0) w.emplace_back(static_cast<std::uint32_t>(j), term);
    }
    return w;
}

std::uint64_t GridReconstruction::newton_dot(const std::vector<std::uint64_t>& coeffs,
                                             const std::pair<std::uint32_t, std::uint64_t>* w, std::size_t end) const {
    // two products to a reduction, two sums side by side
    std::uint64_t acc0 = 0, acc1 = 0;
    std::size_t i = 0;
    for (; i + 4 <= end; i += 4) {
        acc0 = F_.add(acc0, F_.mul_add2(coeffs[w[i].first], w[i].second, coeffs[w[i + 1].first], w[i + 1].second));
        acc1 = F_.add(acc1, F_.mul_add2(coeffs[w[i + 2].first], w[i + 2].second, coeffs[w[i + 3].first], w[i + 3].second));
    }
    for (; i < end; ++i) acc0 = F_.add(acc0, F_.mul(coeffs[w[i].first], w[i].second));
    return F_.add(acc0, acc1);
}

template <class Visit>
void GridReconstruction::for_each_fiber(int k, Visit&& visit) const {
    // Along each grid direction d, the nodes of total degree <= k in lines
    // j, j + e_d, j + 2 e_d, ... starting at j_d = 0: prefixes, as the lower set is.
    const std::size_t size = level_begin_[k + 1];
    std::vector<std::size_t> fiber;
    for (std::size_t d = 0; d < r_; ++d)
        for (std::size_t start = 0; start < size; ++start) {
            if (nodes_[start][d] != 0) continue;
            fiber.clear();
            for (int i = static_cast<int>(start); i != -1 && static_cast<std::size_t>(i) < size; i = next_[d][i])
                fiber.push_back(static_cast<std::size_t>(i));
            visit(d, fiber);
        }
}

void GridReconstruction::to_newton(std::vector<std::uint64_t>& v, int k) const {
    for_each_fiber(k, [&](std::size_t d, const std::vector<std::size_t>& fiber) {
        const std::size_t L = fiber.size();
        for (std::size_t i = 1; i < L; ++i)
            for (std::size_t m = L - 1; m >= i; --m)
                v[fiber[m]] = F_.mul(F_.sub(v[fiber[m]], v[fiber[m - 1]]), inv_diff_[d][m][i]);
    });
}

void GridReconstruction::newton_to_monomial(std::vector<std::uint64_t>& v, int k) const {
    std::vector<std::uint64_t> out;
    for_each_fiber(k, [&](std::size_t d, const std::vector<std::size_t>& fiber) {
        const std::size_t L = fiber.size();
        out.assign(L, 0);
        out[0] = v[fiber[L - 1]];
        for (std::size_t m = L - 1; m-- > 0;) {  // out := out * (w - y[m]) + c[m]
            const std::uint64_t y = ys_[d][m];
            for (std::size_t i = L - 1; i >= 1; --i) out[i] = F_.sub(out[i - 1], F_.mul(y, out[i]));
            out[0] = F_.add(F_.neg(F_.mul(y, out[0])), v[fiber[m]]);
        }
        for (std::size_t i = 0; i < L; ++i) v[fiber[i]] = out[i];
    });
}

}  // namespace tarnwick
