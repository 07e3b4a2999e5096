// Rational number reconstruction (Wang's algorithm) from residues modulo one
// word-size prime or the product of two, by the extended Euclidean algorithm
// in 128-bit integers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

using i128 = __int128;
using u128 = unsigned __int128;

// Finds n / d with |n|, d <= sqrt(m / 2), gcd(n, d) = 1 and n = d u (mod m).
// Preconditions: m < 2^127, u < m. Returns false when no such fraction
// exists (then more primes are needed).
bool wang_reconstruct(u128 u, u128 m, i128& num, u128& den);

// The residue modulo p1 p2 of the values u1 mod p1, u2 mod p2 (p1 != p2 primes).
u128 crt_pair(std::uint64_t u1, std::uint64_t p1, std::uint64_t u2, std::uint64_t p2);

}  // namespace tarnwick
