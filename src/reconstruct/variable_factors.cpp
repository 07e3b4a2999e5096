/*
 * Multiplies values and sparse denominators by per-component products M_c of factor polynomials,
 * and finds common factors of denominators along lines. A VariableFactors holds polynomials in one
 * of two layouts: univariate, where coeffs[offsets[j] + i] belongs to power i of variable vars[j],
 * or, when exps is filled, sparse terms in all n variables. It also holds each component's list of
 * uses. multiply_by_factors and multiply_rows_by_factors evaluate the polynomials at each point
 * and scale values by the product over each use list, computed once per distinct list.
 * multiply_denominator and divide_images_by_factors multiply denominators by M_c.
 * line_denominator_gcds keeps each distinct gcd of two lines' denominators.
 */
#include "reconstruct/variable_factors.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "field/word_field.hpp"
#include "runtime/parallel.hpp"

namespace tarnwick {

void VariableFactors::check(std::size_t n) const {
    // offsets index coeffs: polynomial j's coefficients are coeffs[offsets[j] .. offsets[j + 1]),
    // so the last offset must equal the coefficient count.
    if (offsets.size() != vars.size() + 1 || offsets.back() != coeffs.size())
        throw std::invalid_argument("variable factors: " + std::to_string(offsets.size()) + " offsets for " +
                                    std::to_string(vars.size()) + " polynomials of " + std::to_string(coeffs.size()) +
                                    " coefficients");
    for (std::size_t j = 0; j < vars.size(); ++j) {
        if (vars[j] >= n)
            throw std::invalid_argument("variable factors: polynomial " + std::to_string(j) + " is in variable " +
                                        std::to_string(vars[j]) + " of " + std::to_string(n));
        // Each polynomial needs at least one coefficient, so offsets strictly increase.
        if (offsets[j + 1] <= offsets[j])
            throw std::invalid_argument("variable factors: polynomial " + std::to_string(j) + " has no coefficients");
    }
    // starts indexes uses in the same way: component c's uses are uses[starts[c] .. starts[c +
    // 1]), running from 0 to uses.size().
    if (starts.empty() || starts.front() != 0 || starts.back() != uses.size())
        throw std::invalid_argument("variable factors: the components' offsets do not cover their uses");
    for (std::size_t c = 0; c + 1 < starts.size(); ++c)
        if (starts[c + 1] < starts[c])
            throw std::invalid_argument("variable factors: component " + std::to_string(c) + "'s offsets decrease");
    // An empty exps selects the univariate layout; otherwise each coefficient carries n
    // nonnegative exponents.
    if (!exps.empty()) {
        if (exps.size() != coeffs.size() * n)
            throw std::invalid_argument("variable factors: " + std::to_string(exps.size()) + " exponents for " +
                                        std::to_string(coeffs.size()) + " terms in " + std::to_string(n) + " variables");
        for (std::int32_t e : exps)
            if (e < 0) throw std::invalid_argument("variable factors: a negative exponent " + std::to_string(e));
    }
    for (std::size_t u : uses)
        if (u >= vars.size())
            throw std::invalid_argument("variable factors: a use of polynomial " + std::to_string(u) + " of " +
                                        std::to_string(vars.size()));
}

namespace {

// Each factor polynomial at point x (Horner, or term by term from the
// powers of x), Montgomery form.
void factors_at(const WordField& F, const VariableFactors& f, const std::vector<std::uint64_t>& cm,
                const std::uint64_t* x, std::vector<std::uint64_t>& at) {
    // In the multivariate layout, n is recovered as the number of exponents per coefficient.
    if (!f.exps.empty()) {
        const std::size_t n = f.exps.size() / std::max<std::size_t>(1, f.coeffs.size());
        // The power tables are kept per thread and reset to [1] at every point, so nothing from an
        // earlier point is reused. Each table grows only as far as the exponents met need.
        thread_local std::vector<std::vector<std::uint64_t>> powers;
        powers.resize(n);
        for (std::size_t v = 0; v < n; ++v) powers[v].assign(1, F.one);
        for (std::size_t j = 0; j < f.polynomials(); ++j) {
            std::uint64_t acc = 0;
            for (std::size_t k = f.offsets[j]; k < f.offsets[j + 1]; ++k) {
                std::uint64_t term = cm[k];
                for (std::size_t v = 0; v < n; ++v) {
                    const auto e = static_cast<std::size_t>(f.exps[k * n + v]);
                    if (e == 0) continue;
                    auto& pw = powers[v];
                    // pw[1] = x_v is added the first time v appears with a positive exponent;
                    // higher powers follow from it.
                    if (pw.size() == 1) pw.push_back(F.from_residue(x[v]));
                    while (pw.size() <= e) pw.push_back(F.mul(pw.back(), pw[1]));
                    term = F.mul(term, pw[e]);
                }
                acc = F.add(acc, term);
            }
            at[j] = acc;
        }
        return;
    }
    for (std::size_t j = 0; j < f.polynomials(); ++j) {
        const std::uint64_t v = F.from_residue(x[f.vars[j]]);
        std::uint64_t acc = 0;
        // Horner from the highest coefficient down: for coefficients c0, c1, c2 and variable value
        // v, acc is (c2 v + c1) v + c0.
        for (std::size_t k = f.offsets[j + 1]; k-- > f.offsets[j];) acc = F.add(F.mul(acc, v), cm[k]);
        at[j] = acc;
    }
}

// Components with the same factors share one M: group[c] is the index of
// c's among the distinct lists of uses (-1: none), members[g] one component of each.
struct FactorGroups {
    std::vector<std::int64_t> group;
    std::vector<std::size_t> members;
};

// The map is keyed by the whole ordered list of uses, so [0, 1] and [1, 0] form different groups.
// Group numbers follow the first component of each list, in component order.
FactorGroups factor_groups(const VariableFactors& f) {
    FactorGroups out;
    const std::size_t C = f.components();
    out.group.assign(C, -1);
    std::map<std::vector<std::size_t>, std::int64_t> seen;
    for (std::size_t c = 0; c < C; ++c) {
        // A component with no uses keeps group -1, and its values are left alone.
        if (f.starts[c] == f.starts[c + 1]) continue;
        std::vector<std::size_t> key(f.uses.begin() + static_cast<std::ptrdiff_t>(f.starts[c]),
                                     f.uses.begin() + static_cast<std::ptrdiff_t>(f.starts[c + 1]));
        auto [at, fresh] = seen.try_emplace(std::move(key), static_cast<std::int64_t>(out.members.size()));
        if (fresh) out.members.push_back(c);
        out.group[c] = at->second;
    }
    return out;
}

// Each group's M at a point in Montgomery form: one Montgomery product of
// a plain residue with it is the residue times M, a plain residue again.
void groups_at(const WordField& F, const VariableFactors& f, const FactorGroups& groups,
               const std::vector<std::uint64_t>& at, std::vector<std::uint64_t>& out) {
    out.resize(groups.members.size());
    for (std::size_t g = 0; g < groups.members.size(); ++g) {
        const std::size_t c = groups.members[g];
        std::uint64_t v = F.one;
        // The group's first member stands for all of them, since they share the same list.
        for (std::size_t u = f.starts[c]; u < f.starts[c + 1]; ++u) v = F.mul(v, at[f.uses[u]]);
        out[g] = v;
    }
}

std::vector<std::uint64_t> montgomery(const WordField& F, const std::vector<std::uint64_t>& xs) {
    std::vector<std::uint64_t> out(xs.size());
    for (std::size_t k = 0; k < xs.size(); ++k) out[k] = F.from_residue(xs[k]);
    return out;
}

unsigned threads_for(std::size_t m, unsigned threads) {
    // Each thread gets at least 64 points: m = 200 with 8 threads asked gives 3.
    return std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, m / 64))));
}

}  // namespace

void multiply_by_factors(std::uint64_t prime, const VariableFactors& f, const std::uint64_t* points, std::size_t m,
                         std::size_t n, std::uint64_t* values, unsigned threads) {
    f.check(n);
    const WordField F(prime);
    const std::size_t C = f.components();
    const std::vector<std::uint64_t> cm = montgomery(F, f.coeffs);
    const FactorGroups groups = factor_groups(f);
    // values holds C plain residues per point: row i is at values + i C, next to point i at points
    // + i n.
    auto work = [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t> at(f.polynomials()), m_at;
        for (std::size_t i = begin; i < end; ++i) {
            factors_at(F, f, cm, points + i * n, at);
            groups_at(F, f, groups, at, m_at);
            std::uint64_t* row = values + i * C;
            for (std::size_t c = 0; c < C; ++c)
                if (groups.group[c] >= 0) row[c] = F.mul(row[c], m_at[static_cast<std::size_t>(groups.group[c])]);
        }
    };
    threads = threads_for(m, threads);
    // With more than one thread, the grain m / (threads 8) is at least 8, since threads is at most
    // m / 64.
    parallel_chunks(m, threads, threads == 1 ? m : m / (threads * 8), work);
}

// Ragged form of multiply_by_factors: row i's values are values[row_begin[i] .. row_begin[i + 1]),
// and the j-th value of a row belongs to component columns[j].
void multiply_rows_by_factors(std::uint64_t prime, const VariableFactors& f, const std::uint64_t* points, std::size_t m,
                              std::size_t n, std::uint64_t* values, const std::int64_t* row_begin,
                              const std::size_t* columns, std::size_t width, unsigned threads) {
    f.check(n);
    const std::size_t C = f.components();
    for (std::size_t j = 0; j < width; ++j)
        if (columns[j] >= C)
            throw std::invalid_argument("variable factors: column " + std::to_string(j) + " is component " +
                                        std::to_string(columns[j]) + " of " + std::to_string(C));
    // row_begin must not decrease, and no row may be wider than columns, since its j-th value is
    // looked up in column_group.
    for (std::size_t i = 0; i < m; ++i)
        if (row_begin[i + 1] < row_begin[i] || static_cast<std::size_t>(row_begin[i + 1] - row_begin[i]) > width)
            throw std::invalid_argument("variable factors: row " + std::to_string(i) + " is wider than its " +
                                        std::to_string(width) + " columns");
    const WordField F(prime);
    const std::vector<std::uint64_t> cm = montgomery(F, f.coeffs);
    const FactorGroups groups = factor_groups(f);
    std::vector<std::int64_t> column_group(width);
    // Each column's group is looked up once, not once per row.
    for (std::size_t j = 0; j < width; ++j) column_group[j] = groups.group[columns[j]];
    auto work = [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t> at(f.polynomials()), m_at;
        for (std::size_t i = begin; i < end; ++i) {
            factors_at(F, f, cm, points + i * n, at);
            groups_at(F, f, groups, at, m_at);
            std::uint64_t* row = values + row_begin[i];
            const std::size_t w = static_cast<std::size_t>(row_begin[i + 1] - row_begin[i]);
            for (std::size_t j = 0; j < w; ++j)
                if (column_group[j] >= 0) row[j] = F.mul(row[j], m_at[static_cast<std::size_t>(column_group[j])]);
        }
    };
    threads = threads_for(m, threads);
    parallel_chunks(m, threads, threads == 1 ? m : m / (threads * 8), work);
}

void multiply_denominator(const WordField& F, const VariableFactors& f, const std::vector<std::uint64_t>& factor_coeffs,
                          std::size_t c, ImageTerms& D) {
    const std::size_t n = D.n;
    // Each use multiplies D by one factor polynomial in turn. Every term of D meets every nonzero
    // coefficient of the factor, and their exponents add.
    for (std::size_t u = f.starts[c]; u < f.starts[c + 1]; ++u) {
        const std::size_t j = f.uses[u], v = f.vars[j];
        ImageTerms product;
        product.n = n;
        for (std::size_t t = 0; t < D.size(); ++t)
            for (std::size_t k = f.offsets[j]; k < f.offsets[j + 1]; ++k) {
                if (factor_coeffs[k] == 0) continue;
                product.exps.insert(product.exps.end(), D.at(t), D.at(t) + n);
                std::int32_t* e = product.exps.data() + product.exps.size() - n;
                if (f.exps.empty()) {
                    // In the univariate layout, the coefficient at offsets[j] + i raises variable
                    // v by i.
                    e[v] += static_cast<std::int32_t>(k - f.offsets[j]);
                } else {
                    for (std::size_t w = 0; w < n; ++w) e[w] += f.exps[k * n + w];
                }
                product.coeffs.push_back(F.mul(D.coeffs[t], factor_coeffs[k]));
            }
        // The pairwise products are ordered by lex_less before D is replaced, ready for the next
        // use.
        normalise_terms(F, product, [n](const std::int32_t* x, const std::int32_t* y) { return lex_less(x, y, n); });
        D = std::move(product);
    }
}

// Multiplies each denominator by M_c. For every component with uses, the numerator and denominator
// are rebuilt from the packed images and the denominator is multiplied by M_c. Both are put in
// image order and scaled so the denominator's first term is 1. The arrays are then repacked in the
// same layout, with other components copied unchanged.
void divide_images_by_factors(std::uint64_t prime, const VariableFactors& f, std::size_t n,
                              std::vector<std::int32_t>& exps, std::vector<std::uint64_t>& coeffs,
                              std::vector<std::int64_t>& offsets, unsigned threads) {
    f.check(n);
    const std::size_t C = f.components();
    // The images must be packed as in SparseImages: 2 C + 1 offsets running from 0 to the term
    // count, with n exponents per term.
    if (offsets.size() != 2 * C + 1 || offsets.front() != 0 ||
        static_cast<std::size_t>(offsets.back()) != coeffs.size() || exps.size() != coeffs.size() * n)
        throw std::invalid_argument("variable factors: images of " + std::to_string((offsets.size() - 1) / 2) +
                                    " components with " + std::to_string(coeffs.size()) + " terms for " +
                                    std::to_string(C) + " components");
    const WordField F(prime);
    const std::vector<std::uint64_t> cm = montgomery(F, f.coeffs);
    std::vector<ImageTerms> nums(C), dens(C);
    // part(k, t) copies packed part k into t in Montgomery form; part 2 c is a numerator and part
    // 2 c + 1 a denominator.
    auto part = [&](std::size_t k, ImageTerms& t) {
        t.n = n;
        const auto a = static_cast<std::size_t>(offsets[k]), b = static_cast<std::size_t>(offsets[k + 1]);
        t.exps.assign(exps.begin() + static_cast<std::ptrdiff_t>(a * n), exps.begin() + static_cast<std::ptrdiff_t>(b * n));
        t.coeffs.resize(b - a);
        for (std::size_t i = a; i < b; ++i) t.coeffs[i - a] = F.from_residue(coeffs[i]);
    };
    auto order = [n](const std::int32_t* x, const std::int32_t* y) { return image_order_less(x, y, n); };
    auto work = [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            if (f.starts[c] == f.starts[c + 1]) continue;   // left as they are
            part(2 * c, nums[c]);
            part(2 * c + 1, dens[c]);
            // A denominator with no terms is a vanishing component and is kept as it was.
            if (dens[c].size() == 0) continue;   // a vanishing component
            multiply_denominator(F, f, cm, c, dens[c]);
            normalise_terms(F, nums[c], order);
            normalise_terms(F, dens[c], order);
            const std::uint64_t inv = F.inv(dens[c].coeffs[0]);
            for (auto& x : nums[c].coeffs) x = F.mul(x, inv);
            for (auto& x : dens[c].coeffs) x = F.mul(x, inv);
        }
    };
    // At most one thread per eight components; the grain below is at least 1.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, C / 8))));
    parallel_chunks(C, threads, threads == 1 ? C : std::max<std::size_t>(1, C / (threads * 8)), work);
    std::vector<std::int32_t> new_exps;
    std::vector<std::uint64_t> new_coeffs;
    std::vector<std::int64_t> new_offsets{0};
    new_exps.reserve(exps.size());
    new_coeffs.reserve(coeffs.size());
    for (std::size_t c = 0; c < C; ++c) {
        // This must match the skips in work, or the empty terms of skipped components would
        // replace their original parts.
        const bool changed = f.starts[c] != f.starts[c + 1] && dens[c].size() != 0;
        for (std::size_t k = 0; k < 2; ++k) {
            if (changed) {
                const ImageTerms& t = k == 0 ? nums[c] : dens[c];
                new_exps.insert(new_exps.end(), t.exps.begin(), t.exps.end());
                for (std::uint64_t x : t.coeffs) new_coeffs.push_back(F.residue(x));
            } else {
                const auto a = static_cast<std::size_t>(offsets[2 * c + k]), b = static_cast<std::size_t>(offsets[2 * c + k + 1]);
                new_exps.insert(new_exps.end(), exps.begin() + static_cast<std::ptrdiff_t>(a * n),
                                exps.begin() + static_cast<std::ptrdiff_t>(b * n));
                new_coeffs.insert(new_coeffs.end(), coeffs.begin() + static_cast<std::ptrdiff_t>(a),
                                  coeffs.begin() + static_cast<std::ptrdiff_t>(b));
            }
            new_offsets.push_back(static_cast<std::int64_t>(new_coeffs.size()));
        }
        // Each component's terms are freed as soon as they are repacked.
        nums[c] = ImageTerms{};
        dens[c] = ImageTerms{};
    }
    exps = std::move(new_exps);
    coeffs = std::move(new_coeffs);
    offsets = std::move(new_offsets);
}


namespace {

using Poly = std::vector<std::uint64_t>;   // Montgomery, ascending, no leading zeros

void trim(Poly& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

// a mod b (b nonzero).
void remainder(const WordField& F, Poly& a, const Poly& b) {
    // Schoolbook long division that keeps only the remainder. The choice of q cancels the top
    // coefficient, so it is popped rather than computed, and k + 1 < b.size() skips it. b must be
    // trimmed so that b.back() is invertible.
    const std::uint64_t lead = F.inv(b.back());
    while (a.size() >= b.size()) {
        const std::uint64_t q = F.mul(a.back(), lead);
        const std::size_t shift = a.size() - b.size();
        for (std::size_t k = 0; k + 1 < b.size(); ++k) a[shift + k] = F.sub(a[shift + k], F.mul(q, b[k]));
        a.pop_back();
        // Lower coefficients can cancel too; trimming keeps a.back() nonzero for the next
        // quotient.
        trim(a);
    }
}

Poly monic_gcd(const WordField& F, Poly a, Poly b) {
    trim(a);
    trim(b);
    // Euclid's algorithm. remainder returns a trimmed a, so the new b stays trimmed. Two zero
    // inputs give the empty polynomial.
    while (!b.empty()) {
        remainder(F, a, b);
        std::swap(a, b);
    }
    // Scaling by the inverse of the leading coefficient makes the gcd monic, so equal factors from
    // different components compare equal as keys.
    if (!a.empty()) {
        const std::uint64_t lead = F.inv(a.back());
        for (auto& x : a) x = F.mul(x, lead);
    }
    return a;
}

// g(x - base) from g(t), Horner in the shifted variable.
Poly shifted(const WordField& F, const Poly& g, std::uint64_t base) {
    // Horner in (x - base): with g = 1 + t and base 2, the steps give [1] and then x - 1, which is
    // g(x - 2).
    const std::uint64_t minus = F.neg(base);
    Poly out;
    for (std::size_t k = g.size(); k-- > 0;) {   // out = out * (x - base) + g_k
        Poly next(out.size() + 1, 0);
        for (std::size_t i = 0; i < out.size(); ++i) {
            next[i + 1] = F.add(next[i + 1], out[i]);
            next[i] = F.add(next[i], F.mul(out[i], minus));
        }
        next[0] = F.add(next[0], g[k]);
        out = std::move(next);
    }
    trim(out);
    return out;
}

}  // namespace

// Handles each usable component whose denominators on the two lines have the same positive degree.
// Each denominator is built as 1 + b_1 t + ... + b_dd t^dd from the dd coefficients at den[c
// stride]. The two are reduced to their monic gcd, and a nonconstant gcd is kept after being
// shifted by base. Distinct gcds are stored once, and which[c] is the index of c's gcd, or -1.
LineGcds line_denominator_gcds(std::uint64_t prime, std::size_t components, std::size_t stride,
                               const std::uint64_t* first, const std::int32_t* first_dd,
                               const std::uint64_t* second, const std::int32_t* second_dd,
                               const std::uint8_t* usable, std::uint64_t base, unsigned threads) {
    const WordField F(prime);
    const std::uint64_t b = F.from_residue(base);
    std::vector<Poly> found(components);
    auto line = [&](const std::uint64_t* den, std::int32_t dd, std::size_t c) {
        Poly a(static_cast<std::size_t>(dd) + 1);
        a[0] = F.one;
        for (std::size_t k = 0; k < static_cast<std::size_t>(dd); ++k) a[k + 1] = F.from_residue(den[c * stride + k]);
        return a;
    };
    auto work = [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) {
            if (!usable[c] || first_dd[c] < 1 || first_dd[c] != second_dd[c]) continue;
            Poly g = monic_gcd(F, line(first, first_dd[c], c), line(second, second_dd[c], c));
            // A gcd of size below 2 is a constant, so the denominators share no factor.
            if (g.size() < 2) continue;
            found[c] = shifted(F, g, b);
        }
    };
    // Each thread gets at least 64 components.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(1, components / 64))));
    parallel_chunks(components, threads, threads == 1 ? components : std::max<std::size_t>(1, components / (threads * 8)),
                    work);
    LineGcds out;
    out.which.assign(components, -1);
    // Deduplication runs serially in component order, so indices follow first appearance whatever
    // the thread count. The keys are Montgomery coefficients, and the output holds plain residues.
    std::map<Poly, std::int64_t> index;
    for (std::size_t c = 0; c < components; ++c) {
        if (found[c].empty()) continue;
        auto [at, fresh] = index.try_emplace(found[c], static_cast<std::int64_t>(index.size()));
        if (fresh) {
            for (std::uint64_t x : found[c]) out.coeffs.push_back(F.residue(x));
            out.offsets.push_back(out.coeffs.size());
        }
        out.which[c] = at->second;
    }
    return out;
}

}  // namespace tarnwick
