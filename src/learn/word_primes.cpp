/*
 * Tests 64-bit integers for primality with Miller–Rabin over fixed bases, and lists the largest
 * primes below 2^63 in descending order. mulmod widens to 128 bits, so the product of two 64-bit
 * residues never overflows.
 */
#include <vector>

#include "learn/word_field.hpp"

namespace tarnwick {

namespace {

std::uint64_t mulmod(std::uint64_t a, std::uint64_t b, std::uint64_t n) {
    return static_cast<std::uint64_t>(static_cast<u128>(a) * b % n);
}

std::uint64_t powmod(std::uint64_t a, std::uint64_t e, std::uint64_t n) {
    std::uint64_t r = 1;
    a %= n;
    while (e != 0) {
        if (e & 1u) r = mulmod(r, a, n);
        a = mulmod(a, a, n);
        e >>= 1;
    }
    return r;
}

}  // namespace

bool is_prime_u64(std::uint64_t n) {
    // The first twelve primes as witnesses are well known to decide primality for every 64-bit n.
    // Trial division by them also settles small n directly.
    static constexpr std::uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    if (n < 2) return false;
    for (std::uint64_t b : bases) {
        if (n == b) return true;
        if (n % b == 0) return false;
    }
    // Writes n - 1 as d·2^s with d odd. For example, n = 13 gives d = 3 and s = 2.
    std::uint64_t d = n - 1;
    int s = 0;
    while ((d & 1u) == 0) {
        d >>= 1;
        ++s;
    }
    for (std::uint64_t b : bases) {
        std::uint64_t x = powmod(b, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int i = 1; i < s && composite; ++i) {
            x = mulmod(x, x, n);
            if (x == n - 1) composite = false;
        }
        if (composite) return false;
    }
    return true;
}

std::vector<std::uint64_t> word_primes(std::size_t count) {
    std::vector<std::uint64_t> primes;
    primes.reserve(count);
    // Starts at 2^63 - 1 and steps down over odd numbers only, until count primes are found. A
    // count of zero returns an empty list.
    for (std::uint64_t n = (std::uint64_t{1} << 63) - 1; primes.size() < count; n -= 2)
        if (is_prime_u64(n)) primes.push_back(n);
    return primes;
}

}  // namespace tarnwick
