// The functions of the sparse path from their line coefficients over one
// prime: A_k(w) (k <= dn) and B_k(w) (1 <= k <= dd), the homogeneous degree-k
// parts of N(s + y) and D(s + y) over D(s) at y = (1, w), become N and D in
// the variables x = s + y, normalised as every image is (the denominator's
// first term, by total degree and then the reverse of the exponents'
// lexicographic order, is 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reconstruct/variable_factors.hpp"
#include "reconstruct/zippel_interpolation.hpp"

namespace tarnwick {

struct SparseImages {
    std::vector<std::int32_t> exps;      // terms x n
    std::vector<std::uint64_t> coeffs;   // residues
    std::vector<std::int64_t> offsets;   // 2 C + 1: component c's numerator terms, then its denominator's
};

// Polynomial i of Z is slot (column % slots) of component (column / slots):
// slot k <= dn[c] is A_k, slot dn[c] + k is B_k. shift: the n values of s.
// False when the terms are no such functions (a term above its degree, a
// vanishing denominator): unlucky choices. factors (if given): the
// polynomials were those of f * M_c; M_c is multiplied into the denominator.
bool assemble_images(const ZippelInterpolation& Z, std::uint64_t prime, std::size_t components, std::size_t slots,
                     const std::vector<int>& dn, const std::vector<int>& dd, const std::vector<std::uint64_t>& shift,
                     unsigned threads, SparseImages& out, const VariableFactors* factors = nullptr);

}  // namespace tarnwick
