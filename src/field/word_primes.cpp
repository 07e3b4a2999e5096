/*
 * Tests 64-bit integers for primality with Miller–Rabin and lists the largest primes below 2^63.
 * is_prime_u64 screens the twelve small prime bases as divisors, then tests each as a witness. It
 * uses 128-bit products when n is at least 2^63 and WordField arithmetic otherwise. word_primes
 * calls it on descending odd candidates.
 */
#include <vector>

#include "field/word_field.hpp"

namespace tarnwick {

bool is_prime_u64(std::uint64_t n) {
    static constexpr std::uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    if (n < 2) return false;
    for (std::uint64_t b : bases) {
        if (n == b) return true;
        if (n % b == 0) return false;
    }
    // Writes n - 1 as d·2^s with d odd; for n = 97, 96 = 3·2^5 gives d = 3, s = 5.
    std::uint64_t d = n - 1;
    int s = 0;
    while ((d & 1u) == 0) {
        d >>= 1;
        ++s;
    }
    // Montgomery arithmetic modulo n (odd, below 2^63 here) instead of
    // 128-bit remainders: the table of 1000 primes is made at import.
    if (n >= (std::uint64_t{1} << 63)) {
        auto mulmod = [n](std::uint64_t a, std::uint64_t b) { return static_cast<std::uint64_t>(static_cast<u128>(a) * b % n); };
        for (std::uint64_t b : bases) {
            std::uint64_t x = 1, base = b, e = d;
            while (e != 0) {
                if (e & 1u) x = mulmod(x, base);
                base = mulmod(base, base);
                e >>= 1;
            }
            // A base passes if b^d is 1 or n - 1; otherwise up to s - 1 squarings must reach n -
            // 1.
            if (x == 1 || x == n - 1) continue;
            bool composite = true;
            for (int i = 1; i < s && composite; ++i) {
                x = mulmod(x, x);
                if (x == n - 1) composite = false;
            }
            if (composite) return false;
        }
        return true;
    }
    const WordField F(n);
    // Results stay in WordField's representation, so 1 and -1 are taken from F rather than the
    // literals 1 and n - 1.
    const std::uint64_t one = F.one, minus_one = F.neg(F.one);
    for (std::uint64_t b : bases) {
        std::uint64_t x = F.pow(F.from_residue(b), d);
        if (x == one || x == minus_one) continue;
        bool composite = true;
        for (int i = 1; i < s && composite; ++i) {
            x = F.mul(x, x);
            if (x == minus_one) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

std::vector<std::uint64_t> word_primes(std::size_t count) {
    std::vector<std::uint64_t> primes;
    primes.reserve(count);
    // 2^63 - 1 is odd and the step is 2, so only odd candidates are tried and the primes come out
    // in descending order.
    for (std::uint64_t n = (std::uint64_t{1} << 63) - 1; primes.size() < count; n -= 2)
        if (is_prime_u64(n)) primes.push_back(n);
    return primes;
}

}  // namespace tarnwick
