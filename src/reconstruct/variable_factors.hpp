// Factors of the functions' denominators that depend on one variable each,
// over one word-size prime: the sparse path reconstructs h = f * M with
// M = prod of such factors (f's denominator is M times h's, of lower degree
// and with fewer terms), then multiplies M back into the denominator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {

// Distinct univariate polynomials (coefficients in ascending powers,
// residues) each in one variable, and per component the polynomials whose
// product is its M (CSR: components() + 1 offsets into `uses`).
struct VariableFactors {
    std::vector<std::uint64_t> coeffs;
    std::vector<std::size_t> offsets{0};   // polynomial j: coeffs[offsets[j] .. offsets[j + 1])
    std::vector<std::size_t> vars;         // polynomial j is in variable vars[j]
    std::vector<std::size_t> starts{0};    // component c uses uses[starts[c] .. starts[c + 1])
    std::vector<std::size_t> uses;
    std::size_t polynomials() const { return vars.size(); }
    std::size_t components() const { return starts.size() - 1; }
    // Throws std::invalid_argument naming what does not fit (n variables).
    void check(std::size_t n) const;
};

// values (m, components) *= M_c(point), points (m, n) residues; on `threads` threads.
void multiply_by_factors(std::uint64_t prime, const VariableFactors& f, const std::uint64_t* points, std::size_t m,
                         std::size_t n, std::uint64_t* values, unsigned threads);

}  // namespace tarnwick
