/*
 * Rebuilds each component's numerator and denominator in x from the line-coefficient polynomials
 * held by a ZippelInterpolation. Workers claim components from an atomic counter. Each term of A_k
 * or B_k in w gets the y_0 exponent k minus its w-degree, which gives the degree-k homogeneous
 * part in y, and unshift rewrites it in x = s + y. Optional factors go into the denominator, and
 * the denominator's first coefficient scales both sides. A shared flag stops every worker on the
 * first failure. Only when all components succeed are the results packed as plain residues.
 */
#include "reconstruct/sparse_assembly.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>

#include "field/word_field.hpp"
#include "reconstruct/image_terms.hpp"

namespace tarnwick {

namespace {

using Terms = ImageTerms;

// M(x - s) from the terms of M(y), one shifted variable at a time.
void unshift(const WordField& F, Terms& t, const std::vector<std::uint64_t>& shift,
             const std::vector<std::vector<std::uint64_t>>& binom) {
    // Each pass over a shifted variable v expands y_v^a as the sum over b of C(a, b) x_v^b
    // (-s_v)^(a - b); for a = 2 that is x^2 - 2 s x + s^2. A zero shift leaves the terms as they
    // are.
    const std::size_t n = t.n;
    for (std::size_t v = 0; v < n; ++v) {
        if (shift[v] == 0) continue;
        const std::uint64_t neg = F.neg(shift[v]);
        Terms out;
        out.n = n;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const std::int32_t a = t.at(i)[v];
            std::uint64_t power = F.one;   // (-s)^(a - b)
            // b runs down from a, so the power of -s starts at 1 and gains one factor per step.
            for (std::int32_t b = a; b >= 0; --b) {
                out.exps.insert(out.exps.end(), t.at(i), t.at(i) + n);
                out.exps[out.exps.size() - n + v] = b;
                out.coeffs.push_back(F.mul(F.mul(t.coeffs[i], binom[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)]), power));
                power = F.mul(power, neg);
            }
        }
        normalise_terms(F, out, [n](const std::int32_t* x, const std::int32_t* y) { return lex_less(x, y, n); });
        t = std::move(out);
    }
}

}  // namespace

bool assemble_images(const ZippelInterpolation& Z, std::uint64_t prime, std::size_t components, std::size_t slots,
                     const std::vector<int>& dn, const std::vector<int>& dd, const std::vector<std::uint64_t>& shift,
                     unsigned threads, SparseImages& out, const VariableFactors* factors) {
    const WordField F(prime);
    const std::size_t n = shift.size();
    std::vector<std::uint64_t> factor_coeffs;
    if (factors != nullptr) {
        factors->check(n);
        if (factors->components() != components)
            throw std::invalid_argument("assemble_images: variable factors of " + std::to_string(factors->components()) +
                                        " components, " + std::to_string(components) + " given");
        for (std::uint64_t x : factors->coeffs) factor_coeffs.push_back(F.from_residue(x));
    }
    if (dn.size() != components || dd.size() != components)
        throw std::invalid_argument("assemble_images: one numerator and one denominator degree per component");
    // of[c] lists the polynomial indices that belong to component c. top, the largest Z.bound
    // among them, sets how many rows of Pascal's triangle are built.
    std::vector<std::vector<std::size_t>> of(components);
    int top = 0;
    for (std::size_t i = 0; i < Z.size(); ++i) {
        const std::size_t c = Z.column(i) / slots;
        if (c >= components) throw std::invalid_argument("assemble_images: a polynomial of no component");
        of[c].push_back(i);
        top = std::max(top, Z.bound(i));
    }
    std::vector<std::uint64_t> sm(n);
    for (std::size_t v = 0; v < n; ++v) sm[v] = F.from_residue(shift[v]);
    std::vector<std::vector<std::uint64_t>> binom(static_cast<std::size_t>(top) + 1);
    // Binomials modulo p come from Pascal's rule: each row starts as all ones and its interior is
    // filled from the row above, so row 3 is 1 3 3 1.
    for (std::size_t a = 0; a < binom.size(); ++a) {
        binom[a].assign(a + 1, F.one);
        for (std::size_t b = 1; b < a; ++b) binom[a][b] = F.add(binom[a - 1][b - 1], binom[a - 1][b]);
    }
    // Z's exponents cover only the n - 1 variables of w; the first coordinate of y = (1, w) is
    // restored by homogenising.
    const std::size_t r = n - 1;
    std::vector<Terms> nums(components), dens(components);
    std::atomic<bool> good{true};
    auto order_less = [n](const std::int32_t* a, const std::int32_t* b) { return image_order_less(a, b, n); };
    auto one = [&](std::size_t c) {
        Terms& N = nums[c];
        Terms& D = dens[c];
        N.n = D.n = n;
        // The denominator starts from the constant 1, which has no slot because the line fits
        // normalise b_0 to 1.
        D.exps.assign(n, 0);
        D.coeffs.push_back(F.one);
        for (std::size_t i : of[c]) {
            const std::size_t slot = Z.column(i) % slots;
            // With dn[c] = 2, slots 0 to 2 are A_0 to A_2 and slot 3 is B_1.
            const bool numerator = static_cast<int>(slot) <= dn[c];
            const int k = numerator ? static_cast<int>(slot) : static_cast<int>(slot) - dn[c];
            Terms& target = numerator ? N : D;
            const std::vector<std::int32_t>& e = Z.exponents(i);
            const std::vector<std::uint64_t> cs = Z.coefficients(i);
            for (std::size_t t = 0; t < cs.size(); ++t) {
                int sum = 0;
                for (std::size_t u = 0; u < r; ++u) sum += e[t * r + u];
                // A term whose w-degree is above k cannot belong to the degree-k homogeneous part,
                // so the images are rejected.
                if (sum > k) {
                    good = false;
                    return;
                }
                // For k = 3 and w-exponents (1, 0), the stored exponents are (2, 1, 0).
                target.exps.push_back(k - sum);
                target.exps.insert(target.exps.end(), e.begin() + static_cast<std::ptrdiff_t>(t * r),
                                   e.begin() + static_cast<std::ptrdiff_t>((t + 1) * r));
                target.coeffs.push_back(F.from_residue(cs[t]));
            }
        }
        unshift(F, N, sm, binom);
        unshift(F, D, sm, binom);
        if (factors != nullptr) multiply_denominator(F, *factors, factor_coeffs, c, D);
        normalise_terms(F, N, order_less);
        normalise_terms(F, D, order_less);
        if (D.size() == 0) {
            good = false;
            return;
        }
        // Dividing by the first denominator coefficient in image order makes that term 1, which is
        // how every image is normalised.
        const std::uint64_t inv = F.inv(D.coeffs[0]);
        for (auto& x : N.coeffs) x = F.mul(x, inv);
        for (auto& x : D.coeffs) x = F.mul(x, inv);
    };
    // At most one thread per eight components, and at least one.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, components / 8))));
    std::atomic<std::size_t> next{0};
    auto run = [&]() {
        for (;;) {
            const std::size_t c = next.fetch_add(1);
            // The flag is checked after each claim, so other workers stop soon after any component
            // fails.
            if (c >= components || !good) return;
            one(c);
        }
    };
    if (threads == 1) {
        run();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(run);
        for (auto& th : pool) th.join();
    }
    if (!good) return false;
    out.exps.clear();
    out.coeffs.clear();
    // offsets ends with 2 C + 1 entries: one start, then one end for each numerator and each
    // denominator.
    out.offsets.assign(1, 0);
    for (std::size_t c = 0; c < components; ++c) {
        for (const Terms* t : {&nums[c], &dens[c]}) {
            out.exps.insert(out.exps.end(), t->exps.begin(), t->exps.end());
            for (std::uint64_t x : t->coeffs) out.coeffs.push_back(F.residue(x));
            out.offsets.push_back(static_cast<std::int64_t>(out.coeffs.size()));
        }
    }
    return true;
}

}  // namespace tarnwick
