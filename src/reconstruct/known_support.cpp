/*
 * Solves, over one prime, each function's numerator coefficients on its known monomials from
 * values at the powers of an anchor. A table of anchor powers gives every monomial's value.
 * Functions are sorted so identical supports sit side by side, and each run of them prepares one
 * Vandermonde system up front, in parallel. Threads then claim functions one at a time: they form
 * y_i = f(x_i) D(x_i) from the known denominator, solve the first T rows, compare the rest and
 * record a status, writing out only on success.
 */
#include "reconstruct/known_support.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "field/word_field.hpp"
#include "reconstruct/vandermonde_solve.hpp"
#include "runtime/parallel.hpp"

namespace tarnwick {

namespace {

// The value at the anchor of each monomial of rows [begin, end), Montgomery.
void monomial_values(const WordField& F, std::size_t n, const std::vector<std::vector<std::uint64_t>>& powers,
                     const std::int32_t* exps, std::int64_t begin, std::int64_t end, std::vector<std::uint64_t>& out) {
    // Each exponent must lie in 0 .. top, the range of the powers table; the value is the product
    // over k of a_k^{e_k}.
    out.resize(static_cast<std::size_t>(end - begin));
    for (std::int64_t t = begin; t < end; ++t) {
        std::uint64_t v = F.one;
        for (std::size_t k = 0; k < n; ++k) v = F.mul(v, powers[k][static_cast<std::size_t>(exps[t * n + k])]);
        out[static_cast<std::size_t>(t - begin)] = v;
    }
}

}  // namespace

void solve_known_support(std::uint64_t prime, std::size_t n, const std::uint64_t* anchor,
                         const std::int32_t* num_exps, const std::int64_t* num_offsets,
                         const std::int32_t* den_exps, const std::uint64_t* den_coeffs,
                         const std::int64_t* den_offsets, std::size_t functions, const std::uint64_t* values,
                         std::size_t points, std::size_t check, std::uint64_t* out, std::uint8_t* status,
                         unsigned threads) {
    const WordField F(prime);
    // anchor powers up to the largest exponent of any variable
    int top = 0;
    // num_offsets[functions] is the total count of numerator monomials, so this loop covers every
    // exponent of every function.
    for (std::int64_t t = 0; t < num_offsets[functions] * static_cast<std::int64_t>(n); ++t)
        top = std::max(top, num_exps[t]);
    for (std::int64_t t = 0; t < den_offsets[functions] * static_cast<std::int64_t>(n); ++t)
        top = std::max(top, den_exps[t]);
    std::vector<std::vector<std::uint64_t>> powers(n, std::vector<std::uint64_t>(static_cast<std::size_t>(top) + 1));
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t a = F.from_residue(anchor[k]);
        powers[k][0] = F.one;
        for (int e = 1; e <= top; ++e) powers[k][static_cast<std::size_t>(e)] = F.mul(powers[k][static_cast<std::size_t>(e) - 1], a);
    }
    // Functions with the same numerator monomials share their system's
    // nodes: largest first (so that the parts end together), the same
    // supports side by side.
    const auto support_less = [&](std::size_t a, std::size_t b) {
        // Functions with more monomials sort first. Equal counts compare their exponents
        // lexicographically and then by index, which keeps the order strict and deterministic and
        // places equal supports next to each other.
        const auto ta = num_offsets[a + 1] - num_offsets[a], tb = num_offsets[b + 1] - num_offsets[b];
        if (ta != tb) return ta > tb;
        const std::int32_t* ea = num_exps + num_offsets[a] * static_cast<std::int64_t>(n);
        const std::int32_t* eb = num_exps + num_offsets[b] * static_cast<std::int64_t>(n);
        const std::int64_t len = ta * static_cast<std::int64_t>(n);
        const auto diff = std::mismatch(ea, ea + len, eb);
        if (diff.first != ea + len) return *diff.first < *diff.second;
        return a < b;
    };
    const auto same_support = [&](std::size_t a, std::size_t b) {
        const auto ta = num_offsets[a + 1] - num_offsets[a];
        if (ta != num_offsets[b + 1] - num_offsets[b]) return false;
        const std::int32_t* ea = num_exps + num_offsets[a] * static_cast<std::int64_t>(n);
        return std::equal(ea, ea + ta * static_cast<std::int64_t>(n),
                          num_exps + num_offsets[b] * static_cast<std::int64_t>(n));
    };
    std::vector<std::size_t> order(functions);
    for (std::size_t c = 0; c < functions; ++c) order[c] = c;
    std::sort(order.begin(), order.end(), support_less);
    // group_of[at]: the shared system of order[at] (none: a support of its own)
    constexpr std::size_t alone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> group_of(functions, alone), group_first;
    // Each run of equal supports in sorted order shares one system, and a run of one keeps alone.
    // group_of is indexed by sort position, and group_first holds each run's first function.
    for (std::size_t at = 0; at < functions;) {
        std::size_t end = at + 1;
        while (end < functions && same_support(order[at], order[end])) ++end;
        if (end - at > 1) {
            for (std::size_t i = at; i < end; ++i) group_of[i] = group_first.size();
            group_first.push_back(order[at]);
        }
        at = end;
    }
    // A system's nodes: the monomials' values lambda_u at the anchor; the
    // weights take lambda_u^-1 along (c_u lambda_u is what the system gives).
    const auto prepare = [&](std::size_t c, VandermondeSystem& system) {
        monomial_values(F, n, powers, num_exps, num_offsets[c], num_offsets[c + 1], system.nodes);
        // A false return here is reported as degenerate for every function that would use this
        // system.
        return prepare_vandermonde(F, system, true);
    };
    std::vector<VandermondeSystem> shared(group_first.size());
    std::vector<std::uint8_t> shared_ok(group_first.size(), 0);
    {
        std::atomic<std::size_t> next{0};
        // All shared systems are prepared before any function is solved, one group per claim from
        // the counter.
        run_parts(thread_count(static_cast<int>(threads), group_first.size()), [&](std::size_t) {
            for (std::size_t g; (g = next.fetch_add(1)) < group_first.size();)
                shared_ok[g] = prepare(group_first[g], shared[g]) ? 1 : 0;
        });
    }
    std::atomic<std::size_t> next{0};
    const std::size_t parts = thread_count(static_cast<int>(threads), functions);
    run_parts(parts, [&](std::size_t) {
        // These per-thread buffers are reused across functions to avoid reallocating them.
        std::vector<std::uint64_t> mu, dcoef, run, y, coeffs, scratch;
        VandermondeSystem own;
        for (std::size_t at; (at = next.fetch_add(1)) < functions;) {
            const std::size_t c = order[at];
            const std::int64_t nb = num_offsets[c], ne = num_offsets[c + 1];
            const std::int64_t db = den_offsets[c], de = den_offsets[c + 1];
            const std::size_t T = static_cast<std::size_t>(ne - nb);
            // rows is T + check when enough points are given; any shortfall ends as mismatch at
            // the check below.
            const std::size_t rows = std::min(points, T + check);
            monomial_values(F, n, powers, den_exps, db, de, mu);
            dcoef.resize(mu.size());
            for (std::size_t j = 0; j < mu.size(); ++j) dcoef[j] = F.from_residue(den_coeffs[db + static_cast<std::int64_t>(j)]);
            // y_i = f(x_i) D(x_i), x_i the (i+1)-th power of the anchor
            y.assign(rows, 0);
            // run[j] starts at mu_j, the value of denominator monomial j at x_1, and gains a
            // factor mu_j per row, so row i sums to D(x_{i+1}).
            run = mu;
            bool bad = false;
            for (std::size_t i = 0; i < rows; ++i) {
                std::uint64_t d = 0;
                for (std::size_t j = 0; j < run.size(); ++j) {
                    d = F.add(d, F.mul(dcoef[j], run[j]));
                    run[j] = F.mul(run[j], mu[j]);
                }
                // D(x_{i+1}) = 0 gives no usable numerator value, so the function is degenerate
                // before any system is touched.
                if (d == 0) {
                    bad = true;
                    break;
                }
                y[i] = F.mul(F.from_residue(values[i * functions + c]), d);
            }
            if (bad) {
                status[c] = static_cast<std::uint8_t>(SupportStatus::degenerate);
                continue;
            }
            // sum_u (c_u lambda_u) lambda_u^i = y_i for i < T
            const VandermondeSystem* system = &own;
            // A shared system's nodes came from the run's first function, whose monomials equal
            // these, so its solution lines up with entries nb .. ne.
            if (group_of[at] != alone) {
                if (!shared_ok[group_of[at]]) {
                    status[c] = static_cast<std::uint8_t>(SupportStatus::degenerate);
                    continue;
                }
                system = &shared[group_of[at]];
            } else if (!prepare(c, own)) {
                status[c] = static_cast<std::uint8_t>(SupportStatus::degenerate);
                continue;
            }
            const auto& lam = system->nodes;
            coeffs.resize(T);
            // When T = 0 the solve is skipped, and the confirming rows then require every y_i to
            // be zero.
            if (T > 0) solve_prepared_vandermonde(F, *system, y.data(), coeffs.data(), scratch);
            // the values after the first T confirm
            run.resize(T);
            // Row i stands for x_{i+1}, so row T, the first confirming row, needs c_j
            // lambda_j^{T+1}; each later row multiplies by lambda_j once more.
            for (std::size_t j = 0; j < T; ++j) run[j] = F.mul(coeffs[j], F.pow(lam[j], T + 1));
            bool agree = true;
            for (std::size_t i = T; i < rows && agree; ++i) {
                std::uint64_t v = 0;
                for (std::size_t j = 0; j < T; ++j) {
                    v = F.add(v, run[j]);
                    run[j] = F.mul(run[j], lam[j]);
                }
                agree = v == y[i];
            }
            // A disagreement, or too few points to run all check confirming rows, leaves out
            // untouched.
            if (!agree || rows < T + check) {
                status[c] = static_cast<std::uint8_t>(SupportStatus::mismatch);
                continue;
            }
            // Coefficients leave Montgomery form as residues, in the order of the function's
            // num_exps rows.
            for (std::size_t j = 0; j < T; ++j) out[nb + static_cast<std::int64_t>(j)] = F.residue(coeffs[j]);
            status[c] = static_cast<std::uint8_t>(SupportStatus::ok);
        }
    });
}

}  // namespace tarnwick
