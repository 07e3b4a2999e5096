/*
 * Sparse interpolation over one word-size prime, one variable at a time, with all values kept in
 * Montgomery form. Polynomials are registered with add or add_known, then for each variable v
 * begin_variable opens those that can still grow in x_v. The caller then repeats add_rows, filling
 * per term the values on lines where the earlier variables sit at powers of the alphas, and
 * step(b), which fixes x_v = b. Each step solves a transposed Vandermonde system per polynomial
 * and extends Newton divided differences in x_v; finish turns them into terms once the degree is
 * reached or enough top differences vanish. begin_known and solve_known instead fit coefficients
 * for a fixed support and test them on extra rows.
 */
#include "reconstruct/zippel_interpolation.hpp"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "runtime/parallel.hpp"

namespace tarnwick {

namespace {

// sum_j c_j m_j^i = v_i, i, j < T, all in Montgomery form: false when two
// nodes coincide or one is 0. master and q are scratch.
bool solve_vandermonde(const WordField& F, const std::vector<std::uint64_t>& m, const std::uint64_t* v,
                       std::uint64_t* c, std::vector<std::uint64_t>& master, std::vector<std::uint64_t>& q) {
    const std::size_t T = m.size();
    if (T == 0) return true;
    // master becomes prod_j (z - m_j), coefficients ascending, so that dividing it by one factor
    // gives a row of the inverse.
    master.assign(T + 1, 0);
    master[0] = F.one;
    for (std::size_t j = 0; j < T; ++j) {
        // A zero node is refused because unscale later divides by every node.
        if (m[j] == 0) return false;
        // k runs downward so that master[k - 1] still holds its value before this factor when
        // master[k] is updated.
        for (std::size_t k = j + 2; k-- > 0;) {
            const std::uint64_t below = k > 0 ? master[k - 1] : 0;
            master[k] = F.sub(below, F.mul(m[j], master[k]));
        }
    }
    q.resize(T);
    for (std::size_t j = 0; j < T; ++j) {
        std::uint64_t carry = master[T];
        // Synthetic division: q = master / (z - m_j), from the top coefficient down.
        for (std::size_t k = T; k-- > 0;) {
            q[k] = carry;
            carry = F.add(master[k], F.mul(carry, m[j]));
        }
        // acc = sum_k q[k] v[k] = c_j q(m_j), since q vanishes at every other node; at is q(m_j)
        // by Horner.
        std::uint64_t at = 0, acc = 0;
        for (std::size_t k = T; k-- > 0;) {
            at = F.add(F.mul(at, m[j]), q[k]);
            acc = F.add(acc, F.mul(q[k], v[k]));
        }
        // q(m_j) is 0 only when another node equals m_j.
        if (at == 0) return false;
        c[j] = F.mul(acc, F.inv(at));
    }
    return true;
}

// Rows at the powers i + 1 of the nodes (so that no line's direction has
// equal entries, as i = 0 would give): the solve gave c_j m_j.
void unscale(const WordField& F, const std::vector<std::uint64_t>& m, std::uint64_t* c) {
    const std::size_t T = m.size();
    if (T == 0) return;
    // one inversion for all: prefix products
    std::vector<std::uint64_t> prefix(T);
    // Batch inversion: a single F.inv on the product of all nodes. For T = 2, inv * prefix[1] is
    // 1/m1, then inv becomes 1/m0.
    std::uint64_t acc = F.one;
    for (std::size_t j = 0; j < T; ++j) {
        prefix[j] = acc;
        acc = F.mul(acc, m[j]);
    }
    std::uint64_t inv = F.inv(acc);
    for (std::size_t j = T; j-- > 0;) {
        c[j] = F.mul(c[j], F.mul(inv, prefix[j]));
        inv = F.mul(inv, m[j]);
    }
}

}  // namespace

ZippelInterpolation::ZippelInterpolation(std::uint64_t prime, std::size_t r, const std::vector<std::uint64_t>& alphas,
                                         const std::vector<std::uint64_t>& anchor, unsigned threads)
    : F_(prime), r_(r), threads_(std::max(1u, threads)) {
    // Each alpha is the base of its variable's powers in the nodes; each anchor is the value held
    // by later variables and the first value of x_v.
    if (alphas.size() != r || anchor.size() != r)
        throw std::invalid_argument("ZippelInterpolation: one alpha and one anchor value per variable");
    for (std::size_t u = 0; u < r; ++u) {
        alphas_.push_back(F_.from_residue(alphas[u]));
        anchor_.push_back(F_.from_residue(anchor[u]));
        // A zero alpha would make every node with a positive exponent of that variable 0.
        if (alphas_.back() == 0) throw std::invalid_argument("ZippelInterpolation: the alphas must be nonzero");
    }
}

std::size_t ZippelInterpolation::add(int bound, std::size_t column, std::uint64_t at_anchor) {
    Poly P;
    P.bound = bound;
    P.column = column;
    const std::uint64_t c = F_.from_residue(at_anchor);
    // A zero value at the anchor leaves the polynomial with no terms, so begin_variable never
    // opens it.
    if (c != 0) {
        P.exps.assign(r_, 0);
        P.coeffs.push_back(c);
    }
    polys_.push_back(std::move(P));
    return polys_.size() - 1;
}

std::size_t ZippelInterpolation::add_known(int bound, std::size_t column, const std::int32_t* exps, std::size_t terms) {
    Poly P;
    P.bound = bound;
    P.column = column;
    // The terms' coefficients stay 0 until solve_known fills them.
    P.exps.assign(exps, exps + terms * r_);
    P.coeffs.assign(terms, 0);
    polys_.push_back(std::move(P));
    return polys_.size() - 1;
}

void ZippelInterpolation::set_variable_bounds(const std::int32_t* bounds, std::size_t polys) {
    if (polys != polys_.size())
        throw std::invalid_argument("ZippelInterpolation: variable bounds for " + std::to_string(polys) +
                                    " polynomials, " + std::to_string(polys_.size()) + " added");
    // r_ bounds per polynomial, row-major; a negative entry leaves that variable limited only by
    // the total bound.
    for (std::size_t i = 0; i < polys; ++i) polys_[i].var_bounds.assign(bounds + i * r_, bounds + (i + 1) * r_);
}

int ZippelInterpolation::budget(const Poly& P) const {
    // The widest room left in x_v belongs to the term of lowest total degree: bound minus that
    // degree.
    int most = P.bound - P.min_degree;
    if (!P.var_bounds.empty() && P.var_bounds[v_] >= 0) most = std::min(most, P.var_bounds[v_]);
    return most;
}

template <class Fn>
void ZippelInterpolation::each_open(Fn&& f) {
    const std::size_t n = open_.size();
    std::size_t work = 0;
    for (std::size_t i : open_) work += polys_[i].coeffs.size() + 1;
    // Below 4096 units of work, one per term plus one per polynomial, the loop runs on the calling
    // thread.
    const unsigned threads = work < 4096 ? 1u : std::min<unsigned>(threads_, static_cast<unsigned>(n));
    if (threads <= 1) {
        for (std::size_t i : open_) f(polys_[i]);
        return;
    }
    parallel_chunks(n, threads, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) f(polys_[open_[i]]);
    });
}

std::uint64_t ZippelInterpolation::node(const Poly& P, std::size_t term, std::size_t vars) const {
    // The product of alpha_u^e over the first `vars` variables; with vars = 0 every node is 1, so
    // a polynomial then needs a single term to be solvable.
    std::uint64_t x = F_.one;
    for (std::size_t u = 0; u < vars; ++u) {
        const std::int32_t e = P.exps[term * r_ + u];
        if (e > 0) x = F_.mul(x, F_.pow(alphas_[u], static_cast<std::uint64_t>(e)));
    }
    return x;
}

std::size_t ZippelInterpolation::begin_variable(std::size_t v) {
    if (v >= r_) throw std::invalid_argument("ZippelInterpolation: no variable " + std::to_string(v));
    v_ = v;
    // The anchor value of x_v is the first Newton node; the coefficients already held are the
    // values there.
    xs_.assign(1, anchor_[v]);
    open_.clear();
    for (std::size_t i = 0; i < polys_.size(); ++i) {
        Poly& P = polys_[i];
        const std::size_t T = P.coeffs.size();
        if (T == 0) continue;
        int low = P.bound;
        for (std::size_t t = 0; t < T; ++t) {
            int d = 0;
            // Exponents of variables not yet interpolated are 0, so this sum counts only the
            // earlier ones.
            for (std::size_t u = 0; u < r_; ++u) d += P.exps[t * r_ + u];
            low = std::min(low, d);
        }
        P.min_degree = low;
        // A polynomial with no room to rise in x_v keeps its terms as they are.
        if (budget(P) < 1) continue;
        P.open = true;
        P.zeros = 0;
        P.steps = 1;
        // The zeroth divided difference is the coefficient vector at the anchor.
        P.diffs = P.coeffs;
        // One row per term: T values are needed to solve for T coefficients at each step.
        P.rows.assign(T, 0);
        open_.push_back(i);
    }
    each_open([&](Poly& P) {
        P.nodes.resize(P.coeffs.size());
        for (std::size_t t = 0; t < P.coeffs.size(); ++t) P.nodes[t] = node(P, t, v_);
    });
    return lines();
}

void ZippelInterpolation::add_rows(std::size_t first, const std::uint64_t* fits, std::size_t count, std::size_t width) {
    for (std::size_t i : open_) {
        Poly& P = polys_[i];
        if (P.column >= width) throw std::invalid_argument("ZippelInterpolation: fits narrower than a column read");
        // Rows at or beyond a polynomial's term count are skipped, so the fits may be sized for
        // the widest polynomial.
        const std::size_t need = P.rows.size();
        for (std::size_t k = first; k < std::min(need, first + count); ++k)
            P.rows[k] = F_.from_residue(fits[(k - first) * width + P.column]);
    }
}

bool ZippelInterpolation::step(std::uint64_t b, int check) {
    const std::uint64_t bm = F_.from_residue(b);
    std::vector<std::uint64_t> invs(xs_.size());
    for (std::size_t m = 0; m < xs_.size(); ++m) {
        const std::uint64_t d = F_.sub(bm, xs_[m]);
        // b must differ from every x_v value used since begin_variable; otherwise false is
        // returned before any state changes.
        if (d == 0) return false;
        invs[m] = F_.inv(d);
    }
    xs_.push_back(bm);
    std::atomic<bool> ok{true};
    each_open([&](Poly& P) {
        std::vector<std::uint64_t> sol(P.coeffs.size()), master, q;
        if (!solve_vandermonde(F_, P.nodes, P.rows.data(), sol.data(), master, q)) {
            ok = false;
            return;
        }
        // The solve yields each term's coefficient with x_v = b.
        unscale(F_, P.nodes, sol.data());
        const std::size_t T = P.coeffs.size(), m = P.steps;
        bool top_zero = true;
        P.diffs.resize((m + 1) * T);
        for (std::size_t t = 0; t < T; ++t) {
            std::uint64_t val = sol[t];
            // Newton update: subtract the j-th difference and divide by (b - xs_j), giving the new
            // top difference in O(m).
            for (std::size_t j = 0; j < m; ++j) val = F_.mul(F_.sub(val, P.diffs[j * T + t]), invs[j]);
            P.diffs[m * T + t] = val;
            top_zero = top_zero && val == 0;
        }
        P.steps = m + 1;
        P.zeros = top_zero ? P.zeros + 1 : 0;
        // zeros counts consecutive steps whose top differences are all 0; with budget 3, the
        // fourth value ends it, since degree 3 needs 4 points.
        if (P.zeros >= check || static_cast<int>(P.steps) > budget(P))
            finish(P, static_cast<std::size_t>(P.zeros));
    });
    // Polynomials that finished are dropped from open_ only after all have been updated.
    if (!ok) return false;
    std::vector<std::size_t> still;
    for (std::size_t i : open_)
        if (polys_[i].open) still.push_back(i);
    open_.swap(still);
    return true;
}

void ZippelInterpolation::finish(Poly& P, std::size_t trailing) const {
    const std::size_t T = P.coeffs.size();
    // Trailing zero differences are dropped but one is always kept: 5 steps with 2 zeros give len
    // 3, degree at most 2 in x_v.
    const std::size_t len = P.steps - std::min(trailing, P.steps - 1);
    std::vector<std::int32_t> exps;
    std::vector<std::uint64_t> coeffs, mono(len), shifted(len);
    for (std::size_t t = 0; t < T; ++t) {
        // sum_j d_j prod_{i<j} (z - xs_i) in ascending powers of z
        std::fill(mono.begin(), mono.end(), 0);
        // Horner in Newton form: multiply by (z - xs_j), then add d_j.
        for (std::size_t j = len; j-- > 0;) {
            for (std::size_t k = len - 1; k > 0; --k) mono[k] = F_.sub(mono[k - 1], F_.mul(xs_[j], mono[k]));
            mono[0] = F_.add(F_.neg(F_.mul(xs_[j], mono[0])), P.diffs[j * T + t]);
        }
        for (std::size_t power = 0; power < len; ++power) {
            // Each old term splits into one term per nonzero power of x_v, ascending in that
            // power.
            if (mono[power] == 0) continue;
            for (std::size_t u = 0; u < r_; ++u)
                exps.push_back(u == v_ ? static_cast<std::int32_t>(power) : P.exps[t * r_ + u]);
            coeffs.push_back(mono[power]);
        }
    }
    P.exps.swap(exps);
    P.coeffs.swap(coeffs);
    P.open = false;
    // The swaps free the scratch vectors' memory.
    std::vector<std::uint64_t>().swap(P.diffs);
    std::vector<std::uint64_t>().swap(P.rows);
    std::vector<std::uint64_t>().swap(P.nodes);
}

std::size_t ZippelInterpolation::lines() const {
    std::size_t most = 0;
    // The widest open polynomial sets how many rows the caller must supply.
    for (std::size_t i : open_) most = std::max(most, polys_[i].rows.size());
    return most;
}

std::vector<std::size_t> ZippelInterpolation::needed_rows(std::size_t slots, std::size_t components) const {
    std::vector<std::size_t> out(components, 0);
    for (std::size_t i : open_) {
        // column / slots selects the component; polynomials whose component is not below
        // `components` are left out.
        const std::size_t c = polys_[i].column / slots;
        if (c < components) out[c] = std::max(out[c], polys_[i].rows.size());
    }
    return out;
}

std::size_t ZippelInterpolation::steps_left() const {
    std::size_t most = 0;
    for (std::size_t i : open_) {
        const Poly& P = polys_[i];
        // budget + 1 values determine a polynomial of that degree in x_v.
        const std::size_t values = static_cast<std::size_t>(budget(P)) + 1;
        most = std::max(most, values > P.steps ? values - P.steps : 0);
    }
    return most;
}

std::size_t ZippelInterpolation::open() const { return open_.size(); }

std::size_t ZippelInterpolation::begin_known(std::size_t extra) {
    open_.clear();
    for (std::size_t i = 0; i < polys_.size(); ++i) {
        Poly& P = polys_[i];
        // Every polynomial is opened, even one without terms; extra rows beyond the term count
        // serve as checks.
        P.rows.assign(P.coeffs.size() + extra, 0);
        open_.push_back(i);
    }
    return lines();
}

std::vector<std::uint8_t> ZippelInterpolation::solve_known() {
    std::vector<std::uint8_t> good(polys_.size(), 0);
    const std::size_t r = r_;
    each_open([&](Poly& P) {
        const std::size_t T = P.coeffs.size();
        std::vector<std::uint64_t> master, q;
        P.nodes.resize(T);
        // The nodes use all r variables, since the support is already complete.
        for (std::size_t t = 0; t < T; ++t) P.nodes[t] = node(P, t, r);
        bool ok = solve_vandermonde(F_, P.nodes, P.rows.data(), P.coeffs.data(), master, q);
        if (ok) {   // the further rows: sum_t c_t node_t^(i + 1)
            unscale(F_, P.nodes, P.coeffs.data());
            std::vector<std::uint64_t> power(T);
            // Row i holds node^(i + 1), so the check at i = T starts from power T + 1.
            for (std::size_t t = 0; t < T; ++t) power[t] = F_.pow(P.nodes[t], T + 1);
            for (std::size_t i = T; ok && i < P.rows.size(); ++i) {
                std::uint64_t sum = 0;
                for (std::size_t t = 0; t < T; ++t) {
                    sum = F_.add(sum, F_.mul(P.coeffs[t], power[t]));
                    power[t] = F_.mul(power[t], P.nodes[t]);
                }
                ok = sum == P.rows[i];
            }
        }
        // The polynomial's index is recovered from its address, as each_open passes only the
        // reference.
        good[static_cast<std::size_t>(&P - polys_.data())] = ok ? 1 : 0;
        std::vector<std::uint64_t>().swap(P.rows);
        std::vector<std::uint64_t>().swap(P.nodes);
    });
    open_.clear();
    return good;
}

std::vector<std::uint64_t> ZippelInterpolation::coefficients(std::size_t poly) const {
    std::vector<std::uint64_t> out;
    // Coefficients are returned as residues, out of Montgomery form.
    for (std::uint64_t c : polys_[poly].coeffs) out.push_back(F_.residue(c));
    return out;
}

}  // namespace tarnwick
