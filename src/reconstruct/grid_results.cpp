// The homogenised grid's results: each function's numerator and denominator
// from its Newton coefficients, the shift undone, as sparse polynomials in
// the original variables, normalised and in output order.
#include "reconstruct/homogenised_grid.hpp"

#include <stdexcept>
#include <string>

namespace tarnwick {

void GridReconstruction::assemble(std::size_t c, bool denominator, std::vector<std::uint64_t>& dense, int& degree) const {
    const std::size_t n = shift_.size();
    degree = denominator ? dd_[c] : dn_[c];
    dense.clear();
    if (degree < 0) return;
    const std::size_t side = static_cast<std::size_t>(degree) + 1;
    std::size_t size = 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (size > (std::size_t{1} << 28) / side)
            throw std::length_error("degree " + std::to_string(degree) + " in " + std::to_string(n) +
                                    " variables is too large to expand densely");
        size *= side;
    }
    dense.assign(size, 0);
    std::vector<std::uint64_t> coeffs;
    for (int k = 0; k <= degree; ++k) {
        if (denominator && k == 0) {
            dense[0] = F_.one;
            continue;
        }
        coeffs = values_[c][denominator ? slot_b(c, k) : slot_a(k)];
        newton_to_monomial(coeffs, k);
        for (std::size_t j = 0; j < level_begin_[k + 1]; ++j) {
            if (coeffs[j] == 0) continue;
            const auto& e = nodes_[j];
            int rest = k;
            std::size_t idx = 0, stride = side;
            for (std::size_t v = 0; v < r_; ++v) {
                idx += static_cast<std::size_t>(e[v]) * stride;
                stride *= side;
                rest -= e[v];
            }
            idx += static_cast<std::size_t>(rest);
            dense[idx] = coeffs[j];
        }
    }
    // Undo the shift: p(y) with y = x - s, one variable at a time.
    std::vector<std::size_t> digit(n);
    std::size_t stride = 1;
    for (std::size_t v = 0; v < n; ++v, stride *= side) {
        const std::uint64_t h = F_.neg(shift_[v]);
        // Every base index with exponent 0 in v and the other exponents
        // summing to at most the degree, by an odometer over the digits
        // (the fiber along v is as long as the other exponents leave room for).
        std::fill(digit.begin(), digit.end(), 0);
        std::size_t base = 0, others = 0;
        while (true) {
            const std::size_t len = static_cast<std::size_t>(degree) - others + 1;
            for (std::size_t i = 0; i + 1 < len; ++i)
                for (std::size_t j = len - 1; j-- > i;) {
                    std::uint64_t& cj = dense[base + j * stride];
                    cj = F_.add(cj, F_.mul(h, dense[base + (j + 1) * stride]));
                }
            // next base: increase the lowest digit other than v that leaves the sum within the degree
            std::size_t u = 0, place = 1;
            for (; u < n; ++u, place *= side) {
                if (u == v) continue;
                if (others < static_cast<std::size_t>(degree)) {
                    ++digit[u], ++others, base += place;
                    break;
                }
                others -= digit[u], base -= digit[u] * place, digit[u] = 0;
            }
            if (u == n) break;
        }
    }
}

void GridReconstruction::result(std::size_t c, SparsePolynomial& num, SparsePolynomial& den) const {
    std::uint64_t scale = 0;
    result_of(c, num, den, scale, nullptr, 0);
}

void GridReconstruction::result_of(std::size_t c, SparsePolynomial& num, SparsePolynomial& den, std::uint64_t& scale,
                                   const SparsePolynomial* shared, std::uint64_t shared_scale) const {
    if (next_level_ <= depth_) throw std::logic_error("result() before the last level");
    const std::size_t n = shift_.size();
    std::vector<std::uint64_t> dn, dd;
    int degn = 0, degd = 0;
    assemble(c, false, dn, degn);
    if (shared == nullptr) assemble(c, true, dd, degd);
    auto collect = [&](const std::vector<std::uint64_t>& dense, int degree, std::vector<std::vector<int>>& exps,
                       std::vector<std::uint64_t>& vals) {
        if (degree < 0) return;
        const std::size_t side = static_cast<std::size_t>(degree) + 1;
        for (std::size_t m = 0; m < canonical_end_[static_cast<std::size_t>(degree)]; ++m) {
            const int* e = &canonical_[m * n];
            std::size_t idx = 0, stride = 1;
            for (std::size_t v = 0; v < n; ++v, stride *= side) idx += static_cast<std::size_t>(e[v]) * stride;
            if (dense[idx] != 0) {
                exps.emplace_back(e, e + n);
                vals.push_back(dense[idx]);
            }
        }
    };
    std::vector<std::vector<int>> en, ed;
    std::vector<std::uint64_t> vn, vd;
    collect(dn, degn, en, vn);
    if (shared == nullptr) {
        collect(dd, degd, ed, vd);
        if (vd.empty()) throw std::logic_error("reconstructed denominator is zero");
    }
    const std::uint64_t s = shared == nullptr ? F_.inv(vd[0]) : shared_scale;
    scale = s;
    auto emit = [&](const std::vector<std::vector<int>>& e, const std::vector<std::uint64_t>& v, SparsePolynomial& p) {
        p.exponents.clear();
        p.coefficients.clear();
        for (std::size_t i = 0; i < v.size(); ++i) {
            for (int x : e[i]) p.exponents.push_back(x);
            p.coefficients.push_back(F_.residue(F_.mul(v[i], s)));
        }
    };
    emit(en, vn, num);
    if (shared == nullptr)
        emit(ed, vd, den);
    else
        den = *shared;
}

void GridReconstruction::results(std::vector<SparsePolynomial>& num, std::vector<SparsePolynomial>& den) const {
    each_result(num, den, [](std::size_t) {});
}

void GridReconstruction::take_results(std::vector<SparsePolynomial>& num, std::vector<SparsePolynomial>& den) {
    if (next_level_ <= depth_) throw std::logic_error("result() before the last level");
    // a function's values go once its result is made: the grid shrinks as the results grow
    each_result(num, den, [&](std::size_t c) { std::vector<std::vector<std::uint64_t>>().swap(values_[c]); });
    taken_ = true;
}

void GridReconstruction::each_result(std::vector<SparsePolynomial>& num, std::vector<SparsePolynomial>& den,
                                     const std::function<void(std::size_t)>& made) const {
    if (taken_) throw std::logic_error("the grid's results were taken already");
    num.assign(components_, {});
    den.assign(components_, {});
    // Representatives first: a function that shared a denominator to the
    // end has exactly its representative's (the same values, node by node).
    std::vector<std::uint64_t> scale(components_, 0);
    const bool planned = rep_.size() == components_;
    auto shared = [&](std::size_t c) { return planned && rep_[c] != c; };
    for_components([&](std::size_t c) {
        if (shared(c)) return;
        result_of(c, num[c], den[c], scale[c], nullptr, 0);
        made(c);
    });
    for_components([&](std::size_t c) {
        if (!shared(c)) return;
        result_of(c, num[c], den[c], scale[c], &den[rep_[c]], scale[rep_[c]]);
        made(c);
    });
}

}  // namespace tarnwick
