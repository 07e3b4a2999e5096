// Rational number reconstruction from residues modulo up to four word-size
// primes (a modulus below 2^252): Garner's mixed-radix Chinese remaindering
// and Wang's algorithm in fixed five-limb integers. The Euclidean quotients
// are found by binary long division, which also updates the cofactor by
// shifted additions, so no multi-limb multiplication or division is needed
// (the quotients are small on average and their bits sum to the modulus' size).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnwick {

constexpr std::size_t BIG_LIMBS = 5;
using Big = std::array<std::uint64_t, BIG_LIMBS>;  // little-endian limbs

constexpr std::size_t MAX_RECONSTRUCTION_PRIMES = 4;
// A maximal quotient of at least this many bits is taken as a fraction.
constexpr unsigned MAXIMAL_QUOTIENT_BITS = 32;

struct BigFraction {
    bool negative = false;
    Big num{}, den{};
};

// The fractions whose residues modulo primes[0..k) are residues[j * stride + i]
// (1 <= k <= 4, distinct primes below 2^63), for i < count: |num|, den <=
// sqrt(M / 2), M the product of the primes. ok[i] is false where no such
// fraction exists (more primes needed). Monagan's maximal quotient gives a
// second opinion: where one quotient of the Euclidean sequence has at least
// MAXIMAL_QUOTIENT_BITS bits, its fraction is taken even when unbalanced
// (|num| den well below M, one of them above Wang's bound). Either answer is a
// candidate that the caller verifies on a fresh prime.
//
// ends, when given, cuts the numbers into `groups` consecutive groups (group g
// ends before ends[g], the last end is count) that stand or fall together, as
// the coefficients of one function do: after a group's first failure its
// remaining numbers are not tried and come back as 0 / 0 with ok false.
void reconstruct_fractions(const std::uint64_t* residues, std::size_t stride, const std::uint64_t* primes,
                           std::size_t k, std::size_t count, BigFraction* out, bool* ok,
                           const std::size_t* ends = nullptr, std::size_t groups = 0);

}  // namespace tarnwick
