// Factors of the functions' denominators that depend on one variable each,
// over one word-size prime: the sparse path reconstructs h = f * M with
// M = prod of such factors (f's denominator is M times h's, of lower degree
// and with fewer terms), then multiplies M back into the denominator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "field/word_field.hpp"
#include "reconstruct/image_terms.hpp"

namespace tarnwick {

// Distinct polynomials (residues), each in one variable (coefficients in
// ascending powers) or given by its terms, and per component the polynomials
// whose product is its M (CSR: components() + 1 offsets into `uses`).
struct VariableFactors {
    std::vector<std::uint64_t> coeffs;
    std::vector<std::size_t> offsets{0};   // polynomial j: coeffs[offsets[j] .. offsets[j + 1])
    std::vector<std::size_t> vars;         // polynomial j is in variable vars[j]
    std::vector<std::size_t> starts{0};    // component c uses uses[starts[c] .. starts[c + 1])
    std::vector<std::size_t> uses;
    // Empty: polynomial j is in x_{vars[j]} alone, coeffs[offsets[j] + k]
    // that of x^k. Else n exponents per coefficient: polynomials in several
    // variables (a factor in some of them, a power repeated in `uses`).
    std::vector<std::int32_t> exps;
    std::size_t polynomials() const { return vars.size(); }
    std::size_t components() const { return starts.size() - 1; }
    // Throws std::invalid_argument naming what does not fit (n variables).
    void check(std::size_t n) const;
};

// values (m, components) *= M_c(point), points (m, n) residues; on `threads` threads.
void multiply_by_factors(std::uint64_t prime, const VariableFactors& f, const std::uint64_t* points, std::size_t m,
                         std::size_t n, std::uint64_t* values, unsigned threads);

// The same where each point has its own row of values: row i is
// values[row_begin[i] .. row_begin[i + 1]) and holds the components
// columns[0 .. width) (the dense grid's levels, one word per value solved for).
void multiply_rows_by_factors(std::uint64_t prime, const VariableFactors& f, const std::uint64_t* points, std::size_t m,
                              std::size_t n, std::uint64_t* values, const std::int64_t* row_begin,
                              const std::size_t* columns, std::size_t width, unsigned threads);

// D *= M_c, terms in Montgomery form (factor_coeffs: f.coeffs in Montgomery
// form); D's terms come back in lexicographic order.
void multiply_denominator(const WordField& F, const VariableFactors& f, const std::vector<std::uint64_t>& factor_coeffs,
                          std::size_t c, ImageTerms& D);

// Images of h = f * M (numerator and denominator of component c at
// offsets[2c], offsets[2c + 1], offsets[2c + 2]; n exponents a term; residues)
// become f's: each denominator times M_c, both parts in the images' order
// and scaled so that the denominator's first term is 1.
void divide_images_by_factors(std::uint64_t prime, const VariableFactors& f, std::size_t n,
                              std::vector<std::int32_t>& exps, std::vector<std::uint64_t>& coeffs,
                              std::vector<std::int64_t>& offsets, unsigned threads);

// The one-variable factors in x_v from two lines x = q + t e_v and
// x = q' + t e_v (q_v = q'_v = base): per component the line denominators
// 1 + b_1 t + ... + b_dd t^dd (residues, dd of them at den[c * stride ..]; a
// component is skipped where `usable` is 0 or the two lines' degrees differ),
// their monic gcd in t, composed with t = x_v - base. Distinct results are
// kept once (coefficients ascending in x_v); which[c] is the index of c's,
// or -1 for none (a gcd of degree 0).
struct LineGcds {
    std::vector<std::uint64_t> coeffs;
    std::vector<std::size_t> offsets{0};
    std::vector<std::int64_t> which;
};
LineGcds line_denominator_gcds(std::uint64_t prime, std::size_t components, std::size_t stride,
                               const std::uint64_t* first, const std::int32_t* first_dd,
                               const std::uint64_t* second, const std::int32_t* second_dd,
                               const std::uint8_t* usable, std::uint64_t base, unsigned threads);

}  // namespace tarnwick
