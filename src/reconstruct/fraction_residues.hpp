// Residues of exact fractions modulo a word-size prime: the step that checks
// reconstructed coefficients against a prime that did not make them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// Fraction i is (-1)^negative[i] num_i / den_i, num_i and den_i given by
// `limbs` little-endian 64-bit limbs at num[i * limbs] and den[i * limbs].
// out[i] is its residue modulo `prime` (any prime below 2^63), ok[i] false
// (and out[i] 0) where the prime divides den_i. All denominators are
// inverted together (Montgomery's trick: one inversion, three
// multiplications per fraction).
void fraction_residues(std::uint64_t prime, std::size_t limbs, const std::uint64_t* num, const bool* negative,
                       const std::uint64_t* den, std::size_t count, std::uint64_t* out, bool* ok);

}  // namespace tarnwick
