// The expansion runs factor by factor over a map from term keys to 64-bit
// fractions: a key holds the lowered exponents and the atoms' powers as
// digits of one 128-bit integer, so that multiplying by a linear term adds
// a digit. Checked 128-bit intermediates catch any coefficient that would
// leave 64 bits; that product is then left to the caller.
#include "sectors/numerator_rewrite.hpp"

#include <map>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace tarnwick {

namespace {

using Key = unsigned __int128;

struct KeyHash {
    std::size_t operator()(Key k) const noexcept {
        const auto lo = static_cast<std::uint64_t>(k), hi = static_cast<std::uint64_t>(k >> 64);
        return static_cast<std::size_t>((lo ^ (hi * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull);
    }
};

struct Fraction64 {
    std::int64_t num = 0, den = 1;
};

constexpr __int128 LIMIT = static_cast<__int128>(INT64_MAX);

// num / den in lowest terms with den > 0; false when either leaves 64 bits.
bool normalise(__int128 num, __int128 den, Fraction64& out) {
    if (den < 0) num = -num, den = -den;
    __int128 a = num < 0 ? -num : num, b = den;
    while (b) {
        const __int128 r = a % b;
        a = b;
        b = r;
    }
    if (a > 1) num /= a, den /= a;
    if (num > LIMIT || num < -LIMIT || den > LIMIT) return false;
    out = {static_cast<std::int64_t>(num), static_cast<std::int64_t>(den)};
    return true;
}

bool multiply(const Fraction64& x, const Fraction64& y, Fraction64& out) {
    return normalise(static_cast<__int128>(x.num) * y.num, static_cast<__int128>(x.den) * y.den, out);
}

bool add_to(Fraction64& acc, const Fraction64& x) {
    const __int128 num = static_cast<__int128>(acc.num) * x.den + static_cast<__int128>(x.num) * acc.den;
    return normalise(num, static_cast<__int128>(acc.den) * x.den, acc);
}

using Terms = std::unordered_map<Key, Fraction64, KeyHash>;

// false when a coefficient leaves 64 bits
bool accumulate(Terms& terms, Key key, const Fraction64& c) {
    auto [it, fresh] = terms.try_emplace(key, c);
    return fresh || add_to(it->second, c);
}

void check(const NumeratorProducts& P, std::size_t n) {
    const std::size_t F = P.power.size();
    auto rising = [](std::span<const std::uint32_t> s, std::size_t total, const char* what) {
        if (s.empty() || s.front() != 0 || s.back() != total)
            throw std::invalid_argument(std::string("rewrite_numerators: ") + what + " must rise from 0 to their total");
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            if (s[i] > s[i + 1])
                throw std::invalid_argument(std::string("rewrite_numerators: ") + what + " must rise from 0 to their total");
    };
    rising(P.product_starts, F, "product starts");
    if (P.den.size() != F || P.symbolic.size() != F || P.atom.size() != F || P.w0_num.size() != F ||
        P.w0_den.size() != F || P.linear_starts.size() != F + 1)
        throw std::invalid_argument("rewrite_numerators: one power, denominator and constant part per factor");
    rising(P.linear_starts, P.linear_b.size(), "linear starts");
    if (P.linear_v.size() != P.linear_b.size())
        throw std::invalid_argument("rewrite_numerators: one coefficient per linear term");
    for (std::size_t f = 0; f < F; ++f) {
        if (P.power[f] == 0) throw std::invalid_argument("rewrite_numerators: factor " + std::to_string(f) + " has power 0");
        if (P.den[f] <= 0 || (!P.symbolic[f] && P.w0_den[f] <= 0))
            throw std::invalid_argument("rewrite_numerators: factor " + std::to_string(f) + " has a denominator <= 0");
    }
    for (std::uint32_t b : P.linear_b)
        if (b >= n) throw std::invalid_argument("rewrite_numerators: propagator " + std::to_string(b) + " out of range");
}

// One product: false when it does not fit (64-bit coefficients, 128-bit keys).
bool rewrite_one(std::size_t n, const NumeratorProducts& P, std::uint32_t first, std::uint32_t last,
                 NumeratorRewrites& out) {
    const std::size_t J = last - first;
    std::uint64_t total = 0;
    for (std::uint32_t f = first; f < last; ++f) total += P.power[f];
    const Key top = static_cast<Key>(total + 1);
    // digits: n lowered exponents, then one atom power per factor
    std::vector<Key> digit(n + J);
    Key d = 1;
    for (std::size_t i = 0; i < n + J; ++i) {
        digit[i] = d;
        if (d > ~static_cast<Key>(0) / top) return false;
        d *= top;
    }
    const Key span = J ? digit[n] : d;   // top^n: the shifts' codes are below it
    Terms cur{{0, Fraction64{1, 1}}};
    for (std::uint32_t f = first; f < last; ++f) {
        const Fraction64 w0{P.symbolic[f] ? 0 : P.w0_num[f], P.symbolic[f] ? 1 : P.w0_den[f]};
        std::vector<std::pair<Key, Fraction64>> linear;
        for (std::uint32_t t = P.linear_starts[f]; t < P.linear_starts[f + 1]; ++t) {
            Fraction64 w;
            if (!normalise(P.linear_v[t], P.den[f], w)) return false;
            if (w.num) linear.emplace_back(digit[P.linear_b[t]], w);
        }
        for (std::uint32_t rep = 0; rep < P.power[f]; ++rep) {
            Terms next;
            next.reserve(cur.size() * (linear.size() + 1));
            for (const auto& [key, c] : cur) {
                if (c.num == 0) continue;
                if (P.symbolic[f]) {
                    if (!accumulate(next, key + digit[n + (f - first)], c)) return false;
                } else if (w0.num) {
                    Fraction64 x;
                    if (!multiply(c, w0, x) || !accumulate(next, key, x)) return false;
                }
                for (const auto& [step, w] : linear) {
                    Fraction64 x;
                    if (!multiply(c, w, x) || !accumulate(next, key + step, x)) return false;
                }
            }
            cur = std::move(next);
        }
    }
    // by shift code, then monomial (atoms merged: factors may share one)
    std::map<Key, std::map<std::vector<std::uint32_t>, Fraction64>> by_shift;
    for (const auto& [key, c] : cur) {
        if (c.num == 0) continue;
        const Key shift = key % span;
        Key powers = key / span;
        std::map<std::uint32_t, std::uint32_t> merged;
        for (std::size_t j = 0; j < J; ++j) {
            const auto a = static_cast<std::uint32_t>(powers % top);
            powers /= top;
            if (a) merged[P.atom[first + j]] += a;
        }
        std::vector<std::uint32_t> monomial;
        for (const auto& [atom, power] : merged) monomial.insert(monomial.end(), {atom, power});
        auto [it, fresh] = by_shift[shift].try_emplace(std::move(monomial), c);
        if (!fresh && !add_to(it->second, c)) return false;
    }
    for (const auto& [shift, polynomial] : by_shift) {
        bool any = false;
        for (const auto& [monomial, c] : polynomial) any = any || c.num != 0;
        if (!any) continue;
        Key s = shift;
        for (std::size_t b = 0; b < n; ++b) {
            out.shifts.push_back(-static_cast<std::int32_t>(s % top));
            s /= top;
        }
        AtomPolynomials& C = out.coefficients;
        for (const auto& [monomial, c] : polynomial) {
            if (c.num == 0) continue;
            C.num.push_back(-c.num);
            C.den.push_back(c.den);
            for (std::size_t i = 0; i < monomial.size(); i += 2) {
                C.atoms.push_back(monomial[i]);
                C.powers.push_back(monomial[i + 1]);
            }
            C.monomial_starts.push_back(static_cast<std::uint32_t>(C.atoms.size()));
        }
        C.term_starts.push_back(static_cast<std::uint32_t>(C.num.size()));
    }
    return true;
}

}  // namespace

NumeratorRewrites rewrite_numerators(std::size_t n, const NumeratorProducts& P) {
    if (n == 0) throw std::invalid_argument("rewrite_numerators: no propagators");
    check(P, n);
    NumeratorRewrites out;
    const std::size_t products = P.product_starts.size() - 1;
    out.rewritten.assign(products, 0);
    for (std::size_t p = 0; p < products; ++p) {
        // on failure, roll the partial output back
        const std::size_t shifts = out.shifts.size();
        const AtomPolynomials& C = out.coefficients;
        const std::size_t polys = C.term_starts.size(), terms = C.num.size(), atoms = C.atoms.size();
        if (rewrite_one(n, P, P.product_starts[p], P.product_starts[p + 1], out)) {
            out.rewritten[p] = 1;
        } else {
            AtomPolynomials& W = out.coefficients;
            out.shifts.resize(shifts);
            W.term_starts.resize(polys);
            W.num.resize(terms);
            W.den.resize(terms);
            W.monomial_starts.resize(terms + 1);
            W.atoms.resize(atoms);
            W.powers.resize(atoms);
        }
        out.term_starts.push_back(static_cast<std::uint32_t>(out.shifts.size() / n));
    }
    return out;
}

}  // namespace tarnwick
