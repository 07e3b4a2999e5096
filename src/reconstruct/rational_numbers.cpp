/*
 * Recovers a fraction from a modular residue. crt_pair lifts residues modulo two primes to one
 * residue modulo their product. wang_reconstruct runs the extended Euclidean algorithm on (m, u),
 * stops once the remainder is at most sqrt(m / 2), and takes that remainder and its cofactor as
 * numerator and denominator.
 */
#include "reconstruct/rational_numbers.hpp"

#include <cmath>

#include "learn/word_field.hpp"

namespace tarnwick {

namespace {

u128 isqrt(u128 x) {
    // A floating-point estimate, then exact correction (x < 2^127 keeps (r + 1)^2 in range).
    u128 r = static_cast<u128>(std::sqrt(static_cast<long double>(x)));
    while (r > 0 && r * r > x) --r;
    while ((r + 1) * (r + 1) <= x) ++r;
    return r;
}

u128 gcd(u128 a, u128 b) {
    while (b != 0) {
        const u128 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

bool wang_reconstruct(u128 u, u128 m, i128& num, u128& den) {
    const u128 bound = isqrt(m / 2);
    u128 r0 = m, r1 = u;
    i128 t0 = 0, t1 = 1;
    // Each step keeps r1 = t1 u (mod m), so r1 / t1 is the candidate fraction when the loop stops.
    while (r1 > bound) {
        const u128 q = r0 / r1;
        const u128 r2 = r0 - q * r1;
        const i128 t2 = t0 - static_cast<i128>(q) * t1;
        r0 = r1, r1 = r2, t0 = t1, t1 = t2;
    }
    const u128 d = t1 < 0 ? static_cast<u128>(-t1) : static_cast<u128>(t1);
    if (d == 0 || d > bound || gcd(r1, d) != 1) return false;
    num = t1 < 0 ? -static_cast<i128>(r1) : static_cast<i128>(r1);
    den = d;
    return true;
}

u128 crt_pair(std::uint64_t u1, std::uint64_t p1, std::uint64_t u2, std::uint64_t p2) {
    const WordField F(p2);
    const std::uint64_t inv = F.residue(F.inv(F.from_residue(p1 % p2)));
    const std::uint64_t diff = (u2 % p2 + p2 - u1 % p2) % p2;
    const std::uint64_t k = static_cast<std::uint64_t>(static_cast<u128>(diff) * inv % p2);
    // With u1 < p1, k = (u2 - u1) / p1 mod p2 makes the sum less than p1 p2 and congruent to both
    // residues.
    return static_cast<u128>(u1) + static_cast<u128>(p1) * k;
}

}  // namespace tarnwick
