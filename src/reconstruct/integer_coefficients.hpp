// A function's rational coefficients brought over one common denominator
// with the content taken out: the integer coefficients of numerator and
// denominator as the exact result holds them. Word-size arithmetic for the
// usual case; a function whose common denominator or scaled coefficients
// leave 63 bits is left to the caller's big integers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// Fraction i is (-1)^negative[i] num_i / den_i with `limbs` little-endian
// limbs each. Function f has fractions begins[f] .. ends[f] - 1 (its
// numerator's and its denominator's together; functions do not overlap). For each function whose
// fractions all fit: out[i] = (-1)^negative[i] num_i (L / den_i) / g for L the
// least common multiple of its den_i and g > 0 the gcd of those products, and
// fits[f] = 1; otherwise fits[f] = 0 and its out entries are left alone.
void integer_coefficients(std::size_t limbs, const std::uint64_t* num, const bool* negative, const std::uint64_t* den,
                          const std::int64_t* begins, const std::int64_t* ends, std::size_t functions, std::int64_t* out, std::uint8_t* fits,
                          unsigned threads);

}  // namespace tarnwick
