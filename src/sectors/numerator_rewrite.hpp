// Numerator factors of a seed rewritten through the family's propagators
// after a change of momenta.
//
// Under a change of momenta a numerator factor D_a of the seed becomes
// q^2 - m_a for the image momentum q, which the propagators span:
//   q^2 - m_a = sum_b (v_b / den) D_b + w0,
// v_b small integers, w0 a number or a symbol (an "atom": one value of the
// coefficient program, the symbolic constant part). A seed's numerator
// factors are a product of such factors, each to a power; expanded, it is a
// sum over shifts d (how far each propagator's exponent is lowered) of
// polynomials in the atoms with rational coefficients. The relation takes
// minus that product (the image's terms move to the other side).
//
// Coefficients are kept as 64-bit fractions: a product whose arithmetic
// would leave them is reported as not rewritten, and the caller works it out
// with unbounded integers instead.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarnwick {

// Factors of the products, flat: product p's factors are
// [product_starts[p], product_starts[p + 1]); factor f has power power[f] >= 1,
// denominator den[f] >= 1, linear terms (b, v) at [linear_starts[f],
// linear_starts[f + 1]) of linear_b / linear_v, and constant part either the
// atom atom[f] (symbolic[f] nonzero) or the number w0_num[f] / w0_den[f].
struct NumeratorProducts {
    std::span<const std::uint32_t> product_starts;
    std::span<const std::uint32_t> power;
    std::span<const std::int64_t> den;
    std::span<const std::uint32_t> linear_starts;
    std::span<const std::uint32_t> linear_b;
    std::span<const std::int64_t> linear_v;
    std::span<const std::uint8_t> symbolic;
    std::span<const std::uint32_t> atom;
    std::span<const std::int64_t> w0_num, w0_den;
};

// Polynomials in the atoms, flat: polynomial i's terms are
// [term_starts[i], term_starts[i + 1]); term t is num[t] / den[t] (den > 0,
// lowest terms, nonzero) times the monomial of (atom, power) pairs
// [monomial_starts[t], monomial_starts[t + 1]) of atoms / powers, atoms
// ascending (empty: the constant term).
struct AtomPolynomials {
    std::vector<std::uint32_t> term_starts{0};
    std::vector<std::int64_t> num, den;
    std::vector<std::uint32_t> monomial_starts{0};
    std::vector<std::uint32_t> atoms, powers;
};

struct NumeratorRewrites {
    // per product: 1 when rewritten here, 0 when its coefficients leave 64 bits
    std::vector<std::uint8_t> rewritten;
    // product p's terms: [term_starts[p], term_starts[p + 1]) (none when not
    // rewritten), term k with shift shifts[k * n .. k * n + n) (entries <= 0)
    // and coefficient polynomial k of `coefficients`
    std::vector<std::uint32_t> term_starts{0};
    std::vector<std::int32_t> shifts;
    AtomPolynomials coefficients;
};

// Minus the expanded product of every product's factors over n propagators:
// its terms by shift, shifts in increasing order of their code (lowered
// exponent of propagator 0 the least significant digit), zero polynomials
// dropped. A product without factors is the single term -1 at shift 0.
// Throws std::invalid_argument for inconsistent inputs (a propagator out of
// range, a zero denominator, starts that do not rise).
NumeratorRewrites rewrite_numerators(std::size_t n, const NumeratorProducts& products);

}  // namespace tarnwick
