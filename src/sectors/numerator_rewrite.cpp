// The expansion runs factor by factor over a map from term keys to 64-bit
// fractions: a key holds the lowered exponents and the atoms' powers as
// digits of one integer (64 bits where they fit, else 128), so that
// multiplying by a linear term adds a digit. Checked 128-bit intermediates catch any coefficient that would
// leave 64 bits; that product is then left to the caller.
#include "sectors/numerator_rewrite.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace tarnwick {

namespace {

using Key = unsigned __int128;

struct KeyHash {
    // The high half is folded into the low half by a multiply and an xor, and the result is
    // multiplied once more, so 128-bit keys hash to one word.
    std::size_t operator()(Key k) const noexcept {
        const auto lo = static_cast<std::uint64_t>(k), hi = static_cast<std::uint64_t>(k >> 64);
        return static_cast<std::size_t>((lo ^ (hi * 0x9e3779b97f4a7c15ull)) * 0xbf58476d1ce4e5b9ull);
    }
};

struct Fraction64 {
    // The default value is zero, as 0/1.
    std::int64_t num = 0, den = 1;
};

// The bound is symmetric, so INT64_MIN is never stored and negating any stored numerator stays in
// range.
constexpr __int128 LIMIT = static_cast<__int128>(INT64_MAX);

// num / den in lowest terms with den > 0; false when either leaves 64 bits.
bool normalise(__int128 num, __int128 den, Fraction64& out) {
    // The sign moves to the numerator so that the denominator is positive.
    if (den < 0) num = -num, den = -den;
    // Euclid's algorithm on |num| and den. For num = 0 the gcd is den, so zero reduces to 0/1.
    __int128 a = num < 0 ? -num : num, b = den;
    while (b) {
        const __int128 r = a % b;
        a = b;
        b = r;
    }
    if (a > 1) num /= a, den /= a;
    // Both parts must fit in ±INT64_MAX after reduction; otherwise the caller gives up on the
    // product.
    if (num > LIMIT || num < -LIMIT || den > LIMIT) return false;
    out = {static_cast<std::int64_t>(num), static_cast<std::int64_t>(den)};
    return true;
}

// Integers (denominator 1) are the common case: checked 64-bit arithmetic,
// no gcd of 128-bit numbers.
bool multiply(const Fraction64& x, const Fraction64& y, Fraction64& out) {
    if (x.den == 1 && y.den == 1) {
        std::int64_t r;
        // INT64_MIN is rejected here as well, so integers on this fast path obey the same range as
        // the output of normalise.
        if (__builtin_mul_overflow(x.num, y.num, &r) || r == INT64_MIN) return false;
        out = {r, 1};
        return true;
    }
    // Each operand is below 2^63 in magnitude, so the 128-bit products stay below 2^126 and cannot
    // overflow.
    return normalise(static_cast<__int128>(x.num) * y.num, static_cast<__int128>(x.den) * y.den, out);
}

bool add_to(Fraction64& acc, const Fraction64& x) {
    if (acc.den == 1 && x.den == 1) {
        std::int64_t r;
        if (__builtin_add_overflow(acc.num, x.num, &r) || r == INT64_MIN) return false;
        acc.num = r;
        return true;
    }
    // Each cross product is below 2^126, so their sum fits a signed 128-bit value.
    const __int128 num = static_cast<__int128>(acc.num) * x.den + static_cast<__int128>(x.num) * acc.den;
    return normalise(num, static_cast<__int128>(acc.den) * x.den, acc);
}

template <class K>
struct TermHash {
    std::size_t operator()(K k) const noexcept {
        // Keys wider than 64 bits use KeyHash; 64-bit keys get an xor-shift followed by a
        // multiply.
        if constexpr (sizeof(K) > 8) return KeyHash{}(k);
        return static_cast<std::size_t>((static_cast<std::uint64_t>(k) ^ (static_cast<std::uint64_t>(k) >> 29)) *
                                        0xbf58476d1ce4e5b9ull);
    }
};

template <class K>
using Terms = std::unordered_map<K, Fraction64, TermHash<K>>;

// false when a coefficient leaves 64 bits
template <class K>
bool accumulate(Terms<K>& terms, K key, const Fraction64& c) {
    // A new key takes c as it is; an existing key adds c and reports any overflow.
    auto [it, fresh] = terms.try_emplace(key, c);
    return fresh || add_to(it->second, c);
}

// Checks the layout: each start array rises from 0 to its total, the per-factor arrays hold one
// entry per factor, powers are nonzero, denominators are positive (w0_den is checked only for
// factors that are not symbolic), and every propagator index is below n.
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

// One product with keys of type K (digits base top, n + J of them, fit):
// false when a coefficient leaves 64 bits.
template <class K>
bool rewrite_one(std::size_t n, const NumeratorProducts& P, std::uint32_t first, std::uint32_t last, K top,
                 NumeratorRewrites& out) {
    // A key has n digits for the propagator shifts, then J digits, one per factor of this product,
    // counting the powers of that factor's atom.
    const std::size_t J = last - first;
    std::vector<K> digit(n + J + 1);
    digit[0] = 1;
    // digit[i] = top^i; with top = 4 the digits are 1, 4, 16, 64 and so on.
    for (std::size_t i = 0; i < n + J; ++i) digit[i + 1] = digit[i] * top;
    // key % span yields the shift code and key / span yields the atom code.
    const K span = digit[n];   // the shifts' codes are below it
    // The expansion starts from the constant 1, whose key is 0.
    Terms<K> cur{{0, Fraction64{1, 1}}};
    std::vector<std::pair<K, Fraction64>> linear;
    for (std::uint32_t f = first; f < last; ++f) {
        // A symbolic factor's constant part is its atom, so w0 is zero; any other factor has the
        // constant w0_num / w0_den.
        const Fraction64 w0{P.symbolic[f] ? 0 : P.w0_num[f], P.symbolic[f] ? 1 : P.w0_den[f]};
        linear.clear();
        for (std::uint32_t t = P.linear_starts[f]; t < P.linear_starts[f + 1]; ++t) {
            Fraction64 w;
            // Each linear coefficient is linear_v / den in lowest terms; zero coefficients are
            // dropped so they create no keys.
            if (!normalise(P.linear_v[t], P.den[f], w)) return false;
            if (w.num) linear.emplace_back(digit[P.linear_b[t]], w);
        }
        const K atom_digit = digit[n + (f - first)];
        // The factor is multiplied in power[f] times. Each multiplication maps every term to a
        // constant-part term plus one term per linear term.
        for (std::uint32_t rep = 0; rep < P.power[f]; ++rep) {
            Terms<K> next;
            next.reserve(2 * cur.size() + 8);
            for (const auto& [key, c] : cur) {
                if (c.num == 0) continue;
                if (P.symbolic[f]) {
                    // Multiplying by the atom adds one to this factor's digit and leaves the
                    // coefficient unchanged.
                    if (!accumulate(next, key + atom_digit, c)) return false;
                } else if (w0.num) {
                    Fraction64 x;
                    if (!multiply(c, w0, x) || !accumulate(next, key, x)) return false;
                }
                for (const auto& [step, w] : linear) {
                    Fraction64 x;
                    if (!multiply(c, w, x) || !accumulate(next, key + step, x)) return false;
                }
            }
            // Terms whose sums cancel to zero stay in the map and are skipped on the next pass and
            // when the results are collected.
            cur = std::move(next);
        }
    }
    // Monomials in the atoms, one per code of the atoms' powers (factors may
    // share an atom: their powers merge), numbered in order of appearance.
    std::unordered_map<K, std::uint32_t, TermHash<K>> monomial_of;
    std::vector<std::vector<std::uint32_t>> monomials;
    struct Entry {
        K shift;
        std::uint32_t monomial;
        Fraction64 c;
    };
    std::vector<Entry> entries;
    entries.reserve(cur.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const auto& [key, c] : cur) {
        if (c.num == 0) continue;
        // Dividing by span drops the shift digits and leaves only the atom powers.
        const K code = key / span;
        auto [it, fresh] = monomial_of.try_emplace(code, static_cast<std::uint32_t>(monomials.size()));
        if (fresh) {
            pairs.clear();
            K powers = code;
            // Digits are read base top, lowest factor first; the loop stops early once no powers
            // remain.
            for (std::size_t j = 0; j < J && powers; ++j) {
                const auto a = static_cast<std::uint32_t>(powers % top);
                powers /= top;
                // Several factors may name the same atom, so pairs can repeat an atom.
                if (a) pairs.emplace_back(P.atom[first + j], a);
            }
            std::sort(pairs.begin(), pairs.end());
            std::vector<std::uint32_t> m;
            for (const auto& [atom, a] : pairs) {
                // m is flat (atom, power) pairs, so m[m.size() - 2] is the last atom. Sorted pairs
                // (3,1), (3,2), (5,1) become 3, 3, 5, 1.
                if (!m.empty() && m[m.size() - 2] == atom) {
                    m.back() += a;
                } else {
                    m.insert(m.end(), {atom, a});
                }
            }
            monomials.push_back(std::move(m));
        }
        entries.push_back({key % span, it->second, c});
    }
    // one polynomial per shift, shifts ascending; equal monomials (merged
    // atoms) summed
    std::sort(entries.begin(), entries.end(), [&](const Entry& x, const Entry& y) {
        if (x.shift != y.shift) return x.shift < y.shift;
        return monomials[x.monomial] < monomials[y.monomial];
    });
    AtomPolynomials& C = out.coefficients;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t j = i;
        const std::size_t before = C.num.size();
        while (j < entries.size() && entries[j].shift == entries[i].shift) {
            Fraction64 c = entries[j].c;
            const std::vector<std::uint32_t>& m = monomials[entries[j].monomial];
            std::size_t k = j + 1;
            // A run of equal monomials under one shift is summed into a single term.
            for (; k < entries.size() && entries[k].shift == entries[i].shift && monomials[entries[k].monomial] == m; ++k)
                if (!add_to(c, entries[k].c)) return false;
            // A zero sum adds no term; terms that survive are stored with the numerator negated.
            if (c.num) {
                C.num.push_back(-c.num);
                C.den.push_back(c.den);
                for (std::size_t t = 0; t < m.size(); t += 2) {
                    C.atoms.push_back(m[t]);
                    C.powers.push_back(m[t + 1]);
                }
                C.monomial_starts.push_back(static_cast<std::uint32_t>(C.atoms.size()));
            }
            j = k;
        }
        // A shift whose terms all cancel adds neither a polynomial nor a shift vector.
        if (C.num.size() > before) {
            K s = entries[i].shift;
            for (std::size_t b = 0; b < n; ++b) {
                // Each propagator's digit is written negated, propagator 0 first.
                out.shifts.push_back(-static_cast<std::int32_t>(s % top));
                s /= top;
            }
            C.term_starts.push_back(static_cast<std::uint32_t>(C.num.size()));
        }
        i = j;
    }
    return true;
}

// One product, with 64-bit keys where its digits fit, else 128-bit ones:
// false when it does not fit either way, or a coefficient leaves 64 bits.
bool rewrite_product(std::size_t n, const NumeratorProducts& P, std::uint32_t first, std::uint32_t last,
                     NumeratorRewrites& out) {
    // The total power bounds every digit, so top = total + 1 keeps each digit below top and adding
    // digits never carries.
    std::uint64_t total = 0;
    for (std::uint32_t f = first; f < last; ++f) total += P.power[f];
    const std::size_t digits = n + (last - first);
    // top^digits below 2^63 (64-bit keys) or 2^127 (128-bit keys)
    double bits = static_cast<double>(digits) * std::log2(static_cast<double>(total + 1));
    if (bits < 62.5) return rewrite_one<std::uint64_t>(n, P, first, last, total + 1, out);
    if (bits < 126.5) return rewrite_one<Key>(n, P, first, last, static_cast<Key>(total + 1), out);
    return false;
}

}  // namespace

NumeratorRewrites rewrite_numerators(std::size_t n, const NumeratorProducts& P) {
    // The number of polynomials so far is shifts.size() / n, so n must not be zero.
    if (n == 0) throw std::invalid_argument("rewrite_numerators: no propagators");
    check(P, n);
    NumeratorRewrites out;
    // check has ensured that product_starts is non-empty, so there are size() - 1 products.
    const std::size_t products = P.product_starts.size() - 1;
    out.rewritten.assign(products, 0);
    for (std::size_t p = 0; p < products; ++p) {
        // on failure, roll the partial output back
        const std::size_t shifts = out.shifts.size();
        const AtomPolynomials& C = out.coefficients;
        const std::size_t polys = C.term_starts.size(), terms = C.num.size(), atoms = C.atoms.size();
        if (rewrite_product(n, P, P.product_starts[p], P.product_starts[p + 1], out)) {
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
        // Each product appends the running count of polynomials; a failed product therefore adds
        // an empty range and is marked 0 in rewritten.
        out.term_starts.push_back(static_cast<std::uint32_t>(out.shifts.size() / n));
    }
    return out;
}

}  // namespace tarnwick
