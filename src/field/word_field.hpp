// Arithmetic modulo an odd prime p < 2^63 chosen at run time, in Montgomery
// form: the value x is held as x * 2^64 mod p, so a product costs two 64-bit
// multiplications and a 128-bit one, and no division (benchmarks/mulmod_bench
// compares it with Barrett reduction, a precomputed inverse and the remainder).
//
// Every operand and result of add, sub, neg, mul lies in [0, p). p < 2^63
// keeps a + b below 2^64 and the REDC sum below 2^128.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tarnwick {

using u128 = unsigned __int128;

struct WordField {
    std::uint64_t p = 0;
    std::uint64_t neg_inv = 0;  // -p^-1 mod 2^64
    std::uint64_t r2 = 0;       // 2^128 mod p
    std::uint64_t one = 0;      // 2^64 mod p: 1 in Montgomery form

    explicit WordField(std::uint64_t prime) : p(prime) {
        if (prime < 3 || prime % 2 == 0 || prime >= (std::uint64_t{1} << 63))
            throw std::invalid_argument("the prime must be odd and below 2^63");
        std::uint64_t inv = prime;  // Newton iteration for p^-1 mod 2^64
        for (int i = 0; i < 6; ++i) inv *= 2 - prime * inv;
        neg_inv = ~inv + 1;
        one = static_cast<std::uint64_t>((u128{1} << 64) % prime);
        r2 = static_cast<std::uint64_t>(static_cast<u128>(one) * one % prime);
    }

    // t * 2^-64 mod p for t < p * 2^64.
    std::uint64_t reduce(u128 t) const {
        const std::uint64_t m = static_cast<std::uint64_t>(t) * neg_inv;
        const std::uint64_t u = static_cast<std::uint64_t>((t + static_cast<u128>(m) * p) >> 64);
        return u >= p ? u - p : u;
    }
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const { return reduce(static_cast<u128>(a) * b); }
    // a b + c d in one reduction (2 p^2 < p 2^64 as p < 2^63).
    std::uint64_t mul_add2(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) const {
        return reduce(static_cast<u128>(a) * b + static_cast<u128>(c) * d);
    }
    std::uint64_t add(std::uint64_t a, std::uint64_t b) const {
        const std::uint64_t s = a + b;
        return s >= p ? s - p : s;
    }
    std::uint64_t sub(std::uint64_t a, std::uint64_t b) const { return a >= b ? a - b : a + p - b; }
    std::uint64_t neg(std::uint64_t a) const { return a == 0 ? 0 : p - a; }

    // Into and out of Montgomery form.
    // (x r2 < 2^64 p for every 64-bit x: the reduction takes any x, no division needed)
    std::uint64_t from_residue(std::uint64_t x) const { return mul(x, r2); }
    std::uint64_t from_int(std::int64_t x) const {
        const std::int64_t r = x % static_cast<std::int64_t>(p);
        return from_residue(static_cast<std::uint64_t>(r < 0 ? r + static_cast<std::int64_t>(p) : r));
    }
    std::uint64_t residue(std::uint64_t a) const { return reduce(a); }

    std::uint64_t pow(std::uint64_t a, std::uint64_t e) const {
        std::uint64_t r = one;
        while (e != 0) {
            if (e & 1u) r = mul(r, a);
            a = mul(a, a);
            e >>= 1;
        }
        return r;
    }
    // Inverse of a != 0 (Fermat); 0 for 0.
    std::uint64_t inv(std::uint64_t a) const { return pow(a, p - 2); }
};

// Deterministic primality for 64-bit n (Miller-Rabin with the first twelve
// prime bases, exact below 3.3 * 10^24).
bool is_prime_u64(std::uint64_t n);

// The `count` largest primes below 2^63, largest first.
std::vector<std::uint64_t> word_primes(std::size_t count);

}  // namespace tarnwick
